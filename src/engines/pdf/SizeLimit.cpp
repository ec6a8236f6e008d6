// The search for the best step that fits, and the memory sink that measures
// a write without keeping more than the limit.
#include "SizeLimit.h"

#include "ImageReducer.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>
#include <limits>

namespace PDFTools::detail {

namespace {

// Counts what qpdf writes and keeps it while it stays within the limit: a
// write that goes over costs no memory beyond the limit.
class LimitedSink : public Pipeline {
public:
    explicit LimitedSink(qint64 limit) : Pipeline("limited memory", nullptr), limit_(limit) {}
    void write(unsigned char const* data, size_t length) override {
        size_ += qint64(length);
        if (size_ > limit_) {
            std::string().swap(bytes_);
            return;
        }
        bytes_.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}
    Measured take() { return Measured{size_, size_ <= limit_ ? std::move(bytes_) : std::string()}; }

private:
    qint64 limit_;
    qint64 size_ = 0;
    std::string bytes_;
};

// Where a step stands for the prediction: the logarithm of its expected
// image bytes, with pixels going with the square of the resolution and JPEG
// bytes roughly halving from quality 70 to 50 (measured on scans; photos
// fall less, which the fitted slope takes up).
double position(const ReduceFilter& step) {
    return 2 * std::log(step.targetDpi) + 0.035 * step.jpegQuality;
}

// One write of the search: its step, size and the bytes of the images it
// replaced.
struct Written {
    qsizetype step = 0;
    qint64 size = 0;
    qint64 images = 0;
};

// The predicted size of `step` from the writes so far: what the last write
// held besides its replaced images stays; their bytes follow position() with
// a slope fitted on the last two writes that replaced images (1 until there
// are two).
double predict(const std::vector<ReduceFilter>& steps, const std::vector<Written>& writes,
               qsizetype step) {
    const Written& last = writes.back();
    const double kept = double(last.size - last.images);
    if (last.images <= 0)
        return double(last.size);
    double slope = 1;
    for (auto it = writes.rbegin() + 1; it != writes.rend(); ++it) {
        const double span = position(steps[size_t(last.step)]) - position(steps[size_t(it->step)]);
        if (it->images > 0 && std::abs(span) > 1e-6) {
            slope = std::clamp(std::log(double(last.images) / double(it->images)) / span, 0.3, 3.0);
            break;
        }
    }
    const double span = position(steps[size_t(step)]) - position(steps[size_t(last.step)]);
    return kept + double(last.images) * std::exp(slope * span);
}

}  // namespace

Measured measure(QPDF& pdf, qint64 limit, const std::function<void(QPDFWriter&)>& configure) {
    LimitedSink sink(limit);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&sink);
    if (configure)
        configure(writer);
    writer.write();
    return sink.take();
}

std::vector<ReduceFilter> limitSteps(const ReduceFilter& filter) {
    std::vector<double> resolutions{filter.targetDpi};
    for (const double dpi : {150.0, 120.0, 100.0, 72.0}) {
        if (dpi < filter.targetDpi)
            resolutions.push_back(dpi);
    }
    std::vector<int> qualities{filter.jpegQuality};
    for (const int quality : {60, 50}) {
        if (quality < filter.jpegQuality)
            qualities.push_back(quality);
    }
    // Quality first, then resolution at the lowest quality: each step lowers
    // one of them, so each step's write is smaller than the one before, and
    // a lower JPEG quality saves more bytes on a scan than it costs in
    // legibility, unlike a lower resolution.
    std::vector<ReduceFilter> steps;
    ReduceFilter step = filter;
    for (const int quality : qualities) {
        step.jpegQuality = quality;
        steps.push_back(step);
    }
    for (size_t i = 1; i < resolutions.size(); ++i) {
        step.targetDpi = resolutions[i];
        steps.push_back(step);
    }
    return steps;
}

ImageFit fitImages(QPDF& pdf, const std::vector<ReduceFilter>& steps, qint64 limit,
                   const std::function<void(QPDFWriter&)>& configure, const CancelFlag* cancel) {
    ImageFit fit;
    fit.smallest = std::numeric_limits<qint64>::max();
    ImageOriginals originals;
    // Steps up to `above` are known not to fit; `fitting` is the best known
    // to fit (steps.size() while none is).
    const auto count = qsizetype(steps.size());
    qsizetype above = -1;
    qsizetype fitting = count;
    std::vector<Written> writes;

    while (fitting - above > 1) {
        qsizetype next = fitting - 1;
        if (writes.empty()) {
            next = above + 1;
        } else {
            for (qsizetype i = above + 1; i < fitting; ++i) {
                if (predict(steps, writes, i) <= double(limit)) {
                    next = i;
                    break;
                }
            }
        }

        throwIfCancelled(cancel);
        originals.restore();
        const Reduced reduced = reduceImages(pdf, steps[size_t(next)], cancel, &originals);
        throwIfCancelled(cancel);
        Measured written = measure(pdf, limit, configure);
        writes.push_back(Written{next, written.size, reduced.bytes});
        fit.smallest = std::min(fit.smallest, written.size);
        if (written.fits()) {
            fitting = next;
            fit.step = size_t(next);
            fit.written = std::move(written);
        } else {
            above = next;
        }
    }
    return fit;
}

}  // namespace PDFTools::detail
