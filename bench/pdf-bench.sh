#!/usr/bin/env bash
# PDF mode against its peers, in one run on the same inputs:
# - merge and split of a 200-page scanned-like PDF (and the 50-page text PDF
#   for merge) with `tovira-cli pdf merge|split` and the `qpdf` command;
# - compression with `tovira-cli pdf compress`, Ghostscript's pdfwrite with
#   /ebook (as the issue names it, and with its downsampling threshold forced
#   to 1.0, which is what actually brings a 200-dpi scan down to 150 dpi) and
#   `qpdf --optimize-images`.
# Prints median times (merge, split; RUNS each, alternating), ratios, output
# sizes, and what each compressed output kept: pages, bookmarks, links and
# text-showing operators.
#
# Tovira publishes every output only after flushing it to disk (an fsync per
# file); qpdf and Ghostscript leave theirs in the page cache. The
# "qpdf+fsync" column adds `sync FILE...` on qpdf's outputs, which is the
# same durability as Tovira's.
#
# Usage: bench/pdf-bench.sh [BUILD_DIR]   (default: build; RUNS=3;
#        SKIP_GS_FORCED=1 leaves out the slowest Ghostscript run; TOVIRA_CLI
#        points at another tovira-cli)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cli="${TOVIRA_CLI:-$build/src/cli/tovira-cli}"
runs="${RUNS:-3}"
if [[ ! -x "$cli" ]]; then
  echo "no $cli: build the project first" >&2
  exit 2
fi
if ! command -v qpdf >/dev/null; then
  echo "no qpdf command: install the qpdf package" >&2
  exit 2
fi
have_gs=1
command -v gs >/dev/null || have_gs=0

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "building inputs..."
"$root/bench/pdf/make-pdfs.sh" "$work/in"
scan="$work/in/scan.pdf"
text="$work/in/text.pdf"
size() { stat -c %s "$1"; }
mb() { echo "scale=1; $1 / 1000000" | bc -l; }
echo "scan.pdf: $(qpdf --show-npages "$scan") pages, $(mb "$(size "$scan")") MB"
echo "text.pdf: $(qpdf --show-npages "$text") pages, $(size "$text") bytes"
echo

now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc -l; }
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

# tovira-cli pdf ACTION into OUT_DIR; prints the output it reports (the third
# field of its "done" line).
tovira() {
  local line dir="$1"
  shift
  line="$("$cli" --quiet --output-dir "$dir" pdf "$@")"
  [[ "$line" == done* ]] || { echo "tovira-cli failed: $line" >&2; exit 1; }
  printf '%s\n' "$line" | tail -n 1 | cut -f3
}

