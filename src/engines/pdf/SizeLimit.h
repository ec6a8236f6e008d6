// Writing a PDF under a size limit: the document is written to memory, its
// images brought down step by step, until a write fits.
//
// The steps are the filter's own settings and then lower ones, best quality
// first: the JPEG quality down to 60 and 50, then at quality 50 the
// resolutions of 120, 100 and 72 dpi below the filter's target (150 in the
// installed file). Each step lowers one setting, so the writes get smaller
// from step to step (an image whose new JPEG would save too little stays as
// stored at any step). Every step starts from the images as the source
// stored them (ImageOriginals), never from a previous step's JPEGs.
//
// Few steps are written in full. After each write, the sizes of the steps
// not yet tried are predicted from it: what the write holds besides the
// replaced images stays, and the replaced images' bytes follow the steps'
// pixel counts and qualities, with a slope fitted on the last two writes.
// The next step tried is the first one predicted to fit between the best
// step known not to fit and the best known to fit (or the last step when
// none is predicted to fit), so a search usually ends after two to four
// writes: one that fits, and the step above it, which does not. The result
// is always a measured write that fits.
#pragma once

#include "Cancel.h"
#include "ReduceFilter.h"

#include <QtGlobal>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QPDF;
class QPDFWriter;

namespace PDFTools::detail {

// A document written to memory under a limit.
struct Measured {
    qint64 size = 0;
    std::string bytes;  // the whole file when it fits the limit, else empty
    bool fits() const { return !bytes.empty(); }
};

// Writes `pdf` to memory with the writer settings `configure` applies and
// keeps the bytes only when they are at most `limit`; qpdf's exceptions pass
// through.
Measured measure(QPDF& pdf, qint64 limit, const std::function<void(QPDFWriter&)>& configure);

// The image settings tried under a limit, best quality first; the first is
// `filter` itself.
std::vector<ReduceFilter> limitSteps(const ReduceFilter& filter);

// The outcome of fitImages.
struct ImageFit {
    std::optional<size_t> step;  // the step kept: an index into the steps
    Measured written;            // its write, when a step fits
    qint64 smallest = 0;         // the smallest write measured
};

// Tries `steps` on `pdf` (reduceImages, then measure) as described above and
// returns the first step whose write fits `limit`. Leaves the document's
// images as the last step tried made them. Throws ConvertCancelled when
// cancelled between steps or images.
ImageFit fitImages(QPDF& pdf, const std::vector<ReduceFilter>& steps, qint64 limit,
                   const std::function<void(QPDFWriter&)>& configure, const CancelFlag* cancel);

}  // namespace PDFTools::detail
