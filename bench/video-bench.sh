#!/usr/bin/env bash
# Video mode against the ffmpeg program. Makes three 1920x1080 clips with
# stereo sound: a 30-second SDR H.264 clip (as older phones write), and a
# 10-second 10-bit HEVC clip twice, once SDR BT.709 and once HLG BT.2020 (as
# recent phones record by default). Each is converted to 720p with
# `tovira-cli video --quality 720p` and with `ffmpeg` running the same filter
# chain and encoder settings as the engine's 720p preset
# (src/engines/video/VideoPlan.h, VideoChain.cpp), alternating, and the
# script prints the median times, their ratio, frames per second and the
# output sizes; then what tone mapping costs: the HLG clip's time over that
# of an SDR clip with the same pictures (its "twin": the HLG clip already
# tone mapped, saved as 10-bit BT.709 HEVC of the same settings), and, for
# comparison, over the SDR HEVC clip's, whose pictures are not the same:
# x265's blocks in the HLG clip's flat areas come out of tone mapping
# brighter, and x264 spends about twice the bits on them.
# A fourth clip, "interlaced", is 10 seconds of 1080i (50 fields a second,
# top field first) H.264 with MP2 sound in a transport stream, as AVCHD
# camcorders record; both sides deinterlace it with bwdif, one frame per
# frame.
# Usage: bench/video-bench.sh [BUILD_DIR]   (default: build; RUNS=3 by default;
#   CASES="hlg twin" to run only some of: sdr hevc hlg twin interlaced)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cli="$build/src/cli/tovira-cli"
runs="${RUNS:-3}"
cases="${CASES:-sdr hevc hlg twin interlaced}"
if [[ ! -x "$cli" ]]; then
  echo "no $cli: build the project first" >&2
  exit 2
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "load: $(uptime)"

# Camera-like sources: high bit rate, AAC sound. Only the clips asked for
# are made (the twin is made from the HLG clip).
wanted() { [[ " $cases " == *" $1 "* ]]; }
if wanted sdr; then
  ffmpeg -v error -y \
    -f lavfi -i "testsrc2=s=1920x1080:r=30:d=30" \
    -f lavfi -i "sine=f=440:sample_rate=48000:d=30" -ac 2 \
    -c:v libx264 -preset ultrafast -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k "$work/sdr.mp4"
fi
hevc=(-c:v libx265 -preset ultrafast -crf 18 -c:a aac -b:a 192k)
if wanted hevc; then
  ffmpeg -v error -y \
    -f lavfi -i "testsrc2=s=1920x1080:r=30:d=10" \
    -f lavfi -i "sine=f=440:sample_rate=48000:d=10" -ac 2 \
    -vf "format=yuv420p10le" "${hevc[@]}" \
    -x265-params "log-level=none:colorprim=bt709:transfer=bt709:colormatrix=bt709" "$work/hevc.mp4"
fi
# HLG with SDR white at the 203 cd/m2 of HDR reference white.
if wanted hlg || wanted twin; then
  ffmpeg -v error -y \
    -f lavfi -i "testsrc2=s=1920x1080:r=30:d=10" \
    -f lavfi -i "sine=f=440:sample_rate=48000:d=10" -ac 2 \
    -vf "zscale=tin=709:min=709:pin=709:t=arib-std-b67:m=2020_ncl:p=2020:r=tv:npl=203,format=yuv420p10le" \
    "${hevc[@]}" \
    -x265-params "log-level=none:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc" \
    "$work/hlg.mp4"
fi
if wanted twin; then
  ffmpeg -v error -y -i "$work/hlg.mp4" \
    -vf "zscale=tin=arib-std-b67:min=9:pin=9:rin=limited:t=linear:npl=100,format=gbrpf32le,\
tonemap=mobius:desat=0,zscale=t=bt709:p=bt709:m=bt709:r=tv,format=yuv420p10le" "${hevc[@]}" \
    -x265-params "log-level=none:colorprim=bt709:transfer=bt709:colormatrix=bt709" "$work/twin.mp4"
fi
if wanted interlaced; then
  ffmpeg -v error -y \
    -f lavfi -i "testsrc2=s=1920x1080:r=50:d=10" \
    -f lavfi -i "sine=f=440:sample_rate=48000:d=10" -ac 2 \
    -vf "tinterlace=mode=interleave_top,setfield=tff" \
    -c:v libx264 -preset ultrafast -crf 18 -flags +ildct+ilme -x264-params tff=1 \
    -c:a mp2 -b:a 192k -f mpegts "$work/interlaced.ts"
fi

# The engine's 720p filter chains, spelled for the ffmpeg program.
sdr_chain="scale=1280:720:flags=bicubic:out_range=tv,format=yuv420p,setsar=1/1"
hlg_chain="zscale=w=1280:h=720:f=bicubic:tin=arib-std-b67:min=9:pin=9:rin=limited:t=linear:npl=100,"
hlg_chain+="format=gbrpf32le,tonemap=mobius:desat=0,"
hlg_chain+="zscale=t=bt709:p=bt709:m=bt709:r=tv,format=yuv420p,setsar=1/1"

