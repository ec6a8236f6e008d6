// The engine calls behind the converter's jobs, and their answers.
#include "WorkerJobs.h"

#include "ImageConverter.h"
#include "Lang.h"
#include "OutputNaming.h"
#include "PDFTools.h"
#ifdef TOVIRA_TEST_HOOKS
#include "TestHooks.h"
#endif
#include "VideoConverter.h"
#include "WorkerLimits.h"

#include <QList>
#include <QUrl>

#include <new>

namespace WorkerJobs {

namespace {

using WorkerProtocol::Job;
using WorkerProtocol::Op;

QUrl local(const QString& path) {
    return QUrl::fromLocalFile(path);
}

// The output, and the new size for a compress; no output when a compressed
// PDF was not smaller.
struct Result {
    std::optional<QUrl> output;
    qint64 size = -1;
};

Result call(const Job& job, const CancelFlag& cancel, const std::function<void(double)>& progress) {
    const QUrl source = local(job.inputs.first());
    const QUrl to = local(job.to);
    switch (job.op) {
        case Op::image:
            return {ImageConverter::convert(source, to, job.format, job.quality, job.maxPixel,
                                            job.stripMetadata, &cancel)};
        case Op::merge: {
            QList<QUrl> inputs;
            for (const QString& input : job.inputs)
                inputs << local(input);
            return {PDFTools::merge(inputs, to, &cancel)};
        }
        case Op::split:
            return {PDFTools::split(source, to, &cancel)};
        case Op::compress: {
            const std::optional<PDFTools::Compressed> compressed =
                PDFTools::compress(source, to, &cancel);
            if (!compressed)
                return {};
            return {compressed->output, compressed->size};
        }
        case Op::video:
            return {VideoConverter::convert(source, to, job.videoQuality, progress, &cancel)};
    }
    return {};
}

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
        TestHooks::runIfAsked(job, cancel);
#endif
        const Result result = call(job, cancel, progress);
        answer.insert(QStringLiteral("ok"), true);
        if (result.output)
            answer.insert(QStringLiteral("output"), result.output->toLocalFile());
        if (result.size >= 0)
            answer.insert(QStringLiteral("size"), result.size);
        return answer;
    } catch (const ConvertCancelled& stopped) {
        answer.insert(QStringLiteral("ok"), false);
        answer.insert(QStringLiteral("cancelled"), true);
        answer.insert(QStringLiteral("error"), stopped.message());
        return answer;
    } catch (const ConvertError& error) {
        return failure(answer, error.message());
    } catch (const std::bad_alloc&) {
        answer.insert(QStringLiteral("ok"), false);
        answer.insert(QStringLiteral("memory"), true);
        return answer;
    } catch (const std::exception& error) {
        return failure(answer, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        return failure(answer, L("Không chuyển được file"));
    }
}

}  // namespace WorkerJobs
