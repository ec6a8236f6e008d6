#!/usr/bin/env bash
# The window's figures: launch to first paint (five launches), and the longest
# main-thread stalls while 20000 files are added and while batches run.
# Then the rows' thumbnails filling in after 2000 photos are added: found in
# the shared cache, then made by the thumbnail converter with the cache empty.
# Usage: bench/window-bench.sh [BUILD_DIR]   (default: build)
# Runs offscreen unless QT_QPA_PLATFORM says otherwise.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
bench="$build/bench/WindowBench"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# Nothing of the user's: settings, runtime folder and caches in a temporary home.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" XDG_CACHE_HOME="$home/cache"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export TOVIRA_WORKER="${TOVIRA_WORKER:-$build/src/worker/tovira-worker}"

echo "platform: $QT_QPA_PLATFORM"
for run in 1 2 3 4 5; do
  "$bench" first-paint "$(date +%s%N)" 2>/dev/null
done
"$bench" stalls 2>/dev/null
# Rows' thumbnails: 2000 photos added with the shared cache full, then empty.
"$bench" thumbnails full 2>/dev/null
rm -rf "$XDG_CACHE_HOME"
"$bench" thumbnails empty 2>/dev/null
