#!/usr/bin/env bash
# What the converter's confinement costs. Three batches with tovira-cli: the
# image benchmark's job (photo-like 4000x3000 JPEGs to JPEG at quality 85,
# long edge 1600, metadata removed), many small JPEGs (where the fixed cost
# per file weighs most) and a few PDF compressions. Each is run alternately
# with the converter confined as shipped (its Landlock rules and system call
# filter, set once when it starts) and unconfined (a preloaded library makes
# seccomp_load do nothing and refuses the Landlock calls, so it runs without
# either). With BASE_BUILD set to the build tree of an earlier version, that
# version is timed too. Prints median wall times, the differences and the
# cost per file.
# Usage: bench/confinement-cost.sh [BUILD_DIR]
#   (default: build; RUNS=5, PHOTOS=12, SMALL=200, PDFS=6, BASE_BUILD unset)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
base="${BASE_BUILD:-}"
runs="${RUNS:-5}"
count="${PHOTOS:-12}"
small="${SMALL:-200}"
pdfs="${PDFS:-6}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/unconfined.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
int seccomp_load(void* filter) { (void)filter; return 0; }
/* landlock_create_ruleset, landlock_add_rule, landlock_restrict_self */
long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg(args, long);
    va_end(args);
    if (number >= 444 && number <= 446) {
        errno = ENOSYS;
        return -1;
    }
    static long (*real)(long, ...);
    if (!real)
        real = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
C
cc -shared -fPIC -O2 -o "$work/unconfined.so" "$work/unconfined.c" -ldl

mkdir "$work/photos" "$work/small" "$work/pdf"
python3 "$root/bench/image/make-photos.py" "$work/photos" "$count"
for i in $(seq 1 "$small"); do
  vips black "$work/small/s$i.jpg" 64 48
done
# PDFs of two photo pages each, made by the program itself.
for i in $(seq 1 "$pdfs"); do
  "$build/src/cli/tovira-cli" --quiet --output-dir "$work/pdf" pdf merge \
    "$work/photos/$(ls "$work/photos" | sed -n 1p)" "$work/photos/$(ls "$work/photos" | sed -n 2p)" >/dev/null
done
echo "load: $(uptime)"

# time_batch CLI PRELOAD SET: seconds for one batch of the set's files.
time_batch() {
  local out="$work/out"
  rm -rf "$out" && mkdir "$out"
  local start end
  start=$(date +%s.%N)
  if [ "$3" = pdf ]; then
    LD_PRELOAD="$2" "$1" --quiet --output-dir "$out" pdf compress "$work/pdf"/*.pdf >/dev/null
  else
    LD_PRELOAD="$2" "$1" --quiet image --format jpg --quality 0.85 --max-pixel 1600 \
      --output-dir "$out" "$work/$3"/*.jpg >/dev/null
  fi
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

for set in photos small pdf; do
  : >"$work/$set-confined.txt"
  : >"$work/$set-open.txt"
  : >"$work/$set-base.txt"
  for run in $(seq 1 "$runs"); do
    time_batch "$build/src/cli/tovira-cli" "" "$set" >>"$work/$set-confined.txt"
    time_batch "$build/src/cli/tovira-cli" "$work/unconfined.so" "$set" >>"$work/$set-open.txt"
    if [ -n "$base" ]; then
      time_batch "$base/src/cli/tovira-cli" "" "$set" >>"$work/$set-base.txt"
    fi
  done
  files=$(ls "$work/$set" | wc -l)
  confined=$(median <"$work/$set-confined.txt")
  open=$(median <"$work/$set-open.txt")
  awk -v s="$set" -v n="$files" -v c="$confined" -v o="$open" 'BEGIN {
    printf "%s (%d files): confined %.2f s, unconfined %.2f s, cost %+.1f %% (goal: at most 5 %%), %+.2f ms per file\n",
      s, n, c, o, (c / o - 1) * 100, (c - o) * 1000 / n }'
  if [ -n "$base" ]; then
    old=$(median <"$work/$set-base.txt")
    awk -v s="$set" -v n="$files" -v c="$confined" -v o="$old" 'BEGIN {
      printf "%s (%d files): this build %.2f s, base build (one converter for every file) %.2f s, %+.1f %%, %+.2f ms per file\n",
        s, n, c, o, (c / o - 1) * 100, (c - o) * 1000 / n }'
  fi
done
echo "load: $(uptime)"
