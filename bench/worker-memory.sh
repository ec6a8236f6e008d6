#!/usr/bin/env bash
# The converter's resident memory over one long image batch: makes a few
# photo-like JPEGs, converts them round and round (COUNT files in all, to
# FORMAT) through the converter as the program does, and prints its resident
# memory every STEP files, the converters started so far, and the growth per
# file between the first report and the last from the same converter.
# Usage: bench/worker-memory.sh [BUILD_DIR]
#   (default: build; FORMAT=HEIC, COUNT=300, STEP=25, PHOTOS=5, SIZE=2000x1500)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
format="${FORMAT:-HEIC}"
count="${COUNT:-300}"
step="${STEP:-25}"
photos="${PHOTOS:-5}"
size="${SIZE:-2000x1500}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out"
for i in $(seq 1 "$photos"); do
  # Noise of a different strength in each: something the encoder works at.
  vips gaussnoise "$work/in/n$i.v" "${size%x*}" "${size#*x}" --mean 128 --sigma $((8 * i))
  vips cast "$work/in/n$i.v" "$work/in/c$i.v" uchar
  vips bandjoin "$work/in/c$i.v $work/in/c$i.v $work/in/c$i.v" "$work/in/photo$i.jpg[Q=90]"
done
rm -f "$work/in"/*.v
echo "load: $(uptime)"
export TOVIRA_WORKER="${TOVIRA_WORKER:-$build/src/worker/tovira-worker}"
"$build/bench/WorkerMemoryBench" "$format" "$count" "$step" "$work/out" "$work/in"/*.jpg |
  tee "$work/report.tsv"
awk -F'\t' 'NR == 2 { f = $1; r = $2; c = $3 }
  NR > 2 && $3 == c { lf = $1; lr = $2 }
  END { if (lf > f) printf "growth: %.1f KiB per file (files %d to %d, one converter)\n", (lr - r) / (lf - f), f, lf }' \
  "$work/report.tsv"
