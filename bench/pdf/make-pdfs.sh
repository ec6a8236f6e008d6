#!/usr/bin/env bash
# Builds the two inputs of the PDF benchmark in DIR, without using Tovira:
# - scan.pdf: 200 A4 pages, each one noisy 200-dpi colour JPEG (about 0.7 MB,
#   1654x2339) embedded as it is, like a scanner's output;
# - text.pdf: 50 pages of text in two fonts, compressed, with a web link on
#   every page and one bookmark per page.
# Both carry bookmarks and links so that what a tool keeps can be counted.
# Usage: bench/pdf/make-pdfs.sh DIR [SCAN_PAGES] [TEXT_PAGES]
set -euo pipefail
dir="$1"
scan_pages="${2:-200}"
text_pages="${3:-50}"
mkdir -p "$dir"

# ---- a small PDF writer: objects appended to $out, offsets kept for the xref
out=""
declare -a offsets
begin_pdf() {
  out="$1"
  offsets=()
  printf '%%PDF-1.5\n%%\xe2\xe3\xcf\xd3\n' >"$out"
}
# obj ID BODY
obj() {
  offsets[$1]=$(stat -c %s "$out")
  printf '%d 0 obj\n%s\nendobj\n' "$1" "$2" >>"$out"
}
# stream_file ID DICT FILE
stream_file() {
  offsets[$1]=$(stat -c %s "$out")
  printf '%d 0 obj\n<< %s /Length %d >>\nstream\n' "$1" "$2" "$(stat -c %s "$3")" >>"$out"
  cat "$3" >>"$out"
  printf '\nendstream\nendobj\n' >>"$out"
}
# stream_text ID TEXT
stream_text() {
  local tmp="$dir/.stream"
  printf '%s' "$2" >"$tmp"
  stream_file "$1" "" "$tmp"
  rm -f "$tmp"
}
end_pdf() {
  local count=$1 xref i
  xref=$(stat -c %s "$out")
  {
    printf 'xref\n0 %d\n0000000000 65535 f \n' "$((count + 1))"
    for ((i = 1; i <= count; i++)); do printf '%010d 00000 n \n' "${offsets[$i]}"; done
    printf 'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' "$((count + 1))" "$xref"
  } >>"$out"
}

# Outlines: object 3 is the root, items follow at $first_item, one per page
# (page object ids in $page_ids).
outline_objects() {
  local first_item=$1 n=$2 i prev next
  obj 3 "<< /Type /Outlines /First $first_item 0 R /Last $((first_item + n - 1)) 0 R /Count $n >>"
  for ((i = 0; i < n; i++)); do
    prev="" next=""
    ((i > 0)) && prev="/Prev $((first_item + i - 1)) 0 R"
    ((i < n - 1)) && next="/Next $((first_item + i + 1)) 0 R"
    obj $((first_item + i)) "<< /Title (Page $((i + 1))) /Parent 3 0 R $prev $next /Dest [${page_ids[$i]} 0 R /Fit] >>"
  done
}

# ---- scan.pdf
# Page images are windows of one noise field, each 7 rows further down, so
# every page is different (as scanned pages are; some tools store identical
# images once).
vips gaussnoise "$dir/noise.v" $((1654 * 3)) $((2339 + 7 * scan_pages)) --sigma 9 --mean 215
vips bandfold "$dir/noise.v" "$dir/rgb.v" --factor 3
vips cast "$dir/rgb.v" "$dir/field.v" uchar
rm -f "$dir/noise.v" "$dir/rgb.v"
seq 0 $((scan_pages - 1)) | xargs -P "$(nproc)" -I{} sh -c \
  'vips crop "$1/field.v" "$1/page$2.jpg[Q=85]" 0 $(($2 * 7)) 1654 2339' _ "$dir" {}
rm -f "$dir/field.v"

begin_pdf "$dir/scan.pdf"
page_ids=()
kids=""
id=4
for ((p = 0; p < scan_pages; p++)); do
  image=$id contents=$((id + 1)) page=$((id + 2))
  id=$((id + 3))
  stream_file $image "/Type /XObject /Subtype /Image /Width 1654 /Height 2339 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode" "$dir/page$p.jpg"
  stream_text $contents "q 595.44 0 0 842.04 0 0 cm /Im0 Do Q"
  obj $page "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.44 842.04] /Resources << /XObject << /Im0 $image 0 R >> >> /Contents $contents 0 R /Annots [<< /Type /Annot /Subtype /Link /Rect [20 20 200 40] /A << /S /URI /URI (https://example.com/scan/$p) >> >>] >>"
  page_ids+=("$page")
  kids+="$page 0 R "
done
obj 1 "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R /PageMode /UseOutlines >>"
obj 2 "<< /Type /Pages /Kids [$kids] /Count $scan_pages >>"
outline_objects $id "$scan_pages"
end_pdf $((id + scan_pages - 1))
rm -f "$dir"/page*.jpg

# ---- text.pdf
words=(lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor
  incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud
  exercitation ullamco laboris nisi aliquip ex ea commodo consequat)
begin_pdf "$dir/text-plain.pdf"
obj 4 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
obj 5 "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"
page_ids=()
kids=""
id=6
RANDOM=7
for ((p = 0; p < text_pages; p++)); do
  contents=$id page=$((id + 1))
  id=$((id + 2))
  text="BT /F1 16 Tf 72 780 Td (Chapter $((p + 1))) Tj ET BT /F2 10 Tf 72 750 Td 12 TL"
  for ((line = 0; line < 55; line++)); do
    sentence=""
    for ((w = 0; w < 14; w++)); do sentence+="${words[RANDOM % ${#words[@]}]} "; done
    text+=" ($sentence) '"
  done
  text+=" ET"
  stream_text $contents "$text"
  obj $page "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R /F2 5 0 R >> >> /Contents $contents 0 R /Annots [<< /Type /Annot /Subtype /Link /Rect [72 770 300 800] /A << /S /URI /URI (https://example.com/text/$p) >> >>] >>"
  page_ids+=("$page")
  kids+="$page 0 R "
done
obj 1 "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R /PageMode /UseOutlines >>"
obj 2 "<< /Type /Pages /Kids [$kids] /Count $text_pages >>"
outline_objects $id "$text_pages"
end_pdf $((id + text_pages - 1))
# Compressed streams, as text PDFs come from their writers.
qpdf "$dir/text-plain.pdf" "$dir/text.pdf"
rm -f "$dir/text-plain.pdf"
