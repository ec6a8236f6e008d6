#!/usr/bin/env bash
# Makes a tree of 20000 photos in 200 folders and measures one addition of it.
# Usage: bench/add-files.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
for f in $(seq -w 1 200); do
  mkdir -p "$tree/album $f"
  (cd "$tree/album $f" && for i in $(seq 1 100); do : >"IMG_$i.jpg"; done)
done
# 200 folders + 20000 files: the walk stops at the limit of 20000 entries.
sync
echo "tree: 200 folders, 20000 files"
for run in 1 2 3; do
  echo "run $run"
  "$build/bench/AddFilesBench" "$tree" | sed 's/^/  /'
done