# ---- merge and split: alternating runs, medians
declare -A t
for op in merge split; do t[tovira_$op]="" t[qpdf_$op]="" t[sync_$op]=""; done
for run in $(seq 1 "$runs"); do
  for op in merge split; do
    rm -rf "$work/$op" "$work/qpdf-$op" && mkdir -p "$work/$op" "$work/qpdf-$op"
    sync
    start="$(now)"
    if [[ $op == merge ]]; then
      tovira "$work/$op" merge "$scan" "$text" >/dev/null
    else
      tovira "$work/$op" split "$scan" >/dev/null
    fi
    t[tovira_$op]+="$(since "$start") "

    sync
    start="$(now)"
    if [[ $op == merge ]]; then
      qpdf --empty --pages "$scan" "$text" -- "$work/qpdf-$op/merged.pdf"
    else
      qpdf --split-pages "$scan" "$work/qpdf-$op/page-%d.pdf"
    fi
    t[qpdf_$op]+="$(since "$start") "
    start="$(now)"
    sync "$work/qpdf-$op"/*
    t[sync_$op]+="$(since "$start") "
  done
  echo "run $run done"
done
echo
printf '%-7s %10s %10s %12s %10s %16s\n' "" tovira qpdf qpdf+fsync "÷ qpdf" "÷ qpdf+fsync"
for op in merge split; do
  tt="$(tr ' ' '\n' <<<"${t[tovira_$op]}" | grep . | median)"
  tq="$(tr ' ' '\n' <<<"${t[qpdf_$op]}" | grep . | median)"
  ts="$(tr ' ' '\n' <<<"${t[sync_$op]}" | grep . | median)"
  tqs="$(echo "$tq + $ts" | bc -l)"
  printf '%-7s %9.2fs %9.2fs %11.2fs %9.2fx %15.2fx\n' "$op" "$tt" "$tq" "$tqs" \
    "$(ratio "$tt" "$tq")" "$(ratio "$tt" "$tqs")"
done
merged="$(find "$work/merge" -name '*.pdf' -print -quit)"
echo "merge output: tovira $(size "$merged") bytes, $(qpdf --show-npages "$merged") pages;" \
  "qpdf $(size "$work/qpdf-merge/merged.pdf") bytes"
largest() { find "$1" -name '*.pdf' -printf '%s\n' | sort -n | tail -1; }
echo "split output: tovira $(find "$work/split" -name '*.pdf' | wc -l) files, largest" \
  "$(largest "$work/split") bytes; qpdf $(find "$work/qpdf-split" -name '*.pdf' | wc -l)" \
  "files, largest $(largest "$work/qpdf-split") bytes"
echo

# ---- compression: one run each
# What an output kept: pages, bookmarks, link annotations, and text-showing
# operators in the pages' content streams (QDF output marks those streams).
kept() {
  local pages outlines links texts
  pages="$(qpdf --show-npages "$1")"
  outlines="$(qpdf --json --json-key=outlines "$1" | grep -c '"title"' || true)"
  links="$(qpdf --json --json-key=qpdf "$1" | grep -c '"/Subtype": "/Link"' || true)"
  texts="$(qpdf --qdf --object-streams=disable "$1" - 2>/dev/null |
    awk '/^%% Contents for page/ { on = 1 } on { print } /^endstream/ { on = 0 }' |
    grep -aoE "[)>] ?(Tj|')|\] ?TJ" | wc -l)"
  echo "$pages pages, $outlines bookmarks, $links links, $texts text operators"
}
compress_row() {  # NAME SOURCE OUTPUT SECONDS
  printf '  %-26s %7.1fs %10s bytes %5sx  %s\n' "$1" "$4" "$(size "$3")" \
    "$(ratio "$(size "$3")" "$(size "$2")")" "$(kept "$3")"
}
for source in "$scan" "$text"; do
  name="$(basename "$source")"
  echo "compress $name ($(size "$source") bytes, $(kept "$source")):"
  rm -rf "$work/out" "$work/c" && mkdir -p "$work/out" "$work/c"
  sync
  start="$(now)"
  line="$("$cli" --quiet --output-dir "$work/out" pdf compress "$source")"
  tt="$(since "$start")"
  out="$(cut -f3 <<<"$line")"
  if [[ -n "$out" && -f "$out" ]]; then
    compress_row "tovira" "$source" "$out" "$tt"
  else
    printf '  %-26s %7.1fs  kept nothing: %s\n' "tovira" "$tt" "$(cut -f4 <<<"$line")"
  fi

  if ((have_gs)); then
    sync
    start="$(now)"
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook \
      -sOutputFile="$work/c/gs-ebook.pdf" "$source"
    compress_row "gs /ebook" "$source" "$work/c/gs-ebook.pdf" "$(since "$start")"
    if [[ "${SKIP_GS_FORCED:-0}" != 1 && $source == "$scan" ]]; then
      sync
      start="$(now)"
      gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook \
        -dColorImageDownsampleThreshold=1.0 -dGrayImageDownsampleThreshold=1.0 \
        -sOutputFile="$work/c/gs-forced.pdf" "$source"
      tg="$(since "$start")"
      compress_row "gs /ebook, threshold 1.0" "$source" "$work/c/gs-forced.pdf" "$tg"
      if [[ -n "$out" && -f "$out" ]]; then
        echo "  tovira vs forced gs: $(ratio "$tg" "$tt")x faster," \
          "$(ratio "$(size "$out")" "$(size "$work/c/gs-forced.pdf")")x its size"
      fi
    fi
  else
    echo "  gs: skipped (no Ghostscript; add ghostscript to scripts/packages.txt)"
  fi

  start="$(now)"
  qpdf --optimize-images --recompress-flate --object-streams=generate "$source" "$work/c/qpdf.pdf"
  compress_row "qpdf --optimize-images" "$source" "$work/c/qpdf.pdf" "$(since "$start")"
  echo
done
