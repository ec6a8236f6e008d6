#!/usr/bin/env bash
# What the converter's confinement costs: the image benchmark's job (photo-like
# 4000x3000 JPEGs to JPEG at quality 85, long edge 1600, metadata removed)
# with tovira-cli, run alternately with the converter confined as shipped and
# with its system call filter made a no-op (a preloaded seccomp_load that does
# nothing, built here), and with a batch of small images, where the fixed cost
# per file weighs most. Prints median wall times, the difference and the cost
# per file.
# Usage: bench/confinement-cost.sh [BUILD_DIR]   (default: build; RUNS=5, PHOTOS=12, SMALL=200)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cli="$build/src/cli/tovira-cli"
runs="${RUNS:-5}"
count="${PHOTOS:-12}"
small="${SMALL:-200}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/noseccomp.c" <<'C'
int seccomp_load(void* filter) { (void)filter; return 0; }
C
cc -shared -fPIC -O2 -o "$work/noseccomp.so" "$work/noseccomp.c"

mkdir "$work/photos" "$work/small"
python3 "$root/bench/image/make-photos.py" "$work/photos" "$count"
for i in $(seq 1 "$small"); do
  vips black "$work/small/s$i.jpg" 64 48
done
echo "load: $(uptime)"

# time_batch PRELOAD FOLDER: seconds for one batch of the folder's images.
time_batch() {
  local out="$work/out"
  rm -rf "$out" && mkdir "$out"
  local start end
  start=$(date +%s.%N)
  LD_PRELOAD="$1" "$cli" --quiet image --format jpg --quality 0.85 --max-pixel 1600 \
    --output-dir "$out" "$2"/*.jpg >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

for set in photos small; do
  : >"$work/$set-confined.txt"
  : >"$work/$set-open.txt"
  for run in $(seq 1 "$runs"); do
    time_batch "" "$work/$set" >>"$work/$set-confined.txt"
    time_batch "$work/noseccomp.so" "$work/$set" >>"$work/$set-open.txt"
  done
  files=$(ls "$work/$set" | wc -l)
  confined=$(median <"$work/$set-confined.txt")
  open=$(median <"$work/$set-open.txt")
  awk -v s="$set" -v n="$files" -v c="$confined" -v o="$open" 'BEGIN {
    printf "%s (%d files): confined %.2f s, unconfined %.2f s, cost %+.1f %% (goal: at most 5 %%), %+.2f ms per file\n",
      s, n, c, o, (c / o - 1) * 100, (c - o) * 1000 / n }'
done
echo "load: $(uptime)"
