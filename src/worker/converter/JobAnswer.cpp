// The engine calls behind the converter's jobs, and their answers.
#include "JobAnswer.h"

#include "EngineJobs.h"
#include "ImageLoaders.h"
#include "Lang.h"
#include "OutputDescriptors.h"
#include "OutputNaming.h"
#include "RealEngines.h"
#include "ThumbnailMaker.h"
#ifdef TOVIRA_TEST_HOOKS
#include "TestHooks.h"
#endif
#include "WorkerLimits.h"

#include <new>
#include <optional>

namespace JobAnswer {

namespace {

using WorkerProtocol::Job;

// The engines of this build, for every job of the converter's life.
const Engines& engines() {
    static const Engines real = realEngines();
    return real;
}

WorkerProtocol::Failed failure(qint64 job, const QString& text) {
    // Whatever an engine made of a failed allocation, the cause was the
    // process's memory bound.
    if (WorkerLimits::memoryLimitHit())
        return {job, std::nullopt, false, true};
    return {job, text};
}

// The PNG of a thumbnail job, handed back in the answer: the job was given
// no folder to write in.
WorkerProtocol::Done thumbnail(const Job& job, const CancelFlag& cancel) {
    const QUrl source = QUrl::fromLocalFile(job.inputs.value(0));
    const FileKind kind = fileKindFor(source);
    std::optional<ImageLoaders::PdfPages> pdfPages;
    if (kind == FileKind::pdf)
        pdfPages.emplace();
    WorkerProtocol::Done done{job.id};
    done.png = ThumbnailMaker::makePng(source, kind, job.thumbnailPixels, &cancel);
    return done;
}

}  // namespace

WorkerProtocol::Reply run(const Job& job, const CancelFlag& cancel,
                          const std::function<void(double)>& progress) {
    try {
#ifdef TOVIRA_TEST_HOOKS
        if (TestHooks::claimsDoneUnwritten(job))
            return WorkerProtocol::Done{job.id, job.to};
        TestHooks::runIfAsked(job, cancel);
#endif
        if (job.op == WorkerProtocol::Op::thumbnail)
            return thumbnail(job, cancel);
        const EngineJobs::Result result = EngineJobs::call(engines(), job, cancel, progress);
        WorkerProtocol::Done done{job.id, std::nullopt, std::nullopt, result.warnings};
        if (result.output)
            done.output = result.output->toLocalFile();
        if (result.size >= 0)
            done.size = result.size;
        return done;
    } catch (const ConvertCancelled& stopped) {
        return WorkerProtocol::Failed{job.id, stopped.message(), true};
    } catch (const ConvertError& error) {
        WorkerProtocol::Reply reply = failure(job.id, error.message());
        // A split that kept the pages it could write says so in its text.
        const QString kept = OutputDescriptors::published();
        auto* failed = std::get_if<WorkerProtocol::Failed>(&reply);
        if (failed && !failed->memory && !kept.isEmpty())
            failed->kept = kept;
        return reply;
    } catch (const std::bad_alloc&) {
        return WorkerProtocol::Failed{job.id, std::nullopt, false, true};
    } catch (const std::exception& error) {
        return failure(job.id, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        return failure(job.id, L("Không chuyển được file"));
    }
}

}  // namespace JobAnswer
