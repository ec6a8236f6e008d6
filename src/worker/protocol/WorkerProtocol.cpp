// Encoding of jobs and the line transport shared by both ends.
#include "WorkerProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace WorkerProtocol {

namespace {

// Far above any real message; a longer line means the stream is broken.
constexpr qsizetype maxLineLength = 1 << 20;

const QString kJob = QStringLiteral("job");
const QString kOp = QStringLiteral("op");
const QString kLang = QStringLiteral("lang");
const QString kInputs = QStringLiteral("inputs");
const QString kTo = QStringLiteral("to");
const QString kFormat = QStringLiteral("format");
const QString kQuality = QStringLiteral("quality");
const QString kMaxPixel = QStringLiteral("maxPixel");
const QString kStrip = QStringLiteral("strip");
const QString kVideoQuality = QStringLiteral("videoQuality");
const QString kMaxBytes = QStringLiteral("maxBytes");
const QString kOutput = QStringLiteral("output");
const QString kFolder = QStringLiteral("folder");
const QString kFds = QStringLiteral("fds");
const QString kPixels = QStringLiteral("pixels");
const QString kOutputFile = QStringLiteral("outputFile");

// The most descriptors one message carries (the kernel's SCM_MAX_FD is 253).
constexpr size_t fdsPerMessage = 250;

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
        case Op::thumbnail:
            return QStringLiteral("thumbnail");
    }
    return {};
}

bool writesThroughDescriptor(Op op) {
    return op != Op::thumbnail;
}

std::optional<Op> opFromName(const QString& text) {
    for (Op op : {Op::image, Op::merge, Op::split, Op::compress, Op::video, Op::thumbnail}) {
        if (name(op) == text)
            return op;
    }
    return std::nullopt;
}

// Works on the raw line, so descriptors can be taken even when the job is refused. A missing or
// non-numeric count gives 0, -3 gives 0 and 5000000 gives 1048576.
qsizetype descriptorCount(const QJsonObject& line) {
    return qsizetype(std::clamp<qint64>(line.value(kFds).toInteger(0), 0, 1 << 20));
}

QJsonObject toJson(const OutputFile& file) {
    return {{kJob, file.job}, {kOutputFile, file.name}, {kFds, file.made ? 1 : 0}};
}

std::optional<OutputFile> outputFileFromJson(const QJsonObject& object) {
    if (!object.value(kOutputFile).isString() || !object.value(kJob).isDouble() ||
        object.contains(kOp)) {
        return std::nullopt;
    }
    return OutputFile{object.value(kJob).toInteger(), object.value(kOutputFile).toString(),
                      object.value(kFds).toInteger(0) == 1};
}

QJsonObject toJson(const Job& job) {
    QJsonObject object{{kJob, job.id},
                       {kOp, name(job.op)},
                       {kLang, job.lang},
                       {kInputs, QJsonArray::fromStringList(job.inputs)},
                       {kTo, job.to},
                       {kOutput, job.outputPassed},
                       {kFds, descriptorCount(job)}};
    if (job.op == Op::image) {
        object.insert(kFormat, rawValue(job.image.format));
        object.insert(kQuality, job.image.quality);
        if (job.image.maxPixel)
            object.insert(kMaxPixel, *job.image.maxPixel);
        object.insert(kStrip, job.image.stripMetadata);
    }
    if (job.op == Op::video)
        object.insert(kVideoQuality, rawValue(job.videoQuality));
    if (job.op == Op::thumbnail)
        object.insert(kPixels, job.thumbnailPixels);
    const qint64 maxBytes = job.op == Op::image ? job.image.maxBytes : job.maxBytes;
    if (maxBytes > 0)
        object.insert(kMaxBytes, maxBytes);
    return object;
}

std::optional<Job> jobFromJson(const QJsonObject& object) {
    Job job;
    const std::optional<Op> op = opFromName(object.value(kOp).toString());
    const QJsonArray inputs = object.value(kInputs).toArray();
    if (!op || !object.value(kJob).isDouble() || !object.value(kTo).isString() ||
        inputs.isEmpty()) {
        return std::nullopt;
    }
    job.id = object.value(kJob).toInteger();
    job.op = *op;
    job.lang = object.value(kLang).toString();
    for (const QJsonValue& input : inputs) {
        if (!input.isString())
            return std::nullopt;
        job.inputs << input.toString();
    }
    job.to = object.value(kTo).toString();
    job.outputPassed = object.value(kOutput).toBool(false);
    if (object.value(kFolder).toBool(false) ||
        object.value(kFds).toInteger(-1) != descriptorCount(job))
        return std::nullopt;
    if (job.op == Op::image) {
        const auto format = fromRawValue<ImageFormat>(object.value(kFormat).toString());
        if (!format)
            return std::nullopt;
        job.image.format = *format;
        job.image.quality = object.value(kQuality).toDouble(job.image.quality);
        if (object.contains(kMaxPixel))
            job.image.maxPixel = object.value(kMaxPixel).toInteger();
        job.image.stripMetadata = object.value(kStrip).toBool(job.image.stripMetadata);
    }
    if (job.op == Op::video) {
        const auto quality = fromRawValue<VideoQuality>(object.value(kVideoQuality).toString());
        if (!quality)
            return std::nullopt;
        job.videoQuality = *quality;
    }
    if (job.op == Op::thumbnail) {
        const qint64 pixels = object.value(kPixels).toInteger(0);
        if (pixels < 1 || pixels > maxThumbnailPixels || job.outputPassed)
            return std::nullopt;
        job.thumbnailPixels = int(pixels);
    }
    const qint64 maxBytes = std::max<qint64>(object.value(kMaxBytes).toInteger(0), 0);
    if (job.op == Op::image)
        job.image.maxBytes = maxBytes;
    else
        job.maxBytes = maxBytes;
    return job;
}

