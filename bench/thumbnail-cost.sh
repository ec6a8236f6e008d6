#!/usr/bin/env bash
# What a row's thumbnail costs when the thumbnail converter makes it, per
# kind of file: a 12 MP photo as a JPEG and as a HEIC, a 1080p phone-like
# clip and a page scanned at 300 dpi in a PDF. Each file's thumbnail is made
# RUNS times through the converter as the program makes it; the script
# prints the median wall time per thumbnail and the converter's user and
# system CPU time per thumbnail (its job children's included). Real phone
# files of the shared corpus are measured too when the corpus is found (CORPUS=DIR).
# Run it alone: other work on the machine changes the times.
# Usage: bench/thumbnail-cost.sh [BUILD_DIR]
#   (default: build; RUNS=10, PIXELS=256 (the cache's large size; 128 for
#   normal), CORPUS=DIR (default: shared/corpus beside the repository or its parent))
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs="${RUNS:-10}"
pixels="${PIXELS:-256}"
corpus="${CORPUS:-$root/../shared/corpus}"
[[ -d "$corpus" ]] || corpus="$root/../../shared/corpus"
bench="$build/bench/ThumbnailCostBench"
cli="$build/src/cli/tovira-cli"
for program in "$bench" "$cli"; do
  [[ -x "$program" ]] || { echo "no $program: build ThumbnailCostBench and tovira-cli" >&2; exit 2; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"

# A 12 MP photo (4000x3000, quality 92), and the same picture as HEIC.
python3 "$root/bench/image/make-photos.py" "$work/make" 1 >/dev/null
mv "$work/make/IMG_0001.jpg" "$work/in/photo-12mp.jpg"
vips copy "$work/in/photo-12mp.jpg" "$work/in/photo-12mp.heic[Q=50]"
# Ten seconds of 1080p at 30 frames a second, a keyframe every second as
# phones record.
ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=30:d=10" -c:v libx264 -preset veryfast \
  -g 30 -pix_fmt yuv420p "$work/in/clip-1080p.mp4"
# An A4 page at 300 dpi (2480x3508), grey as a scanner gives it, in a PDF
# as the program merges a scan.
vips resize "$work/in/photo-12mp.jpg" "$work/scan.v" 0.62 --vscale 1.1693
vips colourspace "$work/scan.v" "$work/in/scan-a4-300dpi.jpg[Q=85]" b-w
"$cli" --quiet --lang en --output-dir "$work/in" pdf merge "$work/in/scan-a4-300dpi.jpg" >/dev/null 2>&1
mv "$work/in"/*.pdf "$work/in/scan-page.pdf"
rm -f "$work/in/scan-a4-300dpi.jpg" "$work/scan.v"
files=("$work/in/photo-12mp.jpg" "$work/in/photo-12mp.heic" "$work/in/clip-1080p.mp4"
  "$work/in/scan-page.pdf")
for extra in img/exif/heic_IMG_5195.HEIC video/mp4_pixel7_videoOnly_cleaned.mp4 \
  video/mp4_portrait_4k60.mp4; do
  [[ -f "$corpus/$extra" ]] && files+=("$corpus/$extra")
done

# Nothing of the user's: the converter's settings in a temporary home.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache"
export TOVIRA_WORKER="${TOVIRA_WORKER:-$build/src/worker/tovira-worker}"
echo "load: $(uptime)"
"$bench" "$runs" "$pixels" "${files[@]}"
echo "load: $(uptime)"
