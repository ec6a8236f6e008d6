// The video engine's entry: runs one export into a pending output, samples
// its progress on a thread of its own, and turns every way it can end into
// the published file or one ConvertError.
#include "VideoConverter.h"

#include "Lang.h"
#include "LibAv.h"
#include "LimitedExport.h"
#include "SafeOutput.h"
#include "Transcoder.h"
#include "VideoPlan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {

// FFmpeg logs to standard error by default, which would garble the command
// line's progress line; its messages reach the user through our errors
// instead. TOVIRA_FFMPEG_LOG=1 keeps them, for debugging.
void quietLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (qEnvironmentVariableIntValue("TOVIRA_FFMPEG_LOG") == 0)
            av_log_set_level(AV_LOG_QUIET);
    });
}

// Reads the fraction done every 0.3 seconds and reports it, the first time at
// once. Never reports 1.0: only a published file is complete, and that report
// is convert's own.
class ProgressSampler {
public:
    ProgressSampler(const std::function<void(double)>& progress, const LibAv::Sweep& done)
        : progress_(progress), done_(done) {
        if (progress_)
            thread_ = std::thread([this] { loop(); });
    }
    ~ProgressSampler() { stop(); }
    ProgressSampler(const ProgressSampler&) = delete;
    ProgressSampler& operator=(const ProgressSampler&) = delete;

    // Returns once the last report has been made; none follows.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void loop() {
        // The first report is made even when the export is over before the
        // thread gets to run, so every call reports at least once.
        std::unique_lock lock(mutex_);
        do {
            lock.unlock();
            // A pass that begins may read a little low for a moment; the
            // user sees the sweep only go forward.
            reported_ = std::max(reported_, std::min(done_.read(), 0.99));
            try {
                progress_(reported_);
            } catch (...) {
                // A failing observer must not take the export down with it.
            }
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(300), [this] { return stopping_; });
        } while (!stopping_);
    }

    const std::function<void(double)>& progress_;
    const LibAv::Sweep& done_;
    double reported_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

QString failureText(int code) {
    const QString text = LibAv::errorText(code);
    return text.isEmpty() ? L(QStringLiteral("Không chuyển được video")) : text;
}

}  // namespace

namespace VideoConverter {

QUrl convert(const QUrl& source, const QUrl& to, VideoQuality quality,
             const std::function<void(double)>& progress, const CancelFlag* cancel,
             ConvertWarnings* warnings, qint64 maxBytes) {
    quietLibraryLog();
    const VideoPlan::Settings settings = VideoPlan::settingsFor(quality);
    const QByteArray sourcePath = QFile::encodeName(source.toLocalFile());

    std::unique_ptr<LibAv::Transcoder> job;
    try {
        // Opened here also under a limit, so that a source that is no movie
        // fails the same way; the limit's first pass runs it when that
        // pass is at the preset's size.
        job = std::make_unique<LibAv::Transcoder>(sourcePath, settings);
    } catch (const LibAv::Unusable&) {
        throw ConvertError(L(QStringLiteral("Không xử lý được video này")));
    } catch (const LibAv::SoundOnly&) {
        throw ConvertError(L(QStringLiteral("File này chỉ có âm thanh, không có hình")));
    } catch (const LibAv::DolbyVisionOnly&) {
        throw ConvertError(
            L(QStringLiteral("Video Dolby Vision này không có lớp hình tương thích nên "
                             "không chuyển được")));
    } catch (const LibAv::Failure&) {
        throw ConvertError(L(QStringLiteral("Không xử lý được video này")));
    }

    PendingOutput output = PendingOutput::forDestination(to);
    LibAv::Sweep done;
    LibAv::LimitedResult limited;
    bool soundLeftOut = job->soundLeftOut();
    {
        ProgressSampler sampler(progress, done);
        // The sampler stops and the pending file is removed as the error
        // leaves this scope.
        try {
            if (maxBytes > 0) {
                // The spare lies in the temporary folder: in the converter
                // the destination's folder is out of its reach, and its one
                // file there is `output`.
                const QFileInfo target(to.toLocalFile());
                limited = LibAv::exportWithin(
                    sourcePath, job.get(), output,
                    [&] {
                        return PendingOutput(QUrl::fromLocalFile(QDir::tempPath()),
                                             target.completeBaseName(), target.suffix());
                    },
                    settings, maxBytes, done, cancel);
                soundLeftOut = limited.soundLeftOut;
            } else {
                done.begin(1);
                job->run(output.descriptor(), done.pass(), cancel);
            }
        } catch (const LibAv::DoesNotFit&) {
            throw ConvertError(L("Không thể làm video nhỏ hơn %@", formatBytes(maxBytes)));
        } catch (const LibAv::Cancelled&) {
            throw ConvertCancelled();
        } catch (const LibAv::Failure& failure) {
            throw ConvertError(failureText(failure.code));
        } catch (const std::bad_alloc&) {
            throw ConvertError(failureText(AVERROR(ENOMEM)));
        } catch (const LibAv::Unusable&) {
            // The source changed between its openings.
            throw ConvertError(L(QStringLiteral("Không xử lý được video này")));
        } catch (const LibAv::SoundOnly&) {
            throw ConvertError(L(QStringLiteral("Không xử lý được video này")));
        } catch (const LibAv::DolbyVisionOnly&) {
            throw ConvertError(L(QStringLiteral("Không xử lý được video này")));
        }
        sampler.stop();
    }
    // A stop that came after the last packet, while the row still showed
    // the export under way, is a stop too: nothing is published.
    if (cancel && cancel->load())
        throw ConvertCancelled();
    job.reset();  // the source is closed before the result is published
    const QUrl written = output.publish();
    if (soundLeftOut) {
        warn(warnings, L(QStringLiteral(
                           "Không đọc được âm thanh của video gốc nên video mới không có tiếng")));
    }
    if (limited.reducedTo) {
        warn(warnings, L("Video được giảm còn %@ để vừa giới hạn dung lượng",
                         QStringLiteral("%1×%2")
                             .arg(limited.reducedTo->width)
                             .arg(limited.reducedTo->height)));
    }
    if (progress)
        progress(1.0);
    return written;
}

}  // namespace VideoConverter
