// The engine calls as jobs for the converter process, and where that
// program is found.
#include "WorkerEngines.h"

#include "WorkerClient.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <memory>

namespace {

using WorkerProtocol::Job;
using WorkerProtocol::Op;

QString path(const QUrl& url) {
    return url.toLocalFile();
}

// Adds up the sizes of the sources for WorkerClient::run. A file that does not exist has size 0 in
// Qt and so adds nothing, and the clamp keeps a negative size from lowering the sum.
qint64 bytesOf(const QStringList& paths) {
    qint64 total = 0;
    for (const QString& p : paths)
        total += std::max<qint64>(QFileInfo(p).size(), 0);
    return total;
}

// Fills only what every operation needs. The image and video fields keep Job's defaults, which
// does no harm for other operations because toJson sends those fields only for their own one.
Job makeJob(Op op, QStringList inputs, const QUrl& to) {
    Job job;
    job.op = op;
    job.inputs = std::move(inputs);
    job.to = path(to);
    return job;
}

// An answer without an output becomes an empty URL here. compressPDF therefore tests the output
// itself before calling this, since there a missing output has a meaning of its own.
QUrl outputOf(const WorkerClient::Answer& answer) {
    return QUrl::fromLocalFile(answer.output.value_or(QString()));
}

// The isFile test matters because folders usually carry the execute bit too.
bool isExecutable(const QString& file) {
    const QFileInfo info(file);
    return info.isFile() && info.isExecutable();
}

}  // namespace

QString findWorkerProgram() {
    // A path set in the environment wins over the whole search and is returned as it is, without
    // the isExecutable test.
    const QString fromEnvironment = qEnvironmentVariable("TOVIRA_WORKER");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // applicationDirPath() needs an application object. Without one, the folder comes from
    // resolving Linux's link to the running executable.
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
    // The last resort is returned untested, so the caller gets a path even when no converter was
    // found.
    return QStringLiteral(TOVIRA_WORKER_INSTALL_DIR "/") + name;
}

// The callbacks share one WorkerClient, which lives until the last copy of any of them is gone.
Engines workerEngines(const WorkerOptions& options) {
    const auto client = std::make_shared<WorkerClient>(options);
    Engines engines;
    engines.convertImage = [client](const ImageJob& image, const CancelFlag& cancel) {
        Job job = makeJob(Op::image, {path(image.source)}, image.destination);
        job.format = image.format;
        job.quality = image.quality;
        job.maxPixel = image.maxPixel;
        job.stripMetadata = image.stripMetadata;
        return outputOf(client->run(job, bytesOf(job.inputs), cancel, {}));
    };
    engines.mergePDF = [client](const QList<QUrl>& inputs, const QUrl& to,
                                const CancelFlag& cancel) {
        QStringList paths;
        for (const QUrl& input : inputs)
            paths << path(input);
        const Job job = makeJob(Op::merge, paths, to);
        return outputOf(client->run(job, bytesOf(paths), cancel, {}));
    };
    engines.splitPDF = [client](const QUrl& source, const QUrl& into, const CancelFlag& cancel) {
        const Job job = makeJob(Op::split, {path(source)}, into);
        return outputOf(client->run(job, bytesOf(job.inputs), cancel, {}));
    };
    engines.compressPDF = [client](const QUrl& source, const QUrl& to,
                                   const CancelFlag& cancel) -> std::optional<CompressedPDF> {
        const Job job = makeJob(Op::compress, {path(source)}, to);
        const WorkerClient::Answer answer = client->run(job, bytesOf(job.inputs), cancel, {});
        // No output means the result was not smaller than the source, which is passed on as
        // nothing rather than as an error.
        if (!answer.output)
            return std::nullopt;
        return CompressedPDF{outputOf(answer), answer.size};
    };
    engines.convertVideo = [client](const QUrl& source, const QUrl& to, VideoQuality quality,
                                    const ProgressCallback& progress, const CancelFlag& cancel) {
        Job job = makeJob(Op::video, {path(source)}, to);
        job.videoQuality = quality;
        return outputOf(client->run(job, bytesOf(job.inputs), cancel, progress));
    };
    return engines;
}
