// Engine calls to jobs and back.
#include "EngineJobs.h"

namespace EngineJobs {

namespace {

using WorkerProtocol::Job;
using WorkerProtocol::Op;

// Fills in what the five operations have in common. The job's number, language and CPU bound stay
// at their defaults here, as WorkerClient::run sets them. A URL that is not a local file becomes
// an empty path.
Job makeJob(Op op, const QList<QUrl>& inputs, const QUrl& to) {
    Job job;
    job.op = op;
    for (const QUrl& input : inputs)
        job.inputs << input.toLocalFile();
    job.to = to.toLocalFile();
    return job;
}

QUrl local(const QString& path) {
    return QUrl::fromLocalFile(path);
}

// For the calls that return a Converted, which are expected to have an output; a result without
// one becomes an empty URL instead of throwing on access.
Converted converted(const Result& result) {
    return Converted(result.output.value_or(QUrl()), result.warnings);
}

// A Converted carries no size, so -1 stands for "not reported"; only a compress fills it in.
Result resultOf(const Converted& converted) {
    return {converted.output, -1, converted.warnings};
}

}  // namespace

// Each lambda keeps its own copy of `run`, so the set stays usable after this function returns.
// Only the video call hands on a progress callback; the others pass an empty one.
Engines asJobs(Runner run) {
    Engines engines;
    engines.convertImage = [run](const ImageJob& image, const CancelFlag& cancel) {
        Job job = makeJob(Op::image, {image.source}, image.destination);
        job.image = image.options;
        return converted(run(job, cancel, {}));
    };
    engines.mergePDF = [run](const QList<QUrl>& inputs, const QUrl& to, qint64 maxBytes,
                             const CancelFlag& cancel) {
        // The limit goes into the job's own maxBytes, whereas an image's limit travels inside its
        // options.
        Job job = makeJob(Op::merge, inputs, to);
        job.maxBytes = maxBytes;
        return converted(run(job, cancel, {}));
    };
    engines.splitPDF = [run](const QUrl& source, const QUrl& into, const CancelFlag& cancel) {
        return converted(run(makeJob(Op::split, {source}, into), cancel, {}));
    };
    engines.compressPDF = [run](const QUrl& source, const QUrl& to, qint64 maxBytes,
                                const CancelFlag& cancel) -> std::optional<CompressedPDF> {
        Job job = makeJob(Op::compress, {source}, to);
        job.maxBytes = maxBytes;
        const Result result = run(job, cancel, {});
        // No output is an ordinary answer here, not a failure: the compressed PDF was not smaller.
        // Failures arrive as exceptions from `run`.
        if (!result.output)
            return std::nullopt;
        return CompressedPDF{*result.output, result.size, result.warnings};
    };
    engines.convertVideo = [run](const QUrl& source, const QUrl& to, VideoQuality quality,
                                 qint64 maxBytes, const ProgressCallback& progress,
                                 const CancelFlag& cancel) {
        Job job = makeJob(Op::video, {source}, to);
        job.videoQuality = quality;
        job.maxBytes = maxBytes;
        return converted(run(job, cancel, progress));
    };
    return engines;
}

Result call(const Engines& engines, const Job& job, const CancelFlag& cancel,
            const ProgressCallback& progress) {
    const QUrl source = local(job.inputs.value(0));
    const QUrl to = local(job.to);
    switch (job.op) {
        case Op::image: {
            return resultOf(engines.convertImage({source, to, job.image}, cancel));
        }
        case Op::merge: {
            QList<QUrl> inputs;
            for (const QString& input : job.inputs)
                inputs << local(input);
            return resultOf(engines.mergePDF(inputs, to, job.maxBytes, cancel));
        }
        case Op::split:
            return resultOf(engines.splitPDF(source, to, cancel));
        case Op::compress: {
            const std::optional<CompressedPDF> compressed =
                engines.compressPDF(source, to, job.maxBytes, cancel);
            if (!compressed)
                return {};
            return {compressed->output, compressed->size, compressed->warnings};
        }
        case Op::video:
            return resultOf(
                engines.convertVideo(source, to, job.videoQuality, job.maxBytes, progress, cancel));
        case Op::thumbnail:
            break;  // no engine call of the batch: the converter answers it itself
    }
    return {};
}

}  // namespace EngineJobs
