// The converter's lines, written and read with the keys of the protocol.
#include "WorkerReply.h"

#include <QJsonArray>

#include <cmath>

namespace WorkerProtocol {

namespace {

const QString kReady = QStringLiteral("ready");
const QString kPid = QStringLiteral("pid");
const QString kTmp = QStringLiteral("tmp");
const QString kLandlock = QStringLiteral("landlock");
const QString kJob = QStringLiteral("job");
const QString kProgress = QStringLiteral("progress");
const QString kTemp = QStringLiteral("temp");
const QString kCreated = QStringLiteral("created");
const QString kNeedOutput = QStringLiteral("needOutput");
const QString kOk = QStringLiteral("ok");
const QString kOutput = QStringLiteral("output");
const QString kSize = QStringLiteral("size");
const QString kWarnings = QStringLiteral("warnings");
const QString kError = QStringLiteral("error");
const QString kKept = QStringLiteral("kept");
const QString kCancelled = QStringLiteral("cancelled");
const QString kMemory = QStringLiteral("memory");
const QString kPng = QStringLiteral("png");

// Gathers the call operators of several lambdas in one object, so that std::visit picks among them
// by overload resolution.
template <class... Kinds>
struct Overloaded : Kinds... {
    using Kinds::operator()...;
};

QJsonObject lineOf(const Ready& ready) {
    return {{kReady, ready.version},
            {kPid, ready.pid},
            {kTmp, ready.tempDir},
            {kLandlock, ready.landlockAbi}};
}

QJsonObject lineOf(const Progress& progress) {
    return {{kJob, progress.job}, {kProgress, progress.fraction}};
}

QJsonObject lineOf(const TempItem& item) {
    return {{kJob, item.job}, {kTemp, item.path}, {kCreated, item.created}};
}

QJsonObject lineOf(const NeedOutput& need) {
    return {{kJob, need.job}, {kNeedOutput, need.name}};
}

QJsonObject lineOf(const Done& done) {
    QJsonObject line{{kJob, done.job}, {kOk, true}};
    if (done.output)
        line.insert(kOutput, *done.output);
    if (done.size)
        line.insert(kSize, *done.size);
    if (!done.warnings.isEmpty())
        line.insert(kWarnings, QJsonArray::fromStringList(done.warnings));
    if (!done.png.isEmpty())
        line.insert(kPng, QString::fromLatin1(done.png.toBase64()));
    return line;
}

QJsonObject lineOf(const Failed& failed) {
    QJsonObject line{{kJob, failed.job}, {kOk, false}};
    if (failed.cancelled)
        line.insert(kCancelled, true);
    if (failed.memory)
        line.insert(kMemory, true);
    if (failed.error)
        line.insert(kError, *failed.error);
    if (failed.kept)
        line.insert(kKept, *failed.kept);
    return line;
}

// A field's value checked for its type; `absent` when the line has no such
// field, nothing when it has one of another type.
class Fields {
public:
    explicit Fields(const QJsonObject& line) : line_(line) {}

