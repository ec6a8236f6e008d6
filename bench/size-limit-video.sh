#!/usr/bin/env bash
# The video engine under a size limit, against the plain conversion. For
# each corpus clip (shared/corpus/video beside the repository or its parent,
# or CORPUS=folder) and for a
# generated clip (20 s of 1920x1080 camera-like footage with grain and
# stereo sound), converts once without a limit, then with limits of 2, 0.7,
# 0.4 and 0.15 times the plain file's size, and prints per limit: the file's
# size over the limit, its frame size, SSIM of its picture against the
# plain conversion's (scaled to the plain frame size when smaller; ffmpeg's
# ssim filter) and its time over the plain conversion's.
# Usage: bench/size-limit-video.sh [BUILD_DIR]   (default: build;
#   QUALITY=720p by default; LIMITS="2 0.7 0.4 0.15"; CLIPS="a.mp4 b.mov" to
#   choose corpus clips by name; RUNS=3 rounds of each clip's conversions,
#   alternating, whose median times are printed)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
bench="$build/bench/VideoLimitBench"
quality="${QUALITY:-720p}"
limits="${LIMITS:-2 0.7 0.4 0.15}"
runs="${RUNS:-3}"
corpus="${CORPUS:-$root/../shared/corpus/video}"
[[ -d "$corpus" ]] || corpus="$root/../../shared/corpus/video"
if [[ ! -x "$bench" ]]; then
  echo "no $bench: build the VideoLimitBench target first" >&2
  exit 2
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "load: $(uptime)"

ffmpeg -v error -y \
  -f lavfi -i "testsrc2=s=1920x1080:r=30:d=20,noise=alls=8:allf=t" \
  -f lavfi -i "aevalsrc='0.4*sin(2*PI*440*t)|0.4*sin(2*PI*554*t)':s=48000:d=20" \
  -c:v libx264 -preset ultrafast -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k "$work/camera.mp4"

clips=()
if [[ -n "${CLIPS:-}" ]]; then
  for name in $CLIPS; do clips+=("$corpus/$name"); done
else
  for f in "$corpus"/*; do [[ -f "$f" ]] && clips+=("$f"); done
fi
clips+=("$work/camera.mp4")

frame() { ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$1"; }
ssim() {  # ssim LIMITED PLAIN
  local size; size="$(frame "$2")"
  ffmpeg -v info -nostats -i "$1" -i "$2" -lavfi \
    "[0:v]scale=${size/x/:}:flags=bicubic,format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]ssim" \
    -f null - 2>&1 | sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1
}

printf '%-52s %6s %10s %9s %10s %7s %6s  %s\n' clip limit bytes size/lim frame ssim time note
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
n=0
for clip in "${clips[@]}"; do
  n=$((n + 1))
  name="$(basename "$clip")"
  # Each round converts plainly, then at every limit; the files of the last
  # round are the ones measured, the times are the rounds' medians.
  ptimes=()
  declare -A times=() got=() size=() note=()
  failed=""
  for ((round = 1; round <= runs; round++)); do
    rm -f "$work/p$n.mp4"
    IFS=$'\t' read -r plain psize ptime pnote < <("$bench" "$clip" "$work/p$n.mp4" "$quality" 0)
    if [[ "$plain" == ERROR ]]; then
      failed="$pnote"
      break
    fi
    ptimes+=("$ptime")
    for f in $limits; do
      limit="$(awk -v s="$psize" -v f="$f" 'BEGIN { printf "%d", s * f }')"
      [[ -n "${got[$f]:-}" && "${got[$f]}" != ERROR ]] && rm -f "${got[$f]}"
      IFS=$'\t' read -r g sz secs nt < <("$bench" "$clip" "$work/l$n-$f.mp4" "$quality" "$limit")
      got[$f]="$g" size[$f]="$sz" note[$f]="$nt"
      times[$f]="${times[$f]:-} $secs"
    done
  done
  if [[ -n "$failed" ]]; then
    printf '%-52s plain conversion failed: %s\n' "$name" "$failed"
    continue
  fi
  ptime="$(median "${ptimes[@]}")"
  printf '%-52s %6s %10s %9s %10s %7s %6s  %ss\n' "$name" plain "$psize" - "$(frame "$plain")" - 1 "$ptime"
  for f in $limits; do
    limit="$(awk -v s="$psize" -v f="$f" 'BEGIN { printf "%d", s * f }')"
    # shellcheck disable=SC2086  # the times are words
    secs="$(median ${times[$f]})"
    ratio="$(awk -v a="$secs" -v b="$ptime" 'BEGIN { printf "%.2f", a / b }')"
    if [[ "${got[$f]}" == ERROR ]]; then
      printf '%-52s %6s %10s %9s %10s %7s %6s  %s\n' "$name" "x$f" - - - - "$ratio" "${note[$f]}"
      continue
    fi
    printf '%-52s %6s %10s %9s %10s %7s %6s  %s\n' "$name" "x$f" "${size[$f]}" \
      "$(awk -v a="${size[$f]}" -v b="$limit" 'BEGIN { printf "%.3f", a / b }')" \
      "$(frame "${got[$f]}")" "$(ssim "${got[$f]}" "$plain")" "$ratio" "${note[$f]}"
    rm -f "${got[$f]}"
  done
  unset times got size note
  rm -f "$plain"
done
echo "load: $(uptime)"
