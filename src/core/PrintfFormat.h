// A small printf-style formatter for the program's texts.
//
// Templates use "%d" (an integer), "%@" (a text), "%%" (a percent sign) and
// the positional forms "%1$d", "%2$@" that let a translation reorder its
// arguments. Anything else, an argument of the wrong kind or a missing
// argument makes the template unusable: the caller then falls back to the
// untranslated key instead of printing garbage.
#pragma once

#include <QList>
#include <QLocale>
#include <QString>

#include <concepts>
#include <optional>
#include <variant>

using FormatArg = std::variant<qint64, QString>;

template <std::integral T>
FormatArg toFormatArg(T value) {
    return FormatArg(static_cast<qint64>(value));
}
inline FormatArg toFormatArg(const QString& value) { return FormatArg(value); }
inline FormatArg toFormatArg(const char* value) { return FormatArg(QString::fromUtf8(value)); }

// The formatted text, or nothing when the template does not fit the
// arguments. Extra arguments that the template does not use are allowed.
std::optional<QString> formatPrintf(const QString& format, const QList<FormatArg>& args,
                                    const QLocale& locale);
