#!/usr/bin/env bash
# A 24-megapixel camera raw file (6000x4000 DNG, uncompressed 12-bit Bayer,
# made here by MakeDng) to a JPEG with a long edge of 1600 at 0.85, and at
# full size: wall and CPU seconds and the peak memory of the largest process
# (the converter), three runs each, with the machine's load.
# Usage: bench/raw-timing.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cli="$build/src/cli/tovira-cli"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/MakeDng" "$work/raw24.dng" 6000 4000
[[ -x "$cli" ]] || { echo "build tovira-cli first" >&2; exit 1; }
mkdir "$work/out"
echo "load: $(uptime)"
for limit in 1600 0; do
  echo "long edge ${limit/#0/full}: wall s, CPU s, peak KiB"
  for run in 1 2 3; do
    /usr/bin/time -f "  %e %U+%S %M" "$cli" --quiet image --format jpg --quality 0.85 \
      --max-pixel "$limit" --output-dir "$work/out" "$work/raw24.dng" >/dev/null
    rm -f "$work/out"/*
  done
done
echo "load: $(uptime)"
