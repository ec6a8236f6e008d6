// Encoding of jobs and the line transport shared by both ends.
#include "WorkerProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

namespace WorkerProtocol {

namespace {

// Far above any real message; a longer line means the stream is broken.
constexpr qsizetype maxLineLength = 1 << 20;

// The keys are shared by toJson and jobFromJson, so a renamed key changes in both directions at
// once.
const QString kJob = QStringLiteral("job");
const QString kOp = QStringLiteral("op");
const QString kLang = QStringLiteral("lang");
const QString kCpu = QStringLiteral("cpu");
const QString kInputs = QStringLiteral("inputs");
const QString kTo = QStringLiteral("to");
const QString kFormat = QStringLiteral("format");
const QString kQuality = QStringLiteral("quality");
const QString kMaxPixel = QStringLiteral("maxPixel");
const QString kStrip = QStringLiteral("strip");
const QString kVideoQuality = QStringLiteral("videoQuality");

}  // namespace

QString name(Op op) {
    switch (op) {
        case Op::image:
            return QStringLiteral("image");
        case Op::merge:
            return QStringLiteral("merge");
        case Op::split:
            return QStringLiteral("split");
        case Op::compress:
            return QStringLiteral("compress");
        case Op::video:
            return QStringLiteral("video");
    }
    return {};
}

// Compares against name(), so the two directions cannot disagree. A new operation must be added to
// this list as well, or its jobs will not decode.
std::optional<Op> opFromName(const QString& text) {
    for (Op op : {Op::image, Op::merge, Op::split, Op::compress, Op::video}) {
        if (name(op) == text)
            return op;
    }
    return std::nullopt;
}

QJsonObject toJson(const Job& job) {
    QJsonObject object{{kJob, job.id},
                       {kOp, name(job.op)},
                       {kLang, job.lang},
                       {kCpu, job.cpuSeconds},
                       {kInputs, QJsonArray::fromStringList(job.inputs)},
                       {kTo, job.to}};
    if (job.op == Op::image) {
        object.insert(kFormat, rawValue(job.format));
        object.insert(kQuality, job.quality);
        // Left out when unset, so that the reader's contains() test gives back an unset value.
        if (job.maxPixel)
            object.insert(kMaxPixel, *job.maxPixel);
        object.insert(kStrip, job.stripMetadata);
    }
    if (job.op == Op::video)
        object.insert(kVideoQuality, rawValue(job.videoQuality));
    return object;
}

std::optional<Job> jobFromJson(const QJsonObject& object) {
    Job job;
    // A missing or non-text "op" reads as an empty string, which matches no operation and is
    // refused below.
    const std::optional<Op> op = opFromName(object.value(kOp).toString());
    const QJsonArray inputs = object.value(kInputs).toArray();
    if (!op || !object.value(kJob).isDouble() || !object.value(kTo).isString() ||
        inputs.isEmpty()) {
        return std::nullopt;
    }
    job.id = object.value(kJob).toInteger();
    job.op = *op;
    job.lang = object.value(kLang).toString();
    job.cpuSeconds = object.value(kCpu).toInteger();
    // One source that is not text refuses the whole job; skipping it would let a merge go on with
    // fewer files than were asked for.
    for (const QJsonValue& input : inputs) {
        if (!input.isString())
            return std::nullopt;
        job.inputs << input.toString();
    }
    job.to = object.value(kTo).toString();
    if (job.op == Op::image) {
        const auto format = fromRawValue<ImageFormat>(object.value(kFormat).toString());
        if (!format)
            return std::nullopt;
        job.format = *format;
        // A missing quality keeps the default of 0.85, and a missing "strip" below reads as true,
        // so metadata is kept only on an explicit false.
        job.quality = object.value(kQuality).toDouble(job.quality);
        if (object.contains(kMaxPixel))
            job.maxPixel = object.value(kMaxPixel).toInteger();
        job.stripMetadata = object.value(kStrip).toBool(true);
    }
    if (job.op == Op::video) {
        const auto quality = fromRawValue<VideoQuality>(object.value(kVideoQuality).toString());
        if (!quality)
            return std::nullopt;
        job.videoQuality = *quality;
    }
    return job;
}

// Serves lines from buffer_ before touching the socket, since one chunk may hold several. After
// {"cancel":8}, a newline and the start of another object arrive together, the newline is at index
// 12: 13 bytes are removed, the cancel is returned and the rest waits for the next call.
LineChannel::Read LineChannel::read(int timeoutMs, QJsonObject* message) {
    for (;;) {
        const qsizetype end = buffer_.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = buffer_.left(end);
            buffer_.remove(0, end + 1);
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject())
                return Read::closed;
            *message = document.object();
            return Read::line;
        }
        // Reached only while the buffer holds no newline, so it bounds an unfinished line to about
        // 1 MiB and keeps a peer that never ends its line from filling memory.
        if (buffer_.size() > maxLineLength)
            return Read::closed;

        pollfd pfd{fd_, POLLIN, 0};
        // The timeout applies to each wait and starts anew after a partial line or an
        // interruption, so a call can last longer than timeoutMs. With 0 it takes only what has
        // already arrived.
        const int ready = ::poll(&pfd, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;  // the caller's deadline is checked by the caller
        if (ready < 0)
            return Read::closed;
        if (ready == 0)
            return Read::timeout;

        char chunk[16384];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero is the end of the stream; a last line without its newline is dropped.
        if (n <= 0)
            return Read::closed;
        buffer_.append(chunk, n);
    }
}

bool LineChannel::write(const QJsonObject& message) {
    // Compact JSON escapes newlines inside strings, so the one added here is the only one and
    // marks the end of the message.
    const QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
    const char* data = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        // send() may take only part of the line. If 600 of 1000 bytes go out, the next round
        // starts at byte 600 with 400 left.
        const ssize_t n = ::send(fd_, data, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

}  // namespace WorkerProtocol
