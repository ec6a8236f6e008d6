#!/usr/bin/env bash
# PDF compression under a size limit: for a generated scan (bench/pdf/make-pdfs.sh,
# noisy 200-dpi colour JPEG pages) and the image-heavy and scanned PDFs of the
# shared corpus, one plain compress and one compress per limit, through the
# engine (PDFLimitBench). Prints per limit the output's size and its share
# of the limit, the image resolution and JPEG quality reached, and the time
# against the plain compress. Limits: 5 MB (a portal's "không quá 5 MB"), and
# 0.5, 0.25 and 0.1 of the plain compress's output.
#
# Usage: bench/size-limit-pdf.sh [BUILD_DIR]   (default: build; SCAN_PAGES=30;
#        CORPUS=DIR, by default shared/corpus beside the repository or its
#        parent; LIMITS overrides the limit list, see
#        bench/PDFLimitBench.cpp)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
bench="$build/bench/PDFLimitBench"
corpus="${CORPUS:-$root/../shared/corpus}"
[[ -d "$corpus" ]] || corpus="$root/../../shared/corpus"
limits="${LIMITS:-5000000,0.5c,0.25c,0.1c}"
if [[ ! -x "$bench" ]]; then
  echo "no $bench: build the PDFLimitBench target first" >&2
  exit 2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "building the scan..."
"$root/bench/pdf/make-pdfs.sh" "$work/in" "${SCAN_PAGES:-30}" 1 >/dev/null

sources=("$work/in/scan.pdf")
for name in pypdf_base64image.pdf pdfjs_images.pdf pdfjs_xfa_filled_imm1344e.pdf \
  pdfjs_freeculture.pdf pdfjs_tracemonkey.pdf pypdf_GeoTopo-komprimiert.pdf \
  vips_cmyktest.pdf pdfjs_cmykjpeg.pdf pypdf_cmyk-image.pdf; do
  [[ -f "$corpus/pdf/$name" ]] && sources+=("$corpus/pdf/$name")
done
echo "load before: $(uptime)"
"$bench" "$limits" "${sources[@]}"
echo "load after: $(uptime)"
