// The passes of an export that must fit a size limit.
#include "LimitedExport.h"

#include "SizeBudget.h"
#include "Transcoder.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace LibAv {

namespace {

// Tries after the first second pass, each at a rate corrected by how far
// the one before went over the limit or fell short of it.
constexpr int extraTries = 2;
// Tries at a constant quality where the two passes missed. On the
// pictures that need them, a quarter step of CRF can change the picture by
// a sixth, so it takes a few to land within the limit's last tenth; each
// encodes kept pictures where they were kept, cheap beside a read of the
// source.
constexpr int constantQualityTries = 4;
// From a quarter of the way in, the plain conversion's picture so far is
// taken to the whole clip by its share of the duration, with a quarter
// more for what is to come. The first frame costs the most, so such a
// projection is high early on; a clip that turns busy later can still
// beat it, and then costs one more read of the source.
constexpr double projectedFrom = 0.25;
constexpr double projectionMargin = 1.25;

int64_t sizeOnDisk(const PendingOutput& output) {
    struct stat st {};
    if (::fstat(output.descriptor(), &st) != 0)
        throw Failure{AVERROR(errno)};
    return st.st_size;
}

// Makes `to` hold what `from` holds, through their descriptors.
void copyInto(const PendingOutput& from, PendingOutput& to) {
    to.restart();
    std::vector<char> block(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from.descriptor(), block.data(), block.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Failure{AVERROR(errno)};
        if (got == 0)
            return;
        to.write(block.data(), got);
        at += got;
    }
}

// Whether the source's own rate promises that the plain conversion (the
// preset's CRF) takes at most three quarters of the limit. The picture's
// bits are taken to shrink with the pixels to the power 0.75 (a smaller
// picture needs more bits per pixel), and HEVC, VP9 and AV1 to need 1.6
// times their rate in H.264. Sources in older codecs (MPEG-2, MPEG-4 part
// 2, ProRes) are counted at their own rate, well above what x264 makes of
// them: they are sent to the two passes, which is slower, never wrong.
bool plainSurelyFits(const Transcoder& job, const VideoPlan::Settings& preset, int64_t maxBytes) {
    const double seconds = job.duration();
    if (seconds <= 0 || job.sourceVideoBitrate() <= 0)
        return false;
    const VideoPlan::Size shown = job.shownSize();
    const VideoPlan::Size out = job.outputSize();
    const double pixelShare =
        std::min(1.0, double(out.width) * out.height / (double(shown.width) * shown.height));
    const double picture = job.sourceVideoBitrate() * std::pow(pixelShare, 0.75) *
                           (job.sourceCodecDenser() ? 1.6 : 1.0) * seconds / 8;
    const double frameRate = job.frameRate() > 0 ? job.frameRate() : 30;
    const double other = double(SizeBudget::containerBytes(seconds, frameRate, job.hasSound())) +
                         (job.hasSound() ? SizeBudget::soundBytes(preset.audioBitrateStereo,
                                                                  job.monoSound(), seconds)
                                         : 0);
    return picture + other <= 0.75 * maxBytes;
}

}  // namespace

