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

// How a step's replaced images weigh against another step's: pixels go with
// the square of the resolution; JPEG bytes fall slowly with the quality.
double weight(const ReduceFilter& step) {
    return step.targetDpi * step.targetDpi / std::sqrt(100.0 - std::min(step.jpegQuality, 99));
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
    // Resolution first: at a lower quality a page stays sharper than at a
    // lower resolution, for about the same bytes.
    std::vector<ReduceFilter> steps;
    for (const double dpi : resolutions) {
        for (const int quality : qualities) {
            ReduceFilter step = filter;
            step.targetDpi = dpi;
            step.jpegQuality = quality;
            steps.push_back(step);
        }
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
    // The last write: its step, size and the bytes of the images it replaced.
    qsizetype last = -1;
    qint64 lastSize = 0;
    qint64 lastImages = 0;

    while (fitting - above > 1) {
        qsizetype next = fitting - 1;
        if (last < 0) {
            next = above + 1;
        } else {
            const double kept = double(lastSize - lastImages);
            for (qsizetype i = above + 1; i < fitting; ++i) {
                const double images =
                    double(lastImages) * weight(steps[size_t(i)]) / weight(steps[size_t(last)]);
                if (kept + images <= double(limit)) {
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
        last = next;
        lastSize = written.size;
        lastImages = reduced.bytes;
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
