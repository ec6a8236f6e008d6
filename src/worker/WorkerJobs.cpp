// The engine calls behind the converter's jobs, and their answers.
#include "WorkerJobs.h"

#include "EngineJobs.h"
#include "Lang.h"
#include "OutputNaming.h"
#include "RealEngines.h"
#ifdef TOVIRA_TEST_HOOKS
#include "TestHooks.h"
#endif
#include "WorkerLimits.h"

#include <QJsonArray>

#include <new>

namespace WorkerJobs {

namespace {

using WorkerProtocol::Job;

// The engines of this build, for every job of the converter's life.
const Engines& engines() {
    // Built on the first job and kept; the language makes this initialisation happen once even if
    // several threads arrive together.
    static const Engines real = realEngines();
    return real;
}

// Completes a copy of the answer with either "memory" or "error", never both.
QJsonObject failure(QJsonObject answer, const QString& text) {
    answer.insert(QStringLiteral("ok"), false);
    // Whatever an engine made of a failed allocation, the cause was the
    // process's memory bound.
    if (WorkerLimits::memoryLimitHit())
        answer.insert(QStringLiteral("memory"), true);
    else
        answer.insert(QStringLiteral("error"), text);
    return answer;
}

}  // namespace

QJsonObject run(const Job& job, const CancelFlag& cancel,
                const std::function<void(double)>& progress) {
    QJsonObject answer{{QStringLiteral("job"), job.id}};
    try {
#ifdef TOVIRA_TEST_HOOKS
        // Runs inside the try block so that what a hook throws becomes an answer just as an
        // engine's exception does.
        TestHooks::runIfAsked(job, cancel);
#endif
        const EngineJobs::Result result = EngineJobs::call(engines(), job, cancel, progress);
        answer.insert(QStringLiteral("ok"), true);
        if (result.output)
            answer.insert(QStringLiteral("output"), result.output->toLocalFile());
        // A negative size means there is none to report; 0 is still sent.
        if (result.size >= 0)
            answer.insert(QStringLiteral("size"), result.size);
        if (!result.warnings.isEmpty())
            answer.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(result.warnings));
        return answer;
    } catch (const ConvertCancelled& stopped) {
        // Does not go through failure(), so a cancelled job is reported as cancelled even if the
        // memory limit was hit.
        answer.insert(QStringLiteral("ok"), false);
        answer.insert(QStringLiteral("cancelled"), true);
        answer.insert(QStringLiteral("error"), stopped.message());
        return answer;
    } catch (const ConvertError& error) {
        return failure(answer, error.message());
    } catch (const std::bad_alloc&) {
        // The exception itself proves that memory ran out, so memoryLimitHit() is not asked. This
        // handler must stay ahead of the one for std::exception, the base class of std::bad_alloc,
        // or the answer could carry an error text instead.
        answer.insert(QStringLiteral("ok"), false);
        answer.insert(QStringLiteral("memory"), true);
        return answer;
    } catch (const std::exception& error) {
        return failure(answer, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        // Catches what does not derive from std::exception, so that the job still gets an answer.
        return failure(answer, L("Không chuyển được file"));
    }
}

}  // namespace WorkerJobs
