#!/usr/bin/env bash
# The image engine under a size limit, on real photos of the shared corpus
# (a 12-megapixel Olympus JPEG, an 8-megapixel Jolla phone JPEG, an iPhone
# HEIC, a Flickr camera photo) and on a photo-like 4000x3000 JPEG made here.
# For each picture and limit, ImageLimitBench prints the output's size as a
# share of the limit, the quality reached (HEIC: libheif's quality, "c" and
# the chroma offset when one was used), the long edge, the luma SSIM of the
# output against the plain conversion (scaled back to its size when shrunk),
# the wall time as a multiple of one plain conversion, the number of whole
# files encoded, and of the smaller pictures made how many were reduced from
# the whole picture ("red", whole/all). JPEG and HEIC at quality 0.85, PNG
# on the smaller pictures. Run it alone: other builds on the machine change
# the times.
# Usage: bench/size-limit-image.sh [BUILD_DIR]
#   (needs the ImageLimitBench target: cmake --build BUILD_DIR --target ImageLimitBench)
#   CORPUS=DIR (default: shared/corpus beside the repository or its parent)
#   RUNS=N (default 5): rounds of each picture's conversions, alternating;
#   times are medians
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
bench="$build/bench/ImageLimitBench"
corpus="${CORPUS:-$root/../shared/corpus}"
[[ -d "$corpus" ]] || corpus="$root/../../shared/corpus"
export RUNS="${RUNS:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

photos=()
for name in exif/jpg_tests_42_IndexError.jpg exif/jpg_mobile_jolla.jpg \
  sharp/2569067123_aca715a2ee_o.jpg; do
  [[ -f "$corpus/img/$name" ]] && photos+=("$corpus/img/$name")
done
heic=()
[[ -f "$corpus/img/exif/heic_IMG_5195.HEIC" ]] && heic+=("$corpus/img/exif/heic_IMG_5195.HEIC")
mkdir "$work/made" "$work/out"
python3 "$root/bench/image/make-photos.py" "$work/made" 1 >/dev/null
vips resize "$work/made/IMG_0001.jpg" "$work/made/drawn.png" 0.4

echo "load: $(uptime)"
echo
echo "JPEG at 0.85, limits 1 MB, 500 kB, 200 kB, 50 kB"
"$bench" jpg 0.85 1000000,500000,200000,50000 "$work/out" "${photos[@]}" "$work/made/IMG_0001.jpg"
echo
echo "HEIC at 0.85, limits 500 kB, 200 kB"
"$bench" heic 0.85 500000,200000 "$work/out" "${heic[@]}" "${photos[0]}"
echo
echo "PNG, limits 2 MB, 500 kB"
"$bench" png 0.85 2000000,500000 "$work/out" "$work/made/drawn.png" "${photos[2]}"
echo
echo "load: $(uptime)"
