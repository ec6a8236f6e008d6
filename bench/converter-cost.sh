#!/usr/bin/env bash
# What the converter process costs per file, against vipsthumbnail doing the
# same work in one process: CHAT chat-size photos (1280x960 JPEGs, as phones
# send them) and PHOTOS photos of 12 MP (4000x3000, from
# bench/image/make-photos.py), each made into JPEG at quality 85 with a long
# edge of at most 1600 and metadata removed. vipsthumbnail runs the same
# way: --size "1600x1600>" (never enlarging) and [Q=85,strip], and a second
# time with optimize_coding as well, the encoder setting Tovira uses (its
# Huffman tables made for each picture, about 5 % smaller files for a
# quarter more encoding time on chat-size photos), which is the same work
# as Tovira's. The runs alternate; the script prints the medians, the
# ratios against both, and tovira-cli's
# system time per file (the converter's and the command line's together, from
# the rusage of the whole run). Run it alone: other work on the machine
# changes the times.
# Usage: bench/converter-cost.sh [BUILD_DIR]
#   (default: build; RUNS=5, CHAT=300, PHOTOS=24)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cli="$build/src/cli/tovira-cli"
runs="${RUNS:-5}"
chat="${CHAT:-300}"
photos="${PHOTOS:-24}"
[[ -x "$cli" ]] || { echo "no $cli: build tovira-cli and tovira-worker first" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir "$work/photos" "$work/chat"
python3 "$root/bench/image/make-photos.py" "$work/photos" "$photos"
# Chat photos: crops of the big ones at shifting places, scaled to 1280x960
# and saved at quality 85, each with its own pixels.
mapfile -t big < <(ls "$work/photos"/*.jpg)
for i in $(seq 0 $((chat - 1))); do
  source="${big[$((i % ${#big[@]}))]}"
  shift=$(((i / ${#big[@]}) * 50 % 800))
  vips crop "$source" "$work/crop.v" "$shift" "$((shift / 2))" 3200 2400
  vips resize "$work/crop.v" "$work/chat/chat$i.jpg[Q=85]" 0.4
done
rm -f "$work/crop.v"
echo "load: $(uptime)"

# seconds_tovira SET: "wall user system" of one tovira-cli batch.
seconds_tovira() {
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$cli" --quiet image --format jpg \
    --quality 0.85 --max-pixel 1600 --output-dir "$work/out" "$work/$1"/*.jpg >/dev/null 2>&1
  cat "$work/time"
}
# seconds_vips SET [OPTIONS]: the same for vipsthumbnail, with extra save
# options.
seconds_vips() {
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -f "%e %U %S" -o "$work/time" vipsthumbnail --size "1600x1600>" \
    -o "$work/out/%s.jpg[Q=85,strip${2:-}]" "$work/$1"/*.jpg >/dev/null
  cat "$work/time"
}
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

for set in chat photos; do
  : >"$work/$set-tovira.txt"
  : >"$work/$set-vips.txt"
  : >"$work/$set-vipsopt.txt"
  for run in $(seq 1 "$runs"); do
    seconds_tovira "$set" >>"$work/$set-tovira.txt"
    seconds_vips "$set" >>"$work/$set-vips.txt"
    seconds_vips "$set" ",optimize_coding" >>"$work/$set-vipsopt.txt"
  done
  files=$(ls "$work/$set" | wc -l)
  wall=$(cut -d' ' -f1 <"$work/$set-tovira.txt" | median)
  cpu=$(awk '{ print $2 + $3 }' <"$work/$set-tovira.txt" | median)
  sys=$(cut -d' ' -f3 <"$work/$set-tovira.txt" | median)
  vwall=$(cut -d' ' -f1 <"$work/$set-vips.txt" | median)
  vcpu=$(awk '{ print $2 + $3 }' <"$work/$set-vips.txt" | median)
  vsys=$(cut -d' ' -f3 <"$work/$set-vips.txt" | median)
  owall=$(cut -d' ' -f1 <"$work/$set-vipsopt.txt" | median)
  awk -v s="$set" -v n="$files" -v w="$wall" -v c="$cpu" -v y="$sys" \
    -v vw="$vwall" -v vc="$vcpu" -v vy="$vsys" -v ow="$owall" 'BEGIN {
    printf "%s (%d files, medians of %d runs): tovira-cli %.2f s wall, %.2f s CPU (%.2f s system); vipsthumbnail %.2f s wall, %.2f s CPU (%.2f s system)\n",
      s, n, '"$runs"', w, c, y, vw, vc, vy
    printf "%s: wall %.2f x vipsthumbnail, CPU %.2f x; system time %.2f ms per file (vipsthumbnail %.2f)\n",
      s, w / vw, c / vc, y * 1000 / n, vy * 1000 / n
    printf "%s: wall %.2f x vipsthumbnail with optimize_coding (%.2f s), the same encoder settings\n",
      s, w / ow, ow }'
done
echo "load: $(uptime)"