# Wall time is the figure that matters; CPU time (user + system) is printed
# too because it stays fair when other work shares the machine.
timed() {
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null
  read -r wall user sys <"$work/time"
  echo "$wall $(echo "$user + $sys" | bc -l)"
}
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
med() { printf '%s\n' "$@" | median; }
# A transport stream lists its streams once more under their program: the
# first line is the stream's own.
size_of() {
  ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$1" |
    head -n1
}

interlaced_chain="bwdif=mode=send_frame:parity=auto:deint=interlaced,$sdr_chain"

chain_of() {
  case "$1" in
    hlg) echo "$hlg_chain" ;;
    interlaced) echo "$interlaced_chain" ;;
    *) echo "$sdr_chain" ;;
  esac
}
clip_of() { [[ "$1" == interlaced ]] && echo "$work/$1.ts" || echo "$work/$1.mp4"; }
for name in $cases; do
  case "$name" in
    sdr | hevc | twin | hlg | interlaced) ;;
    *) echo "unknown case $name" >&2 && exit 2 ;;
  esac
done

# The machine's speed drifts (other work, a shared host), so each round
# converts every clip once both ways, and a ratio between clips is taken
# within a round, then its median over the rounds.
declare -A TW TC FW FC
for run in $(seq 1 "$runs"); do
  for name in $cases; do
    clip="$(clip_of "$name")" out="$work/out-$name"
    rm -rf "$out" && mkdir "$out"
    read -r wall cpu < <(timed "$cli" --quiet video --quality 720p --output-dir "$out" "$clip")
    if [[ -z "$(find "$out" -name '*.mp4')" ]]; then
      echo "tovira-cli wrote no output" >&2
      exit 1
    fi
    TW[$name]+="$wall " TC[$name]+="$cpu "
    read -r wall2 cpu2 < <(timed ffmpeg -v error -y -i "$clip" -vf "$(chain_of "$name")" \
      -c:v libx264 -preset veryfast -crf 23 -profile:v high \
      -c:a aac -b:a 128k -movflags +faststart "$work/ffmpeg-$name.mp4")
    FW[$name]+="$wall2 " FC[$name]+="$cpu2 "
    printf 'round %d, %-5s tovira %.2f s (cpu %.2f s), ffmpeg %.2f s (cpu %.2f s)\n' "$run" \
      "$name" "$wall" "$cpu" "$wall2" "$cpu2"
  done
done

for name in $cases; do
  clip="$(clip_of "$name")" ref="$work/ffmpeg-$name.mp4"
  mine="$(find "$work/out-$name" -name '*.mp4' -print -quit)"
  frames="$(ffprobe -v error -select_streams v:0 -count_packets \
    -show_entries stream=nb_read_packets -of csv=p=0 "$clip" | head -n1 | tr -d ,)"
  # shellcheck disable=SC2086
  t_t="$(med ${TW[$name]})" c_t="$(med ${TC[$name]})" t_f="$(med ${FW[$name]})" c_f="$(med ${FC[$name]})"
  b_t="$(stat -c %s "$mine")" b_f="$(stat -c %s "$ref")"
  echo
  echo "== $name: $(size_of "$clip"), $frames frames, $(stat -c %s "$clip") bytes"
  printf '%-8s %9s %7s %9s %12s %10s\n' "" "wall" "fps" "cpu" "bytes" "picture"
  printf '%-8s %8.2fs %7.1f %8.2fs %12d %10s\n' tovira "$t_t" "$(echo "$frames / $t_t" | bc -l)" \
    "$c_t" "$b_t" "$(size_of "$mine")"
  printf '%-8s %8.2fs %7.1f %8.2fs %12d %10s\n' ffmpeg "$t_f" "$(echo "$frames / $t_f" | bc -l)" \
    "$c_f" "$b_f" "$(size_of "$ref")"
  printf 'time ratio tovira/ffmpeg: %.3f wall, %.3f cpu (goal <= 1.10)\n' \
    "$(echo "$t_t / $t_f" | bc -l)" "$(echo "$c_t / $c_f" | bc -l)"
  printf 'size ratio tovira/ffmpeg: %.3f (goal 0.95 to 1.05)\n' "$(echo "$b_t / $b_f" | bc -l)"
done

# The median over the rounds of one clip's time over another's.
round_ratio() {
  local -a over under
  read -r -a over <<<"$1"
  read -r -a under <<<"$2"
  for i in "${!over[@]}"; do echo "${over[$i]} / ${under[$i]}" | bc -l; done | median
}
echo
ratio() {
  [[ -n "${TW[$1]:-}" && -n "${TW[$2]:-}" ]] || return 0
  printf 'tone mapping cost, %s: %.3f wall, %.3f cpu (goal <= 1.35)\n' "$3" \
    "$(round_ratio "${TW[$1]}" "${TW[$2]}")" "$(round_ratio "${TC[$1]}" "${TC[$2]}")"
}
ratio hlg twin "HLG over its SDR twin (same pictures)"
ratio hlg hevc "HLG over SDR HEVC (other pictures)"
