// The value types that the whole program shares: modes, PDF actions, file
// kinds, image formats, video presets, the work item with its status, and the
// text form of a byte count.
//
// Enumerations with a text raw value use it both as identifier and as the
// value written to the settings; the raw values of Mode, PDFAction and
// VideoQuality are also the translation keys of their titles, so they must
// stay letter for letter as they are, accents included.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

enum class Mode { image, pdf, video };
enum class PDFAction { merge, split, compress };
enum class FileKind { image, pdf, video, other };
enum class ImageFormat { jpg, png, heic };
enum class VideoQuality { high, p1080, p720, p540 };

// Raw values: exact, case-sensitive texts.
QString rawValue(Mode mode);
QString rawValue(PDFAction action);
QString rawValue(ImageFormat format);
QString rawValue(VideoQuality quality);

// Every case, in the order the program lists them.
template <typename E>
QList<E> allCases();
template <>
QList<Mode> allCases<Mode>();
template <>
QList<PDFAction> allCases<PDFAction>();
template <>
QList<ImageFormat> allCases<ImageFormat>();
template <>
QList<VideoQuality> allCases<VideoQuality>();

// The case whose raw value is exactly `raw`, if any.
template <typename E>
std::optional<E> fromRawValue(const QString& raw) {
    for (E value : allCases<E>()) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

// Titles are the raw values passed through L.
QString title(Mode mode);
QString title(PDFAction action);
QString title(VideoQuality quality);

// The icon name shown with a mode.
QString symbol(Mode mode);
// The kind of file that a mode works on.
FileKind accepts(Mode mode);

// The MIME type the image encoder writes, the extension without the dot, and
// whether the format is lossy.
QString mimeType(ImageFormat format);
QString ext(ImageFormat format);
bool lossy(ImageFormat format);

// The name of the size preset the video engine uses.
QString preset(VideoQuality quality);

// Classifies a file by its name: PDF is tested first, then image, then movie
// and video types. fileKindForName never opens anything. fileKindFor opens a
// file only when its name is shared with a type the program does not take:
// a ".ts" file is video when it is an MPEG transport stream (sync bytes every
// 188 or 192 bytes) and other when it is, say, a Qt translation file; a
// ".dat" file is video when it is a Video CD's movie (an MPEG program stream,
// bare or in a RIFF CDXA header).
FileKind fileKindFor(const QUrl& url);
FileKind fileKindForName(const QString& fileName);
// Lower-case extensions (without the dot) that count as images although the
// MIME database has no type for them; the open dialog lists them too.
QStringList imageExtensionsBeyondMimeDatabase();
// Likewise for videos whose type in the database is not a video type.
QStringList videoExtensionsBeyondMimeDatabase();

// One file of the work list: a value that is copied, never shared; its
// identity is `id`.
struct FileItem {
    // The state of one item: waiting, working with a progress fraction, done
    // with the short result text and the engine's warnings (notes about a
    // result it still delivered, ConvertWarnings.h), failed with the
    // message, or cancelled (stopped by a quit or an interrupt, not a
    // failure) with its text.
    class Status {
    public:
        enum class Case { waiting, working, done, failed, cancelled };

        static Status waiting() { return Status(Case::waiting, 0, {}); }
        static Status working(double progress) { return Status(Case::working, progress, {}); }
        static Status done(QString text, QStringList warnings = {}) {
            return Status(Case::done, 0, std::move(text), std::move(warnings));
        }
        static Status failed(QString text) { return Status(Case::failed, 0, std::move(text)); }
        static Status cancelled(QString text) {
            return Status(Case::cancelled, 0, std::move(text));
        }

        Case kind() const { return case_; }
        // The fraction of a working status; 0 otherwise.
        double progress() const { return progress_; }
        // The text of a done, failed or cancelled status; empty otherwise.
        const QString& text() const { return text_; }
        // The warnings of a done status, each a whole translated sentence;
        // empty otherwise.
        const QStringList& warnings() const { return warnings_; }

        bool operator==(const Status& other) const = default;

    private:
        Status(Case c, double progress, QString text, QStringList warnings = {})
            : case_(c),
              progress_(progress),
              text_(std::move(text)),
              warnings_(std::move(warnings)) {}
        Case case_;
        double progress_;
        QString text_;
        QStringList warnings_;
    };

    FileItem(QUrl url, FileKind kind, qint64 size, Status status = Status::waiting(),
             std::optional<QUrl> output = std::nullopt);

    QUuid id;
    QUrl url;
    FileKind kind;
    qint64 size;
    Status status;
    std::optional<QUrl> output;

    bool operator==(const FileItem& other) const = default;
};

// The line a file's status shows: its text, and for a file done with
// warnings that text with a short note saying there is more to read (the
// warnings themselves go in the row's tooltip, the accessible text and the
// command line's output).
QString shownText(const FileItem::Status& status);

// A byte count as shown to the user: decimal units (1 kB = 1000 bytes) with
// the unit names of the effective interface language.
QString formatBytes(qint64 bytes);