    std::optional<qint64> integer(const QString& key, std::optional<qint64> absent = {}) {
        if (!line_.contains(key))
            return absent;
        const QJsonValue value = line_.value(key);
        if (!value.isDouble() || std::trunc(value.toDouble()) != value.toDouble())
            return refuse<qint64>();
        return value.toInteger();
    }
    std::optional<double> number(const QString& key) {
        const QJsonValue value = line_.value(key);
        return value.isDouble() ? std::optional(value.toDouble()) : refuse<double>();
    }
    std::optional<QString> string(const QString& key) {
        const QJsonValue value = line_.value(key);
        return value.isString() ? std::optional(value.toString()) : refuse<QString>();
    }
    std::optional<QByteArray> base64(const QString& key) {
        const QJsonValue value = line_.value(key);
        if (!value.isString())
            return refuse<QByteArray>();
        const auto decoded = QByteArray::fromBase64Encoding(
            value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? std::optional(*decoded) : refuse<QByteArray>();
    }
    bool flag(const QString& key) {
        const QJsonValue value = line_.value(key);
        if (!value.isBool() && !value.isUndefined())
            refuse<bool>();
        return value.toBool(false);
    }
    QStringList strings(const QString& key) {
        QStringList list;
        const QJsonValue value = line_.value(key);
        if (!value.isArray() && !value.isUndefined())
            refuse<bool>();
        for (const QJsonValue item : value.toArray()) {
            if (!item.isString())
                refuse<bool>();
            list << item.toString();
        }
        return list;
    }
    bool has(const QString& key) const { return line_.contains(key); }
    // Whether every field read so far had its type.
    bool valid() const { return valid_; }

private:
    template <class T>
    std::optional<T> refuse() {
        // Never set back to true, so one refusal counts for the whole line. flag() and strings()
        // call this only for that effect.
        valid_ = false;
        return std::nullopt;
    }

    // A reference, so the object must outlive the reader.
    const QJsonObject& line_;
    bool valid_ = true;
};

Reply readReady(Fields& fields) {
    Ready ready;
    // The fallbacks here only let the reading go on; after a refusal replyFromJson discards the
    // struct.
    ready.version = int(fields.integer(kReady).value_or(0));
    ready.pid = fields.integer(kPid, 0).value_or(0);
    if (fields.has(kTmp))
        ready.tempDir = fields.string(kTmp).value_or(QString());
    ready.landlockAbi = int(fields.integer(kLandlock, 0).value_or(0));
    return ready;
}

Reply readAnswer(Fields& fields, qint64 job) {
    if (fields.flag(kOk)) {
        Done done{job, {}, fields.integer(kSize), fields.strings(kWarnings)};
        if (fields.has(kOutput))
            done.output = fields.string(kOutput);
        if (fields.has(kPng))
            done.png = fields.base64(kPng).value_or(QByteArray());
        return done;
    }
    Failed failed{job, {}, fields.flag(kCancelled), fields.flag(kMemory)};
    if (fields.has(kError))
        failed.error = fields.string(kError);
    if (fields.has(kKept))
        failed.kept = fields.string(kKept);
    return failed;
}

}  // namespace

QJsonObject toJson(const Reply& reply) {
    return std::visit([](const auto& kind) { return lineOf(kind); }, reply);
}

std::optional<Reply> replyFromJson(const QJsonObject& object) {
    const int kinds = int(object.contains(kReady)) + int(object.contains(kProgress)) +
                      int(object.contains(kTemp)) + int(object.contains(kNeedOutput)) +
                      int(object.contains(kOk));
    if (kinds != 1)
        return std::nullopt;
    Fields fields(object);
    std::optional<Reply> reply;
    if (object.contains(kReady)) {
        reply = readReady(fields);
    } else if (const std::optional<qint64> job = fields.integer(kJob)) {
        if (object.contains(kProgress))
            reply = Progress{*job, fields.number(kProgress).value_or(0)};
        else if (object.contains(kTemp))
            reply = TempItem{*job, fields.string(kTemp).value_or(QString()), fields.flag(kCreated)};
        else if (object.contains(kNeedOutput))
            reply = NeedOutput{*job, fields.string(kNeedOutput).value_or(QString())};
        else if (object.value(kOk).isBool())
            reply = readAnswer(fields, *job);
    }
    if (!fields.valid())
        return std::nullopt;
    return reply;
}

std::optional<qint64> jobOf(const Reply& reply) {
    // For Ready the plain lambda wins over the generic one, which could not work there: Ready has
    // no job.
    return std::visit(Overloaded{[](const Ready&) { return std::optional<qint64>(); },
                                 [](const auto& kind) { return std::optional(kind.job); }},
                      reply);
}

}  // namespace WorkerProtocol
