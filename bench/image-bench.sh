#!/usr/bin/env bash
# Image mode against its peers: makes photo-like 4000x3000 JPEGs (camera EXIF
# and GPS, every fourth one stored sideways with orientation 6), converts them
# all to JPEG at quality 85 with a long edge of 1600 and metadata removed,
# with `tovira-cli`, with `vipsthumbnail` and with ImageMagick, runs the tools
# alternating, and prints median wall times, their ratios, peak memory and
# output sizes; then the time of one full-size JPEG to HEIC.
# Usage: bench/image-bench.sh [BUILD_DIR]   (default: build; RUNS=3, PHOTOS=40)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cli="$build/src/cli/tovira-cli"
runs="${RUNS:-3}"
count="${PHOTOS:-40}"
here="$root/bench/image"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The command line may not have image mode yet: try it on a tiny photo.
have_cli=false
mkdir "$work/probe" "$work/probe-out"
vips black "$work/probe/probe.jpg" 16 16
if [[ -x "$cli" ]] && "$cli" --quiet image --output-dir "$work/probe-out" \
  "$work/probe/probe.jpg" >/dev/null 2>&1; then
  have_cli=true
else
  echo "note: $cli cannot convert images (not built, or no image mode yet); its rows are skipped" >&2
fi
magick=""
if command -v mogrify-im6.q16 >/dev/null; then
  magick="mogrify-im6.q16"
elif command -v convert-im6.q16 >/dev/null; then
  magick="convert-im6.q16"
fi

echo "making $count photo-like 4000x3000 JPEGs..."
mkdir "$work/photos"
python3 "$here/make-photos.py" "$work/photos" "$count"
photos=("$work/photos"/*.jpg)
echo "source: $count photos, $((count * 12)) megapixels, $(du -sb "$work/photos" | cut -f1) bytes"

# The same job spelled for each tool; $1 is the output folder.
run_tovira() {
  "$cli" --quiet image --format jpg --quality 0.85 --max-pixel 1600 --output-dir "$1" "${photos[@]}"
}
run_vipsthumbnail() {
  vipsthumbnail "${photos[@]}" --size 1600 -o "$1/%s.jpg[Q=85,strip]"
}
run_magick() {
  if [[ "$magick" == mogrify-im6.q16 ]]; then
    mogrify-im6.q16 -path "$1" -auto-orient -resize 1600x1600 -quality 85 -strip "${photos[@]}"
  else
    for photo in "${photos[@]}"; do
      convert-im6.q16 "$photo" -auto-orient -resize 1600x1600 -quality 85 -strip \
        "$1/$(basename "$photo")"
    done
  fi
}
export -f run_tovira run_vipsthumbnail run_magick
export cli magick

# measure TOOL: runs run_TOOL into a fresh folder, checks that every photo
# has an output, and appends "wall peak bytes" to $work/TOOL.txt.
measure() {
  local out="$work/out-$1"
  rm -rf "$out" && mkdir "$out"
  local figures
  figures="$(python3 "$here/measure.py" bash -c 'photos=("${@:2}"); run_'"$1"' "$1"' \
    _ "$out" "${photos[@]}")"
  local made
  made="$(find "$out" -type f | wc -l)"
  if [[ "$made" -ne "$count" ]]; then
    echo "$1 wrote $made files for $count photos" >&2
    exit 1
  fi
  echo "$figures $(du -sb "$out" | cut -f1)" >>"$work/$1.txt"
}

tools=()
$have_cli && tools+=(tovira)
tools+=(vipsthumbnail)
[[ -n "$magick" ]] && tools+=(magick)
for run in $(seq 1 "$runs"); do
  line="run $run:"
  for tool in "${tools[@]}"; do
    measure "$tool"
    line+="$(tail -n1 "$work/$tool.txt" | awk -v t="$tool" '{ printf " %s %.2f s %.0f MiB,", t, $1, $2 }')"
  done
  echo "${line%,}"
done

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
wall() { cut -d' ' -f1 "$work/$1.txt" | median; }
peak() { cut -d' ' -f2 "$work/$1.txt" | sort -g | tail -n1; }
bytes() { cut -d' ' -f3 "$work/$1.txt" | tail -n1; }

echo
printf '%-28s %12s %10s %12s\n' "tool" "median wall" "peak" "output"
row() { printf '%-28s %10.2f s %6.0f MiB %12s\n' "$1" "$(wall "$2")" "$(peak "$2")" "$(bytes "$2")"; }
if $have_cli; then row "tovira-cli" tovira; else printf '%-28s skipped: no image mode\n' "tovira-cli"; fi
row "vipsthumbnail" vipsthumbnail
if [[ -n "$magick" ]]; then
  row "ImageMagick ($magick)" magick
else
  printf '%-28s skipped: not installed (Debian package imagemagick)\n' "ImageMagick"
fi

echo
if $have_cli; then
  awk -v t="$(wall tovira)" -v v="$(wall vipsthumbnail)" \
    'BEGIN { printf "tovira-cli / vipsthumbnail: %.2fx (goal: at most 1.15x)\n", t / v }'
  if [[ -n "$magick" ]]; then
    awk -v t="$(wall tovira)" -v m="$(wall magick)" \
      'BEGIN { printf "ImageMagick / tovira-cli: %.2fx (goal: at least 3x)\n", m / t }'
  fi
  awk -v p="$(peak tovira)" \
    'BEGIN { printf "tovira-cli peak memory: %.0f MiB = %.0f MB (goal: under 200 MB)\n", p, p * 1.048576 }'
fi

# One full-size photo to HEIC at quality 85, with libvips' own HEIC saver as
# the reference (its x265 runs at libheif's default preset).
photo="${photos[1]}"
echo
echo "one 4000x3000 JPEG to HEIC at quality 85:"
if $have_cli; then
  rm -rf "$work/heic" && mkdir "$work/heic"
  read -r t p < <(python3 "$here/measure.py" "$cli" --quiet image --format heic --quality 0.85 \
    --output-dir "$work/heic" "$photo")
  printf '  tovira-cli      %6.2f s %6.0f MiB %10s bytes\n' "$t" "$p" \
    "$(du -sb "$work/heic" | cut -f1)"
fi
read -r t p < <(python3 "$here/measure.py" vips heifsave "$photo" "$work/ref.heic" --Q 85 --bitdepth 8)
printf '  vips heifsave   %6.2f s %6.0f MiB %10s bytes\n' "$t" "$p" "$(stat -c %s "$work/ref.heic")"
