// An export that must fit a size limit: the passes it takes, in order, into
// one pending output, and the one progress sweep they share. The rules are
// in VideoConverter.h; the arithmetic is SizeBudget's.
#pragma once

#include "Cancel.h"
#include "SafeOutput.h"
#include "VideoPlan.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <optional>

namespace LibAv {

// Progress over several passes as one sweep from 0 to 1: each pass fills a
// span of what is left, so the sweep never goes back and reaches 1 only
// when the caller says the export is over.
class Sweep {
public:
    // Where the sweep is; any thread. May briefly read a little low while
    // a pass begins (the caller keeps the highest it has reported).
    double read() const { return base_.load() + span_.load() * pass_.load(); }
    // Ends the pass before (if any) and begins one that takes `share` (0
    // to 1) of what is left of the sweep.
    void begin(double share) {
        const double end = base_.load() + span_.load();
        pass_.store(0);
        base_.store(end);
        span_.store((1 - end) * share);
    }
    // The fraction of the current pass done, which the pass itself moves on.
    std::atomic<double>& pass() { return pass_; }

private:
    std::atomic<double> pass_{0};
    std::atomic<double> base_{0};
    std::atomic<double> span_{0};
};

// The limit cannot be met: not at the smallest size and the lowest sound
// rate, or not within the tries allowed.
struct DoesNotFit {};

// What a finished export of limited size was made with.
struct LimitedResult {
    // Set when the picture had to be made smaller than the preset's size.
    std::optional<VideoPlan::Size> reducedTo;
    bool soundLeftOut = false;
    // How many passes read the source through, decoding all of its picture:
    // what the limit costs beside the plain conversion's one.
    int sourceReads = 0;
};

class Transcoder;

// Writes `sourcePath` at `preset` so that the file takes at most
// `maxBytes`, into `output`. `opened`, when given, is the source already
// opened at `preset`; its one run may serve as the first pass, and it stays
// the caller's. A try that may come out worse than a file that already fits
// goes into a second output that `spare` makes (anywhere: it is never
// published); its bytes are copied into `output` when it does better, so
// `output` always ends up holding the file to publish, and the spare is
// removed. Both are written only through their descriptors. Throws
// DoesNotFit, and what Transcoder throws (Unusable, SoundOnly,
// DolbyVisionOnly, Failure, Cancelled); `output` then holds what the caller
// must not publish. The plain conversion keeps its pictures in memory (and
// the first pass beside it, at the smaller size, its own), each up to
// `keptPictureBytes`, for the tries after it at either size, which then do
// not read the source (0: every try reads it).
inline constexpr int64_t keptPicturesDefault = int64_t(160) << 20;
LimitedResult exportWithin(const QByteArray& sourcePath, Transcoder* opened, PendingOutput& output,
                           const std::function<PendingOutput()>& spare,
                           const VideoPlan::Settings& preset, int64_t maxBytes, Sweep& sweep,
                           const CancelFlag* cancel,
                           int64_t keptPictureBytes = keptPicturesDefault);

}  // namespace LibAv
