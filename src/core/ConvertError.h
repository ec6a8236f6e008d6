// The one error type of the engines: a failure with the final, translated
// text the user sees. Library errors are caught at an engine's edge and
// turned into it; a stop on request is its subclass ConvertCancelled
// (Cancel.h).
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

class ConvertError : public std::exception {
public:
    explicit ConvertError(QString message) : message_(std::move(message)) {}
    const QString& message() const { return message_; }
    // The message in UTF-8, for code that only knows std::exception.
    const char* what() const noexcept override;

private:
    QString message_;
    mutable QByteArray utf8_;
};
