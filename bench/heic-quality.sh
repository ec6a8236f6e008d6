#!/usr/bin/env bash
# HEIC against JPEG at each quality setting (size ratio and SSIM to the
# source, see bench/image/heic_quality.py), over the phone photos of the
# shared corpus when it is present and two photo-like 4000x3000 JPEGs made
# here; then the time of one 12-megapixel photo to HEIC at 0.85. The HEIC's
# encoder quality is chosen per photo (HeifQuality: tiles of the photo are
# compared as JPEG and as HEVC), so the time includes that search.
# Usage: bench/heic-quality.sh [BUILD_DIR]
#   CORPUS=DIR (default: shared/corpus beside the repository or beside its
#   parent folder, where worktrees live),
#   QUALITIES="0.3 0.5 0.85" to measure fewer settings.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cli="$build/src/cli/tovira-cli"
corpus="${CORPUS:-$root/../shared/corpus}"
[[ -d "$corpus" ]] || corpus="$root/../../shared/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

photos=()
for name in exif/jpg_mobile_jolla.jpg exif/heic_IMG_5195.HEIC \
  exif/heic_mobile_HMD_Nokia_8.3_5G.heif exif/heic_mobile_HMD_Nokia_8.3_5G_hdr.heif; do
  [[ -f "$corpus/img/$name" ]] && photos+=("$corpus/img/$name")
done
mkdir "$work/made"
python3 "$root/bench/image/make-photos.py" "$work/made" 2 >/dev/null
photos+=("$work/made"/*.jpg)
echo "load: $(uptime)"
python3 "$root/bench/image/heic_quality.py" "$cli" "$work" "${photos[@]}"

mkdir "$work/one"
echo
echo "one 4000x3000 photo to HEIC at 0.85 (wall s, CPU s, peak MiB):"
python3 - "$cli" "$work/one" "$work/made/IMG_0002.jpg" <<'PY'
import os, subprocess, sys, time
cli, out, photo = sys.argv[1:]
start = time.monotonic()
p = subprocess.Popen([cli, "--quiet", "image", "--format", "heic", "--quality", "0.85",
                      "--output-dir", out, photo], stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(p.pid, 0)
print(f"  {time.monotonic() - start:.2f} {usage.ru_utime + usage.ru_stime:.2f}"
      f" {usage.ru_maxrss / 1024:.0f}")
PY
echo "load: $(uptime)"
