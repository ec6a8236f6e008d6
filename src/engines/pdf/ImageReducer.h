// The image half of the "reduce file size" filter: photos and scans inside a
// PDF are brought down to the filter's resolution and stored again as JPEG.
//
// Which images: image XObjects drawn by a page's contents (directly or
// through form XObjects), 8 bits per component, grey or RGB (device or ICC
// based), stored as DCT (JPEG) or Flate, with at least the filter's minimum
// pixel count, and without masks, soft masks, Decode arrays or other filter
// chains. Images that no page draws (in annotation appearances, patterns or
// Type 3 fonts), inline images and image masks are left as they are, and so
// are Flate images that compress better than the filter's lossless ratio
// limit (drawings and screenshots, which JPEG would smear or enlarge).
//
// How far down: each image's resolution is measured at its largest placement
// on any page (ImagePlacements.h). An image denser than the target resolution
// times the threshold is resampled to the target at that placement (with a
// linear filter: the reductions are small, mostly 200 or 300 dpi scans to
// 150, where it looks as good as Lanczos and runs a third faster); others
// keep their pixels and are only re-encoded. The new JPEG (optimised Huffman
// tables, no metadata, the image's colour space unchanged) replaces the
// stored image only when it saves at least the filter's minimum fraction of
// the stored size.
//
// Images are processed a few at a time on one thread per core, since a JPEG
// decoder works on one core and a scan's images are its whole cost.
#pragma once

#include "Cancel.h"

class QPDF;

namespace PDFTools::detail {

struct ReduceFilter;

// Replaces the worthwhile images of `pdf` in memory. Returns how many were
// replaced. An image that fails to decode is left as it is. Throws
// ConvertError "Đã huỷ" when cancelled between images.
int reduceImages(QPDF& pdf, const ReduceFilter& filter, const CancelFlag* cancel);

}  // namespace PDFTools::detail
