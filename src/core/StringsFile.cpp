// Reader for the strings-file text format of the translation tables.
//
// The format is the dictionary form of the old-style property list: entries
// `key = value;` with quoted or simple unquoted texts, C and C++ comments and
// free whitespace between tokens. The entries may stand on their own (the
// usual strings file) or inside one pair of braces. `"key";` alone is the
// short form of `"key" = "key";`.
//
// The table is all or nothing: a syntax error anywhere, or a value that is an
// array, a dictionary or data, rejects the file, and the program then shows
// the Vietnamese keys. A half-read table would mix languages in one window.
#include "StringsFile.h"

#include <QStringDecoder>

namespace {

bool isSimpleTokenChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'_' || u == u'.' || u == u'$' || u == u':' || u == u'/' || u == u'-';
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

class Parser {
public:
    explicit Parser(const QString& text) : s_(text) {}

    std::optional<QHash<QString, QString>> parse() {
        QHash<QString, QString> table;
        if (!skipSpace())
            return std::nullopt;
        const bool braced = peek() == u'{';
        if (braced) {
            ++pos_;
        }
        for (;;) {
            if (!skipSpace())
                return std::nullopt;
            if (atEnd()) {
                if (braced)
                    return std::nullopt;  // no closing brace
                break;
            }
            if (braced && peek() == u'}') {
                ++pos_;
                if (!skipSpace() || !atEnd())
                    return std::nullopt;
                break;
            }
            if (!parseEntry(table))
                return std::nullopt;
        }
        return table;
    }

private:
    bool atEnd() const { return pos_ >= s_.size(); }
    QChar peek() const { return atEnd() ? QChar() : s_[pos_]; }

    // Skips whitespace and comments. False for a comment that never ends.
    bool skipSpace() {
        while (!atEnd()) {
            const QChar c = s_[pos_];
            if (c.isSpace()) {
                ++pos_;
            } else if (c == u'/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == u'*') {
                const qsizetype end = s_.indexOf(u"*/", pos_ + 2);
                if (end < 0)
                    return false;
                pos_ = end + 2;
            } else if (c == u'/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == u'/') {
                while (!atEnd() && s_[pos_] != u'\n' && s_[pos_] != u'\r')
                    ++pos_;
            } else {
                break;
            }
        }
        return true;
    }

    bool parseEntry(QHash<QString, QString>& table) {
        const std::optional<QString> key = parseText();
        if (!key || !skipSpace())
            return false;
        if (peek() == u';') {
            ++pos_;
            table.insert(*key, *key);
            return true;
        }
        if (peek() != u'=')
            return false;
        ++pos_;
        if (!skipSpace())
            return false;
        const std::optional<QString> value = parseText();
        if (!value || !skipSpace())
            return false;
        if (peek() != u';')
            return false;
        ++pos_;
        table.insert(*key, *value);
        return true;
    }

    // A quoted or unquoted text. Anything else (an array, a dictionary, data,
    // a stray character) is not a text and fails.
    std::optional<QString> parseText() {
        if (atEnd())
            return std::nullopt;
        if (peek() == u'"')
            return parseQuoted();
        const qsizetype start = pos_;
        while (!atEnd() && isSimpleTokenChar(s_[pos_]))
            ++pos_;
        if (pos_ == start)
            return std::nullopt;
        return s_.mid(start, pos_ - start);
    }

    std::optional<QString> parseQuoted() {
        ++pos_;  // opening quote
        QString out;
        for (;;) {
            if (atEnd())
                return std::nullopt;
            const QChar c = s_[pos_++];
            if (c == u'"')
                break;
            if (c != u'\\') {
                out.append(c);
                continue;
            }
            if (atEnd())
                return std::nullopt;
            const QChar e = s_[pos_++];
            switch (e.unicode()) {
                case u'"':
                    out.append(u'"');
                    break;
                case u'\'':
                    out.append(u'\'');
                    break;
                case u'\\':
                    out.append(u'\\');
                    break;
                case u'n':
                    out.append(u'\n');
                    break;
                case u't':
                    out.append(u'\t');
                    break;
                case u'r':
                    out.append(u'\r');
                    break;
                case u'a':
                    out.append(u'\a');
                    break;
                case u'b':
                    out.append(u'\b');
                    break;
                case u'f':
                    out.append(u'\f');
                    break;
                case u'v':
                    out.append(u'\v');
                    break;
                case u'U':
                case u'u': {
                    if (pos_ + 4 > s_.size())
                        return std::nullopt;
                    char16_t unit = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int digit = hexValue(s_[pos_++]);
                        if (digit < 0)
                            return std::nullopt;
                        unit = char16_t(unit * 16 + digit);
                    }
                    // Characters outside the BMP come as two escapes, one
                    // per surrogate; the pair is checked once the text ends.
                    out.append(QChar(unit));
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        if (!out.isValidUtf16())
            return std::nullopt;  // an unpaired surrogate
        return out;
    }

    const QString& s_;
    qsizetype pos_ = 0;
};

// The file's text: UTF-16 when it starts with a UTF-16 byte order mark,
// otherwise UTF-8 with or without one. Bytes that do not decode reject it.
std::optional<QString> decode(const QByteArray& bytes) {
    QStringDecoder::Encoding encoding = QStringDecoder::Utf8;
    if (bytes.startsWith("\xFF\xFE")) {
        encoding = QStringDecoder::Utf16LE;
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding = QStringDecoder::Utf16BE;
    }
    if (encoding != QStringDecoder::Utf8 && bytes.size() % 2 != 0)
        return std::nullopt;
    // The decoder drops a leading byte order mark of its own encoding. Being
    // stateless, it reports a sequence cut off at the end as an error instead
    // of keeping it for more input.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

}  // namespace

std::optional<QHash<QString, QString>> parseStringsFile(const QByteArray& utf8) {
    const std::optional<QString> text = decode(utf8);
    if (!text)
        return std::nullopt;
    return Parser(*text).parse();
}
