// The converter's lines to the program, as values: each kind of line the
// top comment of WorkerProtocol.h shows is one struct here, and a Reply is
// one of them. Both ends build and read the lines only through toJson and
// replyFromJson, so the keys are written in one place.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace WorkerProtocol {

// Once, when the converter has started: its protocol version, process id,
// private temporary folder and the Landlock ABI its jobs are confined with
// (0: none).
struct Ready {
    int version = 0;
    qint64 pid = 0;
    QString tempDir = {};
    int landlockAbi = 0;
};

// A job's progress so far, from 0 to 1 (videos only).
struct Progress {
    qint64 job = 0;
    double fraction = 0;
};

// A temporary item the job's engine has made (created) or removed.
struct TempItem {
    qint64 job = 0;
    QString path = {};
    bool created = false;
};

// A split asks the program for the file of its next page: a new file named
// `name` inside the pages' folder the program made for the job. The program
// answers with an output-file line (WorkerProtocol.h) carrying its
// descriptor.
struct NeedOutput {
    qint64 job = 0;
    QString name = {};
};

// A job that ended well: its output (none: a compressed PDF that was not
// smaller), a compress's new size, the engine's warnings in the job's
// language, and a thumbnail job's PNG.
struct Done {
    qint64 job = 0;
    std::optional<QString> output = {};
    std::optional<qint64> size = {};
    QStringList warnings = {};
    QByteArray png = {};
};

// A job that failed: the text shown to the user, and whether it was
// cancelled or ran out of memory (which comes without a text).
struct Failed {
    qint64 job = 0;
    std::optional<QString> error = {};
    bool cancelled = false;
    bool memory = false;
    // Where the output the job kept would be published, as the converter
    // saw its folder; none for a job that kept nothing.
    std::optional<QString> kept = {};
};

using Reply = std::variant<Ready, Progress, TempItem, NeedOutput, Done, Failed>;

QJsonObject toJson(const Reply& reply);
// Nothing for a line that is no reply: none of the kinds above, more than
// one of them, or a field of the wrong type.
std::optional<Reply> replyFromJson(const QJsonObject& object);

// The job a reply is about; nothing for Ready.
std::optional<qint64> jobOf(const Reply& reply);

}  // namespace WorkerProtocol
