// The passes of an export that must fit a size limit.
#include "LimitedExport.h"

#include "SizeBudget.h"
#include "Transcoder.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

namespace LibAv {

namespace {

// Tries after the first two-pass encode, each at a rate lowered by how far
// the one before went over.
constexpr int extraTries = 2;

int64_t sizeOnDisk(const QByteArray& path) {
    return QFileInfo(QString::fromLocal8Bit(path)).size();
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

LimitedResult exportWithin(const QByteArray& sourcePath, const QByteArray& outputPath,
                           const VideoPlan::Settings& preset, int64_t maxBytes, Sweep& sweep,
                           const CancelFlag* cancel) {
    auto job = std::make_unique<Transcoder>(sourcePath, preset);
    LimitedResult result;
    result.soundLeftOut = job->soundLeftOut();

    // A limit the plain conversion surely meets changes nothing: the file
    // is the one made without a limit, kept if it does fit.
    const bool plainFirst = plainSurelyFits(*job, preset, maxBytes);
    if (plainFirst || job->duration() <= 0) {
        // Most of the sweep: it is rarely followed by more passes.
        sweep.begin(0.85);
        job->run(outputPath, sweep.pass(), cancel);
        if (sizeOnDisk(outputPath) <= maxBytes)
            return result;
        // Without a duration there is no rate to aim at.
        if (job->duration() <= 0)
            throw DoesNotFit{};
    }

    // The size and sound rate whose picture rate suits them.
    const double seconds = job->duration();
    const double frameRate = job->frameRate() > 0 ? job->frameRate() : 30;
    const std::vector<SizeBudget::Rung> rungs =
        SizeBudget::rungs(preset, job->outputSize(), job->shownSize());
    const bool soundIn = job->hasSound();
    const bool monoIn = job->monoSound();
    SizeBudget::Choice choice;
    if (!SizeBudget::choose(rungs, seconds, frameRate, soundIn, monoIn, maxBytes, &choice))
        throw DoesNotFit{};
    job.reset();

    // x264's statistics live in a private temporary folder of their own.
    QTemporaryDir statsFolder;
    if (!statsFolder.isValid())
        throw Failure{AVERROR(EIO)};
    VideoPlan::RateControl rate{VideoPlan::RateControl::Mode::firstPass, choice.pictureBitrate,
                                QFile::encodeName(statsFolder.filePath(QStringLiteral("x264")))};
    // A first pass at `settings`; returns the bytes of its picture. The
    // encoder writes its statistics out as it closes, at the end of the
    // call, before a second pass reads them.
    const auto firstPass = [&](const VideoPlan::Settings& settings, double share) {
        Transcoder first(sourcePath, settings);
        sweep.begin(share);
        first.run({}, sweep.pass(), cancel, rate);
        return first.videoBytes();
    };

    // The first pass runs at the preset's CRF, a little coarser, so at the
    // preset's size it foretells the plain conversion: when its picture and
    // the plain conversion's sound and index take at most 92 % of the
    // limit, the plain conversion is made (and kept if it fits), rather
    // than a file at the limit's rate, which x264 may not even reach on an
    // easy clip, or a smaller picture. The same pass tells an easy picture,
    // which keeps its size (SizeBudget::keepsSize). Where the limit leaves
    // less than an eighth of minBitsPerPixel at the preset's size, only a
    // still picture could keep it, and that pass is not made.
    const int64_t plainOther =
        SizeBudget::containerBytes(seconds, frameRate, soundIn) +
        (soundIn ? SizeBudget::soundBytes(preset.audioBitrateStereo, monoIn, seconds) : 0);
    const double presetBitsPerPixel = SizeBudget::bitsPerPixel(
        SizeBudget::pictureBitrate(maxBytes, seconds, plainOther), rungs.front().size, frameRate);
    if (!plainFirst && presetBitsPerPixel >= SizeBudget::minBitsPerPixel / 8) {
        const int64_t crfBytes = firstPass(preset, choice.smaller ? 0.3 : 0.45);
        if (crfBytes + plainOther <= 0.92 * maxBytes) {
            Transcoder plain(sourcePath, preset);
            sweep.begin(0.8);
            plain.run(outputPath, sweep.pass(), cancel);
            if (sizeOnDisk(outputPath) <= maxBytes)
                return result;
        }
        // The statistics of this pass serve the second when the size stays.
        if (choice.smaller && !SizeBudget::keepsSize(rungs.front(), seconds, frameRate, soundIn,
                                                     monoIn, maxBytes, crfBytes, &choice))
            firstPass(choice.rung.settings, 0.4);
        rate.videoBitrate = choice.pictureBitrate;
    } else {
        firstPass(choice.rung.settings, 0.45);
    }
    if (choice.smaller)
        result.reducedTo = choice.rung.size;

    rate.mode = VideoPlan::RateControl::Mode::secondPass;
    std::vector<SizeBudget::Try> tries;
    for (int attempt = 0; attempt <= extraTries; ++attempt) {
        Transcoder second(sourcePath, choice.rung.settings);
        sweep.begin(attempt == 0 ? 0.8 : attempt == 1 ? 0.6 : 0.9);
        second.run(outputPath, sweep.pass(), cancel, rate);
        const int64_t written = sizeOnDisk(outputPath);
        if (written <= maxBytes)
            return result;
        tries.push_back({rate.videoBitrate, second.videoBytes()});
        rate.videoBitrate = SizeBudget::loweredBitrate(tries, written, maxBytes);
        if (rate.videoBitrate <= 0)
            break;
    }
    throw DoesNotFit{};
}

}  // namespace LibAv
