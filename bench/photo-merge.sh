#!/usr/bin/env bash
# How large a PDF merged from phone photos comes out against its inputs: the
# photos are merged with `tovira-cli pdf merge` and with ImageMagick's
# `convert` (which stores each photo losslessly or re-encodes it at its own
# default), and each result is printed with its ratio to the sum of the
# photos' sizes. Tovira's goal is a ratio of at most 1.3.
#
# Usage: bench/photo-merge.sh [BUILD_DIR] [PHOTO...]
#   Without photos, the phone photos of the shared test corpus are used
#   ($CORPUS, default ../shared/corpus beside the repository's parent).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
cli="${TOVIRA_CLI:-$build/src/cli/tovira-cli}"
[[ -x "$cli" ]] || { echo "no $cli: build the project first" >&2; exit 2; }
photos=("$@")
if [[ ${#photos[@]} -eq 0 ]]; then
  corpus="${CORPUS:-$root/../../shared/corpus}"
  [[ -d "$corpus/img" ]] || corpus="$root/../shared/corpus"
  [[ -d "$corpus/img" ]] || { echo "no corpus: name the photos or set CORPUS" >&2; exit 2; }
  # The corpus's phone photos: an iPhone HEIC, two Nokia HEIFs and a Jolla
  # JPEG.
  photos=("$corpus/img/exif/heic_IMG_5195.HEIC"
          "$corpus/img/exif/heic_mobile_HMD_Nokia_8.3_5G.heif"
          "$corpus/img/exif/heic_mobile_HMD_Nokia_8.3_5G_hdr.heif"
          "$corpus/img/exif/jpg_mobile_jolla.jpg")
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
total=0
for p in "${photos[@]}"; do
  s=$(stat -c %s "$p")
  total=$((total + s))
  printf '%10d  %s\n' "$s" "$(basename "$p")"
done
printf '%10d  sum of %d photos\n\n' "$total" "${#photos[@]}"
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

start=$(date +%s.%N)
line="$("$cli" --quiet --output-dir "$work" pdf merge "${photos[@]}" | head -1)"
secs=$(echo "$(date +%s.%N) - $start" | bc -l)
[[ "$line" == done* ]] || { echo "tovira-cli failed: $line" >&2; exit 1; }
out="$(cut -f3 <<<"$line")"
size=$(stat -c %s "$out")
printf 'tovira-cli pdf merge   %10d bytes  %sx  %.1f s  %s pages\n' "$size" "$(ratio "$size" "$total")" \
  "$secs" "$(qpdf --show-npages "$out")"
if command -v convert >/dev/null; then
  start=$(date +%s.%N)
  if convert "${photos[@]}" "$work/magick.pdf" 2>/dev/null; then
    secs=$(echo "$(date +%s.%N) - $start" | bc -l)
    size=$(stat -c %s "$work/magick.pdf")
    printf 'convert (ImageMagick)  %10d bytes  %sx  %.1f s\n' "$size" "$(ratio "$size" "$total")" "$secs"
  else
    echo "convert (ImageMagick)  failed (its security policy may forbid PDF output)"
  fi
fi
echo "load: $(uptime | sed 's/.*load average: //')"
