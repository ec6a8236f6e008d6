// A size limit that is always met, at the best quality that fits: the
// picture is encoded in memory, measured, and encoded again until the file
// fits; only a file that fits leaves here to be written.
//
// What is given up, in this order:
// 1. nothing: the file at the chosen quality and size, when it fits, byte
//    for byte the file a conversion without a limit writes;
// 2. quality: JPEG and HEIC take the highest quality that fits, down to
//    lowestQuality (JPEG's 0.3; for HEIC the libheif quality that
//    HeifQuality::measured finds for JPEG's 0.3 on this picture), never
//    above the chosen one. For HEIC the same per-photo measurement picks
//    the top, and the limit caps it. x265 only takes whole steps of QP,
//    each 12 to 20 % of the file; when the step that fits leaves more than
//    a tenth of the limit unused, the step above it is tried with coarser
//    chroma (at most three more files);
// 3. pixels: the long edge shrinks in steps of 5 % down to smallestEdge,
//    the largest step at which the lowest quality fits is kept, and at that
//    size the quality rises again as in 2 (a step of the edge is about 9 %
//    of the file, which the lowest quality would leave unused). PNG, which
//    is lossless, goes straight from the full-size file to the steps.
//
// Every candidate is a real encoding of the real picture: the picture is
// computed once at the chosen size and kept in memory; smaller sizes are
// reduced from it, or from the first smaller picture made when that is
// larger than them. Encodings of a mosaic of tiles of the picture (a
// quarter of a megapixel) only choose which candidate to try next; a candidate is then
// accepted or refused by its own size. The search is a bracket on one
// ladder at a time (qualities, long edges, qualities at the size kept): it ends when the step that
// fits and the one above it that does not are next to each other, or the
// top fits. The one shortcut: when the mosaic says that even the lowest
// quality at the chosen size is half as large again as the limit, that file
// is taken as too large without being made.
//
// Runs on any thread (libvips started); for JPEG it may reduce the
// picture on a second thread while the first encodes. Writes nothing to
// disk.
#pragma once

#include "Cancel.h"
#include "Types.h"

#include <QByteArray>

#include <vips/vips8>

namespace SizeFit {

// The long edge below which a picture is never shrunk to fit.
inline constexpr int smallestEdge = 320;
// The lowest quality (1..100, JPEG's scale) before the picture shrinks.
inline constexpr int lowestQuality = 30;

struct Fitted {
    QByteArray file;       // the whole file, at most the limit
    vips::VImage picture;  // the pixels encoded into it, in memory
    int width = 0;         // its picture's size
    int height = 0;
    // The encoder quality it was made at: JPEG's 1..100, libheif's 0..100
    // for HEIC, 0 for PNG.
    int quality = 0;
    int chromaOffset = 0;  // HEIC's, see HeifEncoding::encode
    bool shrunk = false;   // smaller in pixels than the image given
    int attempts = 0;      // whole files encoded, the one kept included
    int reductions = 0;    // smaller pictures made,
    int fromWhole = 0;     // of which reduced from the image given
};

// The file of `image` in `format` at most `maxBytes` (above 0) long.
// `image` is the picture at the chosen size exactly as the converter hands
// it to the encoder (for JPEG and HEIC opaque 8-bit RGB, colour profile and
// metadata prepared), possibly still lazy; `quality` is the chosen encoder
// quality (1..100, JPEG's scale; ignored for PNG).
// Throws ConvertError: "Không thể làm ảnh nhỏ hơn %@" (the limit as the
// rows write sizes) when not even the smallest candidate fits; "Không xử lý
// được ảnh" when the picture cannot be computed or encoded; for HEIC what
// HeifWriter::throwOnFailure throws; ConvertCancelled when *cancel is raised.
Fitted fit(const vips::VImage& image, ImageFormat format, int quality, qint64 maxBytes,
           const CancelFlag* cancel);

// The error thrown when nothing fits under `maxBytes`.
ConvertError tooLarge(qint64 maxBytes);

}  // namespace SizeFit
