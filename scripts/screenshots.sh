#!/usr/bin/env bash
# Renders the window in its main states into docs/screenshots/*.png: empty,
# a list in progress, a PDF merge, a video with progress, English, and a
# dark theme. Offscreen, with stand-in engines and a temporary home, so it
# needs no display and touches none of the user's settings.
# Usage: scripts/screenshots.sh [BUILD_DIR] [OUTPUT_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${TOVIRA_BUILD_DIR:-$root/build}}"
out="${2:-$root/docs/screenshots}"
program="$build/bench/tovira-screenshots"
if [[ ! -x "$program" ]]; then
  cmake --build "$build" --target tovira-screenshots
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$out" "$home/run"
chmod 700 "$home/run"
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" \
  QT_QPA_PLATFORM=offscreen "$program" "$out" 2>/dev/null