LineChannel::Read LineChannel::read(int timeoutMs, QJsonObject* message) {
    for (;;) {
        // The buffer is searched before the socket is polled, because one receive can bring
        // several lines. Polling first could wait for bytes that have already arrived.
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
        // Reached only when no whole line is buffered, so this bounds how much an unfinished line
        // can pile up.
        if (buffer_.size() > maxLineLength)
            return Read::closed;

        pollfd pfd{fd_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;  // the caller's deadline is checked by the caller
        if (ready < 0)
            return Read::closed;
        // A partial line stays in buffer_, and the next call carries on from it.
        if (ready == 0)
            return Read::timeout;

        char chunk[16384];
        iovec data{chunk, sizeof chunk};
        // Room for one full batch as write() sends it. On a Unix stream socket a receive does not
        // run past a message's descriptors into the next batch, so one batch at a time is enough.
        alignas(cmsghdr) char control[CMSG_SPACE(fdsPerMessage * sizeof(int))];
        msghdr header{};
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        // The flag sets close-on-exec as the descriptors arrive, so no program started by another
        // thread in between can inherit them.
        const ssize_t n = ::recvmsg(fd_, &header, MSG_CMSG_CLOEXEC);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); n > 0 && c != nullptr;
             c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            // cmsg_len counts the header as well as the data. Where the header takes 16 bytes, a
            // length of 24 leaves 8 bytes, which is two descriptors of 4 bytes.
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                // Stored before the checks below, so that the destructor closes these descriptors
                // even when the message is refused.
                received_.push_back(fd);
            }
        }
        // Descriptors cut off would be given to the wrong job.
        if (n <= 0 || (header.msg_flags & MSG_CTRUNC) != 0)
            return Read::closed;
        buffer_.append(chunk, n);
    }
}

bool LineChannel::write(const QJsonObject& message, const std::vector<int>& fds) {
    // Compact JSON has no line breaks of its own and escapes those inside strings, so the newline
    // added here is the only one and marks the end.
    const QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
    const char* data = line.constData();
    qsizetype left = line.size();
    // Each batch of descriptors rides on one byte of the line (a line
    // carries a path per source, so it is long enough), the rest follows.
    for (size_t first = 0; first < fds.size(); first += fdsPerMessage) {
        // 600 descriptors go out as 250, 250 and 100, using up the first three bytes of the line.
        const size_t count = std::min(fds.size() - first, fdsPerMessage);
        // Keeps at least one byte for the loop below, so the closing newline never goes out with a
        // batch and the descriptors arrive before the line is complete.
        if (left < 2)
            return false;
        iovec byte{const_cast<char*>(data), 1};
        alignas(cmsghdr) char control[CMSG_SPACE(fdsPerMessage * sizeof(int))] = {};
        msghdr header{};
        header.msg_iov = &byte;
        header.msg_iovlen = 1;
        header.msg_control = control;
        // The buffer length includes the padding after the data, while cmsg_len below leaves it
        // out; the receiver counts descriptors from cmsg_len, so padding there would be read as
        // extra ones.
        header.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(count * sizeof(int));
        std::memcpy(CMSG_DATA(c), fds.data() + first, count * sizeof(int));
        ssize_t n;
        do {
            n = ::sendmsg(fd_, &header, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n != 1)
            return false;
        ++data;
        --left;
    }
    while (left > 0) {
        // A stream socket may accept only part of the data, so the loop moves on by what was taken
        // until nothing is left.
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

// Hands the oldest descriptors to the caller, who must close them from then on. When fewer have
// arrived than asked for, the result is shorter, so its size has to be compared with the count.
std::vector<int> LineChannel::takeDescriptors(qsizetype count) {
    std::vector<int> taken;
    while (count-- > 0 && !received_.empty()) {
        taken.push_back(received_.front());
        received_.pop_front();
    }
    return taken;
}

// fd_ is not closed here, as the channel only borrows it; in the program WorkerProcess closes it.
LineChannel::~LineChannel() {
    for (const int fd : received_)
        ::close(fd);
}

}  // namespace WorkerProtocol
