// Errors of the engines and the choice of free output names.
//
// The program never overwrites anything: every output location is chosen by
// uniqueURL or uniqueFolderURL before anything is written, and published with
// the no-replace writer of SafeOutput.h, which also covers a name taken by
// another process in the meantime.
#pragma once

#include <QString>
#include <QUrl>

#include <exception>

// The one error type of the engines; `message` is the final, translated
// text shown to the user.
class ConvertError : public std::exception {
public:
    explicit ConvertError(QString message) : message_(std::move(message)) {}
    const QString& message() const { return message_; }
    const char* what() const noexcept override;

private:
    QString message_;
    mutable QByteArray utf8_;
};

// The largest source image, in pixels (width times height).
inline constexpr qint64 maxSourcePixels = 250'000'000;

// A file location in `folder` that does not exist yet: "name.ext", then
// "name (1).ext", "name (2).ext", … (first free number).
QUrl uniqueURL(const QUrl& folder, const QString& name, const QString& ext);
// The same for a folder: "name", "name (1)", … An existing file counts as taken.
QUrl uniqueFolderURL(const QUrl& folder, const QString& name);
// The last component of the location without its extension ("Holiday" for
// ".../Holiday.heic"; only the last extension goes: "a.tar" for "a.tar.gz").
QString baseName(const QUrl& url);
// The size in bytes of the file at the location; 0 when it cannot be read.
qint64 fileSize(const QUrl& url);
