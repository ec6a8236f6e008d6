#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets in $1/<target>/ (default
# build-fuzz/seeds): small files of every kind the tests make, with the vips,
# qpdf and ffmpeg tools, plus texts for the parsers. The fuzzer starts from
# these, so it spends its time past the formats' first checks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build-fuzz/seeds}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"/{strings_file,printf_format,update_feed,feed_signature,feed_url,image_convert,pdf_tools,video_probe,video_thumbnail}

# Translation tables: the program's own, and small ones in each syntax.
cp "$root/resources/i18n/en.lproj/Localizable.strings" "$out/strings_file/program.strings"
printf '/* c */\n"Chế độ" = "Mode";\n// c\n"%%d file#one" = "%%d file";\n' >"$out/strings_file/plain"
printf '{ key = value; "a\\"b" = "\\U00e9\\n\\t"; short; }' >"$out/strings_file/braced"
printf '\xff\xfe"\0a\0"\0 \0=\0 \0"\0b\0"\0;\0' >"$out/strings_file/utf16le"

# Templates as translators write them.
printf '%%d files' >"$out/printf_format/count"
printf '%%2$@ - page %%1$@' >"$out/printf_format/positional"
printf 'Image too large (%%d million pixels), over the %%d million limit' >"$out/printf_format/two"
printf '100%%%% %%@ %%ld %%lld %%i' >"$out/printf_format/mixed"

# Feeds and their parts.
cat >"$out/update_feed/feed.json" <<'JSON'
{"apps": [{"id": "tovira", "versions": [{"version": "1.2", "build": 12, "notes": ["Một", "Hai"], "notes_en": ["One"]}, {"version": "1.3", "build": 13, "notes": null}]}, {"id": "other", "versions": []}]}
JSON
printf '\xef\xbb\xbf{"apps": [{"id": "Tovi\xcc\x81ra", "versions": [{"version": "9", "build": -9223372036854775808, "x": [1.5e3, true, false, {"y": "\\ud83d\\ude00"}]}]}]}' >"$out/update_feed/bom-and-escapes.json"
printf 'eyJhcHBzIjogW119\n{"apps": []}' >"$out/feed_signature/text-and-feed"
printf '  AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==\r\n\nmessage' >"$out/feed_signature/signature-shape"
printf 'Tovira\n42\nhttps://updates.example.org/tovira/feed.json?x=1\n' >"$out/feed_url/https"
printf 'Tov\n+0012\nhttp://LOCALHOST:8080/feed.json\n' >"$out/feed_url/local"
printf 'Ťővíra\n-9223372036854775808\nhttp://127.0.0.1.evil/feed.json\n' >"$out/feed_url/not-local"

# Images, as small as the formats allow, and a few with camera data.
vips gaussnoise "$work/noise.v" 48 32
vips cast "$work/noise.v" "$work/grey.v" uchar
vips bandjoin "$work/grey.v $work/grey.v $work/grey.v" "$work/rgb.v"
vips bandjoin "$work/rgb.v $work/grey.v" "$work/rgba.v"
for ext in jpg png webp heic gif tif; do
  vips copy "$work/rgb.v" "$out/image_convert/rgb.$ext" 2>/dev/null || true
done
vips copy "$work/rgba.v" "$out/image_convert/rgba.png"
vips copy "$work/grey.v" "$out/image_convert/grey.jpg[Q=50]"
vips copy "$work/rgb.v" "$out/image_convert/progressive.jpg[interlace]"
if command -v exiftool >/dev/null; then
  cp "$out/image_convert/rgb.jpg" "$out/image_convert/exif.jpg"
  exiftool -q -overwrite_original -Orientation=6 -n -GPSLatitude=10.5 -Make=Tov \
    "$out/image_convert/exif.jpg" || true
fi

# PDFs: plain, with object streams, encrypted both ways, with an image page.
cat >"$work/raw.pdf" <<'PDF'
%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> >> endobj
4 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Rotate 90 >> endobj
5 0 obj << /Length 40 >> stream
BT /F1 12 Tf 20 100 Td (Trang mot) Tj ET
endstream endobj
6 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
trailer << /Size 7 /Root 1 0 R >>
%%EOF
PDF
qpdf "$work/raw.pdf" "$out/pdf_tools/plain.pdf" 2>/dev/null || [[ $? == 3 ]]
qpdf --object-streams=generate "$out/pdf_tools/plain.pdf" "$out/pdf_tools/objstm.pdf"
qpdf --encrypt "" owner 256 -- "$out/pdf_tools/plain.pdf" "$out/pdf_tools/open-aes.pdf"
qpdf --allow-weak-crypto --encrypt user owner 128 --use-aes=n -- "$out/pdf_tools/plain.pdf" "$out/pdf_tools/locked-rc4.pdf"
# A page with a JPEG and one with a Flate image, as the merge makes them.
img2pdf() { # <image> <pdf>: a one-page PDF around a JPEG, written by hand
  local size; size=$(stat -c %s "$1")
  {
    printf '%%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n'
    printf '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n'
    printf '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 48 32] /Contents 4 0 R /Resources << /XObject << /I 5 0 R >> >> >> endobj\n'
    printf '4 0 obj << /Length 26 >> stream\nq 48 0 0 32 0 0 cm /I Do Q\nendstream endobj\n'
    printf '5 0 obj << /Type /XObject /Subtype /Image /Width 48 /Height 32 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length %s >> stream\n' "$size"
    cat "$1"
    printf '\nendstream endobj\ntrailer << /Size 6 /Root 1 0 R >>\n%%%%EOF\n'
  } >"$work/img.pdf"
  qpdf "$work/img.pdf" "$2" 2>/dev/null || [[ $? == 3 ]]
}
img2pdf "$out/image_convert/rgb.jpg" "$out/pdf_tools/jpeg-page.pdf"
qpdf --recompress-flate --decode-level=all "$out/pdf_tools/jpeg-page.pdf" "$out/pdf_tools/flate-page.pdf" 2>/dev/null || true

# Movies: a few frames in each container the engine reads.
lavfi=(-f lavfi -i testsrc2=s=64x48:r=5:d=0.6 -f lavfi -i sine=d=0.6:sample_rate=8000)
ff() { ffmpeg -v error -y "${lavfi[@]}" -shortest "$@"; }
ff -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$out/video_probe/h264.mp4"
ff -c:v mpeg4 -c:a pcm_s16le "$out/video_probe/mpeg4.mov"
ff -c:v mjpeg -an "$out/video_probe/mjpeg.avi"
ff -c:v libvpx -b:v 100k -c:a libvorbis "$out/video_probe/vp8.webm" 2>/dev/null || true
ff -c:v mpeg2video -c:a mp2 -f mpegts "$out/video_probe/mpeg2.ts"
ff -c:v libx264 -preset ultrafast -pix_fmt yuv420p -an -metadata:s:v rotate=90 \
  "$out/video_probe/rotated.mp4"

# A thumbnail reads the same movies.
cp "$out/video_probe"/* "$out/video_thumbnail/"

# Keep only small seeds: the fuzzer's inputs stay under its -max_len.
find "$out" -type f -size +64k -delete
echo "seeds in $out: $(find "$out" -type f | wc -l) files"
