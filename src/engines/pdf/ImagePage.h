// A PDF page made from an image file, for merges.
//
// Page size: the image fills the whole page. When the file states a
// resolution between 100 and 1200 pixels per inch and the page it gives is no
// larger than about A3 (1200 points on the long side), that resolution sets
// the size, so a 300 dpi scan of an A4 sheet becomes an A4 page. Otherwise
// (no resolution, the 72 dpi that phones and cameras write, or nonsense) the
// long side is made 842 points, as on A4, for any image of at least 842
// pixels; smaller images are shown at 72 dpi, one point per pixel, so that
// icons and small screenshots are not blown up. A 12-megapixel photo thus
// gives an 842 x 631 point page.
//
// Pixels: a baseline or progressive 8-bit JPEG is embedded as it is
// (DCTDecode, not decoded or re-encoded), with its ICC profile when it has
// one and the Decode array that Adobe's inverted CMYK JPEGs need. Any other
// image is decoded with libvips and stored losslessly (Flate with the PNG
// Paeth predictor) at 8 bits per component, in grey, RGB or CMYK as the
// source is; transparency is flattened onto white, as the page would show it
// on paper. The stored orientation is applied by the page's drawing matrix,
// so a sideways JPEG keeps its original bytes and still stands upright.
#pragma once

#include <QString>

class QPDF;

namespace PDFTools::detail {

// Thrown when the file cannot be read as an image.
struct ImageUnreadable {};

// Appends a page showing the first image of the file at `path` to `pdf`.
// The JPEG bytes are read again when `pdf` is written. Throws
// ImageUnreadable.
void appendImagePage(QPDF& pdf, const QString& path);

}  // namespace PDFTools::detail
