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
// Pixels: a baseline or progressive 8-bit grey or RGB JPEG that decodes
// completely without a warning is embedded as it is (DCTDecode, not
// re-encoded), with its ICC profile when it has one; a JPEG cut short fails.
// Any other image is decoded with libvips to 8 bits per component, in grey
// or RGB as the source is, with transparency flattened onto white, as the
// page would show it on paper. CMYK pictures (JPEG included) are converted
// to sRGB through the file's own profile, or libvips' built-in CMYK profile
// when it has none, as the image mode converts them; grey and RGB pixels
// keep their values and go in with their grey or RGB profile as an ICCBased
// colour space (so Display P3 keeps its look), or as DeviceGray/DeviceRGB
// without one. A PNG's gamma chunk alone changes nothing: libvips does not
// apply it, nor does the image mode. Sources that were lossy already (HEIF, AVIF, lossy WebP,
// JPEGs that could not be embedded) are then stored as a JPEG of quality 85,
// the image mode's default, with their colour profile: a lossless copy of a
// phone photo is many times its size, and JPEG needs about 1.3 times HEIC's
// bytes at that quality (1.6 times at quality 90). The others (PNG, TIFF,
// GIF, lossless WebP) are stored losslessly (Flate with the PNG Paeth
// predictor). The stored orientation is applied by the page's drawing
// matrix, so a sideways JPEG keeps its original bytes and still stands
// upright.
//
// Files are read as the image mode reads them: camera raw files are
// developed with LibRaw (RawImage.h), upright, and stored as a JPEG like the
// other lossy photos; an ICO file gives its largest icon; BMP, ICO and PSD
// come through libvips' ImageMagick loader and are stored losslessly.
#pragma once

#include "Cancel.h"

#include <QString>

class QPDF;

namespace PDFTools::detail {

// Thrown when the file cannot be read as an image.
struct ImageUnreadable {};

// Appends a page showing the first image of the file at `path` to `pdf`.
// The JPEG bytes are read again when `pdf` is written. Throws
// ImageUnreadable, also when *cancel became true while a camera raw file was
// being developed.
void appendImagePage(QPDF& pdf, const QString& path, const CancelFlag* cancel = nullptr);

}  // namespace PDFTools::detail
