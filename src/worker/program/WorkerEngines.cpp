// The engine calls as jobs for the converter process, and where that
// program is found.
#include "WorkerEngines.h"

#include "EngineJobs.h"
#include "Lang.h"
#include "WorkerClient.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace {

// Adds up the sizes of a job's sources, from which WorkerClient::run derives its time bounds. With
// the default options 60 MiB of input gives 10 minutes plus 60 times 10 seconds, 20 minutes in
// all. A file that is missing counts as 0 and is no error here.
qint64 bytesOf(const QStringList& paths) {
    qint64 total = 0;
    for (const QString& p : paths)
        total += std::max<qint64>(QFileInfo(p).size(), 0);
    return total;
}

bool isExecutable(const QString& file) {
    const QFileInfo info(file);
    return info.isFile() && info.isExecutable();
}

}  // namespace

QString findWorkerProgram() {
    // A path from the environment wins without a check that it can be run; a wrong one shows only
    // when the converter is started.
    const QString fromEnvironment = qEnvironmentVariable("TOVIRA_WORKER");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // applicationDirPath() needs an application object, so without one the folder comes from the
    // kernel's link to the running program.
    const QString here = QCoreApplication::instance()
                             ? QCoreApplication::applicationDirPath()
                             : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString name = QStringLiteral("tovira-worker");
    // Next to the program, from the build tree, then where an installed
    // program's converter lies relative to it.
    for (const QString& candidate :
         {here + u'/' + name, here + QStringLiteral("/../worker/") + name,
          here + QStringLiteral("/" TOVIRA_WORKER_FROM_BIN "/") + name}) {
        if (isExecutable(candidate))
            return QFileInfo(candidate).canonicalFilePath();
    }
    // Returned unchecked, so the result is never empty, even when no converter is found.
    return QStringLiteral(TOVIRA_WORKER_INSTALL_DIR "/") + name;
}

Engines workerEngines(const WorkerOptions& options) {
    // The lambda is copied into each engine call, and the copies share this client, hence one
    // converter and one lock. It lives until the last copy is gone.
    const auto client = std::make_shared<WorkerClient>(options);
    return EngineJobs::asJobs([client](const WorkerProtocol::Job& job, const CancelFlag& cancel,
                                       const ProgressCallback& progress) {
        const WorkerClient::Answer answer = client->run(job, bytesOf(job.inputs), cancel, progress);
        EngineJobs::Result result;
        if (answer.output)
            result.output = QUrl::fromLocalFile(*answer.output);
        result.size = answer.size;
        result.warnings = answer.warnings;
        return result;
    });
}

WorkerOptions thumbnailWorkerOptions() {
    WorkerOptions options;
    options.timeBase = std::chrono::seconds(60);
    options.timePerMiB = std::chrono::milliseconds(500);
    options.cpuBase = 60;
    options.cpuPerMiB = 2;
    // A thumbnail leaves nothing to clean up, and a PDF page cannot be
    // stopped midway: a converter that has not stopped soon is ended, so
    // that closing the window does not wait for it.
    options.cancelGrace = std::chrono::seconds(1);
    // Rows fill in beside a batch with the processor time its conversions
    // leave, and never slow them down.
    options.lowestPriority = true;
    return options;
}

MakeThumbnail workerThumbnails(const WorkerOptions& options) {
    const auto client = std::make_shared<WorkerClient>(options);
    return [client](const QString& path, int pixels, const CancelFlag& cancel) {
        WorkerProtocol::Job job;
        job.op = WorkerProtocol::Op::thumbnail;
        job.inputs = {path};
        job.thumbnailPixels = std::clamp(pixels, 1, WorkerProtocol::maxThumbnailPixels);
        const WorkerClient::Answer answer = client->run(job, bytesOf(job.inputs), cancel, {});
        if (answer.png.isEmpty())
            throw ConvertError(L("Không đọc được ảnh"));
        return answer.png;
    };
}
