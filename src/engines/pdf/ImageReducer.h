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
//
// A size-limited write reduces the same document several times at lower
// settings. Reducing an image that was already reduced would compound the
// losses, so such a caller hands in ImageOriginals: every image is recorded
// as the source stored it before it is first replaced, and restore() puts
// them all back before the next try.
#pragma once

#include "Cancel.h"

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>

class QPDF;

namespace PDFTools::detail {

struct ReduceFilter;

// The images of one document as they were before reduceImages replaced
// them. The copies share their data with the source (qpdf's copyStream), so
// keeping them costs no memory for the pixels; they are not referenced by
// the document and so are never written. Used on the document's thread.
// Only for a document read from a file with nothing replaced yet: qpdf's
// copy of a stream whose data it takes from another stream (a page copied
// from another document) reads that stream, which by then is replaced.
class ImageOriginals {
public:
    // Records `image` unless it is already recorded.
    void keep(QPDFObjectHandle image);
    // Gives every recorded image its stored data, filter, parameters and
    // size back.
    void restore();

private:
    std::map<QPDFObjGen, std::pair<QPDFObjectHandle, QPDFObjectHandle>> copies_;  // image, copy
};

// What one reduction did: the images replaced and the bytes their new
// streams take.
struct Reduced {
    int images = 0;
    qint64 bytes = 0;
};

// Replaces the worthwhile images of `pdf` in memory. An image that fails to
// decode is left as it is. With `originals`, each image is recorded there
// before it is replaced. Throws ConvertError "Đã huỷ" when cancelled between
// images.
Reduced reduceImages(QPDF& pdf, const ReduceFilter& filter, const CancelFlag* cancel,
                     ImageOriginals* originals = nullptr);

}  // namespace PDFTools::detail