LimitedResult exportWithin(const QByteArray& sourcePath, Transcoder* opened, PendingOutput& output,
                           const std::function<PendingOutput()>& spare,
                           const VideoPlan::Settings& preset, int64_t maxBytes, Sweep& sweep,
                           const CancelFlag* cancel, int64_t keptPictureBytes) {
    std::unique_ptr<Transcoder> own;
    if (opened == nullptr) {
        own = std::make_unique<Transcoder>(sourcePath, preset);
        opened = own.get();
    }
    Transcoder& job = *opened;
    LimitedResult result;
    result.soundLeftOut = job.soundLeftOut();

    // Without a duration there is no rate to aim at: the plain conversion
    // is the only try.
    if (job.duration() <= 0) {
        sweep.begin(0.85);
        job.run(output.descriptor(), sweep.pass(), cancel);
        ++result.sourceReads;
        if (sizeOnDisk(output) <= maxBytes)
            return result;
        throw DoesNotFit{};
    }

    // The size and sound rate whose picture rate suits them.
    const double seconds = job.duration();
    const double frameRate = job.frameRate() > 0 ? job.frameRate() : 30;
    const std::vector<SizeBudget::Rung> rungs =
        SizeBudget::rungs(preset, job.outputSize(), job.shownSize());
    const bool soundIn = job.hasSound();
    const bool monoIn = job.monoSound();
    SizeBudget::Choice choice;
    const bool chosen =
        SizeBudget::choose(rungs, seconds, frameRate, soundIn, monoIn, maxBytes, &choice);
    const bool plainFirst = plainSurelyFits(job, preset, maxBytes);
    if (!chosen && !plainFirst)
        throw DoesNotFit{};

    // x264's statistics live in a private temporary folder of their own.
    QTemporaryDir statsFolder;
    if (!statsFolder.isValid())
        throw Failure{AVERROR(EIO)};
    const auto statsFile = [&](const QString& name) {
        return QFile::encodeName(statsFolder.filePath(name));
    };
    VideoPlan::RateControl rate{VideoPlan::RateControl::Mode::firstPass, 0,
                                statsFile(QStringLiteral("x264"))};
    VideoPlan::RateControl smallerRate = rate;
    smallerRate.statsFile = statsFile(QStringLiteral("x264-smaller"));
    // A first pass at the smaller size that writes only statistics
    // (complete when the run returns), keeping its pictures for the tries.
    std::optional<Transcoder> smallerJob;
    const auto statsOnly = [&](const VideoPlan::Settings& settings, double share) {
        smallerJob.emplace(sourcePath, settings);
        smallerJob->keepForReplay(keptPictureBytes);
        sweep.begin(share);
        smallerJob->run(-1, sweep.pass(), cancel, smallerRate);
        ++result.sourceReads;
    };

    // The first pass is the plain conversion itself, written in full while
    // x264 keeps its statistics: kept when it fits, so a limit the plain
    // conversion meets costs nothing, and otherwise its picture's size
    // tells what the preset's CRF takes (whether an easy picture keeps its
    // size, SizeBudget::keepsSize) and its statistics serve the second
    // pass at that size. When the limit's rate is too low for that size,
    // the same decoded pictures also go through a first pass at the
    // smaller size, with x264's fast settings, statistics only: a second
    // pass at either size then reads the source once more, no more. Where
    // the limit leaves less than an eighth of minBitsPerPixel at the
    // preset's size, only a still picture could keep it (and x264 cannot
    // bring one that low), and only the smaller size's first pass is made.
    const int64_t plainOther =
        SizeBudget::containerBytes(seconds, frameRate, soundIn) +
        (soundIn ? SizeBudget::soundBytes(preset.audioBitrateStereo, monoIn, seconds) : 0);
    const double presetBitsPerPixel = SizeBudget::bitsPerPixel(
        SizeBudget::pictureBitrate(maxBytes, seconds, plainOther), rungs.front().size, frameRate);
    int64_t plainFile = 0;     // the bytes of the plain conversion, when it was made,
    int64_t plainPicture = 0;  // and of its picture
    if (plainFirst || presetBitsPerPixel >= SizeBudget::minBitsPerPixel / 8) {
        rate.fast = false;
        const bool smallerToo = chosen && choice.smaller && !plainFirst;
        if (smallerToo) {
            job.alsoFirstPass(choice.rung.settings, smallerRate);
            // Once the picture written so far, taken to the whole clip,
            // shows that the preset's size will be kept even with room to
            // spare, the smaller size's statistics will not be needed.
            job.alsoWhile([&](double share, int64_t pictureBytes) {
                if (share < projectedFrom)
                    return true;
                SizeBudget::Choice kept;
                const double projected = projectionMargin * double(pictureBytes) / share;
                return !SizeBudget::keepsSize(rungs.front(), seconds, frameRate, soundIn, monoIn,
                                              maxBytes, int64_t(projected), &kept);
            });
        }
        job.keepForReplay(keptPictureBytes);
        sweep.begin(plainFirst ? 0.85 : 0.45);
        job.run(output.descriptor(), sweep.pass(), cancel, rate);
        ++result.sourceReads;
        plainFile = sizeOnDisk(output);
        plainPicture = job.videoBytes();
        if (plainFile <= maxBytes)
            return result;
        if (!chosen)
            throw DoesNotFit{};
        if (choice.smaller && !SizeBudget::keepsSize(rungs.front(), seconds, frameRate, soundIn,
                                                     monoIn, maxBytes, job.videoBytes(), &choice)) {
            rate.statsFile = smallerRate.statsFile;
            // Where the plain conversion was expected to fit, and did not, or
            // the smaller size's first pass stopped on a projection that
            // missed.
            if (!smallerToo || !job.alsoCompleted())
                statsOnly(choice.rung.settings, 0.4);
        }
    } else {
        rate.statsFile = smallerRate.statsFile;
        statsOnly(choice.rung.settings, 0.45);
    }
    // A second pass encodes the pictures the plain conversion kept at its
    // size, or those the smaller size's first pass kept (beside the plain
    // conversion or on its own), when they were all kept: the source is
    // not read again.
    Transcoder* replayFrom = nullptr;
    bool replayOther = false;  // the pictures of replayFrom's other path
    if (!choice.smaller) {
        if (job.replayable(false))
            replayFrom = &job;
    } else if (rate.statsFile == smallerRate.statsFile) {
        if (smallerJob) {
            if (smallerJob->replayable(false))
                replayFrom = &*smallerJob;
        } else if (job.replayable(true)) {
            replayFrom = &job;
            replayOther = true;
        }
    }
    const bool replay = replayFrom != nullptr;
    if (replayFrom != &job)
        own.reset();
    if (choice.smaller)
        result.reducedTo = choice.rung.size;

    // The second pass, measured on disk and made again while tries are
    // left: at a lower rate when it is over the limit, at a higher one when
    // it fills less than SizeBudget::fullEnough of it. The best file that
    // fits stays in `output`; a try after it goes to the spare, and is
    // copied into `output` when it does better (the spare may lie in
    // another folder, where `output` could not be published).
    std::optional<PendingOutput> other;
    int64_t best = 0;  // the bytes of the file that fits in `output`; 0 when none does
    int64_t pictureBytes = 0;  // of the last try
    // One try at `tryRate`: the bytes of its file, or 0 when x264 refuses
    // the rate as lower than anything it can make at this size. With
    // `soundRate`, the last try's picture again, with the sound at that
    // rate.
    const auto attempt = [&](const VideoPlan::RateControl& tryRate, double share,
                             int64_t soundRate = 0) -> int64_t {
        if (best > 0 && !other)
            other.emplace(spare());
        PendingOutput& target = best > 0 ? *other : output;
        std::optional<Transcoder> reread;
        if (!replay)
            reread.emplace(sourcePath, choice.rung.settings);
        Transcoder& second = replay ? *replayFrom : *reread;
        sweep.begin(share);
        try {
            if (soundRate > 0)
                replayFrom->resound(target.descriptor(), sweep.pass(), cancel, soundRate);
            else if (replay)
                replayFrom->replay(target.descriptor(), sweep.pass(), cancel, tryRate, replayOther,
                                   choice.rung.settings.audioBitrateStereo);
            else
                second.run(target.descriptor(), sweep.pass(), cancel, tryRate);
        } catch (const RateRefused&) {
            return 0;
        }
        if (!replay)
            ++result.sourceReads;
        const int64_t written = sizeOnDisk(target);
        if (written <= maxBytes && written > best) {
            if (&target != &output)
                copyInto(target, output);
            best = written;
        }
        pictureBytes = second.videoBytes();
        return written;
    };
    const auto fullEnough = [&] { return best >= SizeBudget::fullEnough * maxBytes; };

    rate.mode = VideoPlan::RateControl::Mode::secondPass;
    rate.videoBitrate = choice.pictureBitrate;
    std::vector<SizeBudget::Try> tries;
    for (int n = 0; n <= extraTries && !fullEnough(); ++n) {
        const int64_t written = attempt(rate, n == 0 ? 0.8 : n == 1 ? 0.6 : 0.9);
        if (written == 0 || fullEnough())
            break;
        // A picture twice as large as asked, or half, is not a miss the
        // rate can correct.
        const double asked = rate.videoBitrate * seconds / 8;
        if (pictureBytes > 2 * asked || 2 * pictureBytes < asked)
            break;
        // A file a little over the limit, whose sound can spare what it is
        // over by without going under lowSoundStereo, keeps its picture:
        // only the sound is encoded again, a fraction of another try.
        const int64_t soundRate = choice.rung.settings.audioBitrateStereo;
        const int64_t spared = SizeBudget::sparedSoundRate(soundRate, monoIn, seconds, written,
                                                           maxBytes);
        if (replay && spared > 0 && replayFrom->resoundable()) {
            attempt(rate, 0.3, spared);
            if (fullEnough())
                break;
        }
        tries.push_back({rate.videoBitrate, pictureBytes});
        rate.videoBitrate = SizeBudget::correctedBitrate(tries, written, maxBytes);
        if (rate.videoBitrate <= 0)
            break;
    }

    // Where the two passes missed, constant quality is searched for, from
    // the preset's own CRF (measured already when the plain conversion made
    // this picture).
    std::vector<SizeBudget::CrfTry> crfTries;
    VideoPlan::RateControl crf;
    crf.crf = choice.rung.settings.crf;
    if (!choice.smaller && plainPicture > 0) {
        crfTries.push_back({crf.crf, plainPicture});
        crf.crf = SizeBudget::nextCrf(crfTries, plainFile, maxBytes);
    }
    for (int n = 0; n < constantQualityTries && !fullEnough() && crf.crf > 0; ++n) {
        const int64_t written = attempt(crf, 0.5);
        if (written == 0)
            break;
        crfTries.push_back({crf.crf, pictureBytes});
        crf.crf = SizeBudget::nextCrf(crfTries, written, maxBytes);
    }
    if (best == 0)
        throw DoesNotFit{};
    return result;
}

}  // namespace LibAv
