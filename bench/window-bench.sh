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

# Qt's and the libraries' chatter stays out of the figures; when a run
# fails, what it said is shown.
run_bench() {
  "$bench" "$@" 2>"$home/stderr" || { cat "$home/stderr" >&2; exit 1; }
}

echo "platform: $QT_QPA_PLATFORM"
for run in 1 2 3 4 5; do
  run_bench first-paint "$(date +%s%N)"
done
run_bench stalls
# Rows' thumbnails: 2000 photos added with the shared cache full, then empty.
run_bench thumbnails full
rm -rf "$XDG_CACHE_HOME"
run_bench thumbnails empty
