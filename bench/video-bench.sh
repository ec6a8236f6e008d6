#!/usr/bin/env bash
# Video mode against the ffmpeg program: makes a 30-second 1920x1080 clip with
# stereo sound, converts it to 720p with `tovira-cli video --quality 720p` and
# with `ffmpeg` using the same encoder settings as the engine's 720p preset
# (src/engines/video/VideoPlan.h), runs alternating, and prints the median
# times, their ratio, frames per second and the output sizes.
# Usage: bench/video-bench.sh [BUILD_DIR]   (default: build; RUNS=3 by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cli="$build/src/cli/tovira-cli"
runs="${RUNS:-3}"
if [[ ! -x "$cli" ]]; then
  echo "no $cli: build the project first" >&2
  exit 2
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A camera-like source: high bit rate H.264 (as phones write) and AAC.
clip="$work/clip.mp4"
ffmpeg -v error -y \
  -f lavfi -i "testsrc2=s=1920x1080:r=30:d=30" \
  -f lavfi -i "sine=f=440:sample_rate=48000:d=30" -ac 2 \
  -c:v libx264 -preset ultrafast -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k "$clip"
frames="$(ffprobe -v error -select_streams v:0 -count_packets \
  -show_entries stream=nb_read_packets -of csv=p=0 "$clip")"
echo "source: 30 s, 1920x1080, $frames frames, $(stat -c %s "$clip") bytes"

# The engine's 720p preset, spelled for the ffmpeg program.
ffmpeg_720p=(ffmpeg -v error -y -i "$clip"
  -vf "scale=1280:720:flags=bicubic:out_range=tv,format=yuv420p,setsar=1/1"
  -c:v libx264 -preset veryfast -crf 23 -profile:v high
  -c:a aac -b:a 128k -movflags +faststart "$work/ffmpeg.mp4")

# Wall time is the figure that matters; CPU time (user + system) is printed
# too because it stays fair when other work shares the machine.
timed() {
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@"
  read -r wall user sys <"$work/time"
  echo "$wall $(echo "$user + $sys" | bc -l)"
}
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

tovira_wall=() tovira_cpu=() ffmpeg_wall=() ffmpeg_cpu=()
for run in $(seq 1 "$runs"); do
  rm -rf "$work/out" && mkdir "$work/out"
  read -r wall cpu < <(timed "$cli" --quiet video --quality 720p --output-dir "$work/out" "$clip")
  tovira_wall+=("$wall") tovira_cpu+=("$cpu")
  if [[ -z "$(find "$work/out" -name '*.mp4')" ]]; then
    echo "tovira-cli wrote no output" >&2
    exit 1
  fi
  read -r wall cpu < <(timed "${ffmpeg_720p[@]}")
  ffmpeg_wall+=("$wall") ffmpeg_cpu+=("$cpu")
  printf 'run %d: tovira %.2f s (cpu %.2f s), ffmpeg %.2f s (cpu %.2f s)\n' "$run" \
    "${tovira_wall[-1]}" "${tovira_cpu[-1]}" "${ffmpeg_wall[-1]}" "${ffmpeg_cpu[-1]}"
done

tovira_out="$(find "$work/out" -name '*.mp4' -print -quit)"
size_of() { ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$1"; }
med() { printf '%s\n' "$@" | median; }
t_tovira="$(med "${tovira_wall[@]}")" c_tovira="$(med "${tovira_cpu[@]}")"
t_ffmpeg="$(med "${ffmpeg_wall[@]}")" c_ffmpeg="$(med "${ffmpeg_cpu[@]}")"
b_tovira="$(stat -c %s "$tovira_out")"
b_ffmpeg="$(stat -c %s "$work/ffmpeg.mp4")"

printf '\n%-8s %9s %7s %9s %12s %10s\n' "" "wall" "fps" "cpu" "bytes" "picture"
for who in tovira ffmpeg; do
  t="t_$who" c="c_$who" b="b_$who" out="$work/ffmpeg.mp4"
  [[ $who == tovira ]] && out="$tovira_out"
  printf '%-8s %8.2fs %7.1f %8.2fs %12d %10s\n' "$who" "${!t}" "$(echo "$frames / ${!t}" | bc -l)" \
    "${!c}" "${!b}" "$(size_of "$out")"
done
printf 'time ratio tovira/ffmpeg: %.3f wall, %.3f cpu (goal <= 1.10)\n' \
  "$(echo "$t_tovira / $t_ffmpeg" | bc -l)" "$(echo "$c_tovira / $c_ffmpeg" | bc -l)"
printf 'size ratio tovira/ffmpeg: %.3f (goal 0.95 to 1.05)\n' "$(echo "$b_tovira / $b_ffmpeg" | bc -l)"
