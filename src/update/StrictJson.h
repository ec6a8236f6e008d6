// A small JSON reader for the update feed that keeps numbers as written.
//
// QJsonDocument stores every number as a double or folds "42.0" and "4.2e1"
// into the integer 42, so it can neither keep a 64-bit build number exact
// nor tell an integer from a fraction. This reader follows RFC 8259 strictly
// (UTF-8 only, no comments, no trailing commas, nothing after the value) and
// hands numbers back as their text, leaving their meaning to the caller.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };

    Kind kind = Kind::null;
    bool boolean = false;
    // The text of a string, or the number exactly as written.
    QString text;
    // Array elements, or object member values in document order.
    std::vector<JsonValue> items;
    // Object member names, parallel to `items`.
    QStringList keys;

    // The value of the last member named `key` (JSON leaves duplicates open;
    // the last one wins, as in most readers), or null when there is none.
    const JsonValue* member(const QString& key) const;
};

// Nesting deeper than this is refused; a feed needs five levels.
inline constexpr int kJsonMaxDepth = 64;

// The document, or nothing when the bytes are not one valid JSON value. A
// leading UTF-8 byte order mark is skipped.
std::optional<JsonValue> parseJson(const QByteArray& utf8);

// The value of an integer written without fraction or exponent that fits a
// signed 64-bit integer ("-0" included); nothing otherwise.
std::optional<qint64> jsonInteger(const JsonValue& value);
