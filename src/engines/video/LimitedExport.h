// An export that must fit a size limit: the passes it takes, in order, into
// one pending output, and the one progress sweep they share. The rules are
// in VideoConverter.h; the arithmetic is SizeBudget's.
#pragma once

#include "Cancel.h"
#include "VideoPlan.h"

#include <QByteArray>

#include <atomic>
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
};

// Writes `sourcePath` at `preset` into `outputPath` (a native path; created
// or truncated, possibly several times) so that the file takes at most
// `maxBytes`. Throws DoesNotFit, and what Transcoder throws (Unusable,
// SoundOnly, DolbyVisionOnly, Failure, Cancelled); the file is then the
// caller's to remove.
LimitedResult exportWithin(const QByteArray& sourcePath, const QByteArray& outputPath,
                           const VideoPlan::Settings& preset, int64_t maxBytes, Sweep& sweep,
                           const CancelFlag* cancel);

}  // namespace LibAv
