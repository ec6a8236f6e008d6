// Recursive-descent JSON reader over raw UTF-8 bytes. Strings are checked to
// be valid UTF-8 and escapes to form whole code points (no lone surrogates).
#include "StrictJson.h"

#include <QStringDecoder>

#include <charconv>
#include <string_view>

namespace {

// Parses a byte array into a JsonValue tree in one forward pass, then answers lookups on that
// tree. The reader walks p_ towards end_: document() calls value(), which picks a routine from the
// first byte, and object() and array() call value() again one level deeper. Each routine moves p_
// past what it accepted and returns false at the first error. That false travels up unchanged, so
// a half-filled tree never leaves parseJson(). Numbers stay text until jsonInteger() converts
// them.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : p_(bytes.constData()), end_(p_ + bytes.size()) {}

    std::optional<JsonValue> document() {
        if (end_ - p_ >= 3 && std::string_view(p_, 3) == "\xEF\xBB\xBF")
            p_ += 3;
        JsonValue root;
        if (!value(root, 0))
            return std::nullopt;
        // value() stops right after the root, so this check is what refuses trailing text. For
        // "01", number() accepts the "0" and the leftover "1" fails here.
        skipSpace();
        if (p_ != end_)
            return std::nullopt;
        return root;
    }

private:
    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    // Matches only the given letters and does not look at what follows. In "truex" the word is
    // accepted, and the caller then fails on the "x".
    bool literal(std::string_view word) {
        if (end_ - p_ < static_cast<std::ptrdiff_t>(word.size()) ||
            std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // Reads one value at p_, with leading white space allowed. The root has depth 0 and each
    // container passes depth + 1, so a value at depth 64 is still read and one at 65 is refused.
    // This bounds the recursion, and with it the stack that hostile nesting could use.
    bool value(JsonValue& out, int depth) {
        if (depth > kJsonMaxDepth)
            return false;
        skipSpace();
        if (p_ == end_)
            return false;
        switch (*p_) {
            case '{':
                return object(out, depth);
            case '[':
                return array(out, depth);
            case '"':
                out.kind = JsonValue::Kind::string;
                return string(out.text);
            case 't':
                out.kind = JsonValue::Kind::boolean;
                out.boolean = true;
                return literal("true");
            case 'f':
                out.kind = JsonValue::Kind::boolean;
                return literal("false");
            case 'n':
                out.kind = JsonValue::Kind::null;
                return literal("null");
            // Everything else is tried as a number, so a stray byte such as "]" or "x" is refused
            // by number() itself.
            default:
                out.kind = JsonValue::Kind::number;
                return number(out.text);
        }
    }

    bool object(JsonValue& out, int depth) {
        out.kind = JsonValue::Kind::object;
        ++p_;
        skipSpace();
        // The empty object is handled before the loop because the loop demands a member. That is
        // also why "{"a":1,}" fails: after the comma a quote must come, not a brace.
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        while (true) {
            skipSpace();
            QString key;
            // string() skips its first byte unchecked, so the quote must be tested before the
            // call.
            if (p_ == end_ || *p_ != '"' || !string(key))
                return false;
            skipSpace();
            if (p_ == end_ || *p_ != ':')
                return false;
            ++p_;
            JsonValue member;
            if (!value(member, depth + 1))
                return false;
            // Both lists grow together, and only after the member was read whole, so keys[i]
            // always names items[i]. Duplicate names are kept here and settled by member().
            out.keys.append(key);
            out.items.push_back(std::move(member));
            skipSpace();
            if (p_ == end_)
                return false;
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',')
                return false;
            ++p_;
        }
    }

    bool array(JsonValue& out, int depth) {
        out.kind = JsonValue::Kind::array;
        ++p_;
        skipSpace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        // After a comma value() must succeed, so "[1,]" is refused when it meets the bracket.
        while (true) {
            JsonValue element;
            if (!value(element, depth + 1))
                return false;
            out.items.push_back(std::move(element));
            skipSpace();
            if (p_ == end_)
                return false;
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_ != ',')
                return false;
            ++p_;
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Consumes a run of digits and fails when there is none, which is what refuses "-", "1." and
    // "1e+".
    bool digits() {
        const char* start = p_;
        while (p_ != end_ && isDigit(*p_))
            ++p_;
        return p_ != start;
    }

    bool number(QString& text) {
        const char* start = p_;
        if (p_ != end_ && *p_ == '-')
            ++p_;
        if (p_ == end_)
            return false;
        // A leading zero stands alone as the integer part. "0.5" continues with the fraction
        // below, while "05" ends after "0" and the caller rejects the "5".
        if (*p_ == '0') {
            ++p_;
        } else if (!digits()) {
            return false;
        }
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!digits())
                return false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (!digits())
                return false;
        }
        text = QString::fromLatin1(start, p_ - start);
        return true;
    }

    // Reads four hex digits in either case, shifting in four bits for each. "00e9" gives 0, 0,
    // 0xE, then 0xE9. The length test up front lets the loop read without checking end_.
    bool hex4(char32_t& unit) {
        if (end_ - p_ < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            const char c = *p_;
            unit <<= 4;
            if (c >= '0' && c <= '9')
                unit |= c - '0';
            else if (c >= 'a' && c <= 'f')
                unit |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                unit |= c - 'A' + 10;
            else
                return false;
        }
        return true;
    }

    // Decodes one escape, with p_ just past the backslash, and appends the result to `out`.
    bool escape(QString& out) {
        if (p_ == end_)
            return false;
        const char c = *p_++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out.append(QLatin1Char(c));
                return true;
            case 'b':
                out.append(u'\b');
                return true;
            case 'f':
                out.append(u'\f');
                return true;
            case 'n':
                out.append(u'\n');
                return true;
            case 'r':
                out.append(u'\r');
                return true;
            case 't':
                out.append(u'\t');
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        char32_t unit = 0;
        if (!hex4(unit))
            return false;
        // A low surrogate may only come as the second half of a pair, which the branch below
        // consumes.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            out.append(QChar(static_cast<char16_t>(unit)));
            out.append(QChar(static_cast<char16_t>(low)));
            return true;
        }
        out.append(QChar(static_cast<char16_t>(unit)));
        return true;
    }

    bool string(QString& out) {
        ++p_;  // opening quote
        out.clear();
        const char* run = p_;  // start of the current run of plain bytes
        // Decodes the bytes from `run` up to `stop` as one piece. Runs end only at a quote or a
        // backslash, and these ASCII bytes never occur inside a multi-byte UTF-8 sequence, so
        // valid characters are not split. A sequence cut short by the quote counts as an error.
        auto flush = [&](const char* stop) {
            if (stop == run)
                return true;
            // A byte order mark inside a string is a character like any other.
            QStringDecoder decoder(
                QStringDecoder::Utf8,
                QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            // decode() converts only when its result becomes a QString, so the named type matters:
            // hasError() on the next line would otherwise be asked too early.
            QString part = decoder.decode(QByteArrayView(run, stop - run));
            if (decoder.hasError())
                return false;
            out.append(part);
            return true;
        };
        while (p_ != end_) {
            // Without the cast, bytes from 0x80 up could be negative where char is signed, and the
            // control character test would refuse all non-ASCII text.
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                if (!flush(p_))
                    return false;
                ++p_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (!flush(p_))
                    return false;
                ++p_;
                if (!escape(out))
                    return false;
                // The next plain run starts after the escape, whose bytes must not be copied as
                // text.
                run = p_;
                continue;
            }
            ++p_;
        }
        return false;
    }

    const char* p_;
    const char* end_;
};

}  // namespace

const JsonValue* JsonValue::member(const QString& key) const {
    if (kind != Kind::object)
        return nullptr;
    // Searching from the end makes the last duplicate win: with keys a, b, a, the name "a" gives
    // items[2]. The pointer leads into `items` and holds only while this value lives unchanged.
    for (qsizetype i = keys.size() - 1; i >= 0; --i) {
        if (keys[i] == key)
            return &items[static_cast<size_t>(i)];
    }
    return nullptr;
}

std::optional<JsonValue> parseJson(const QByteArray& utf8) {
    return Reader(utf8).document();
}

// Works on the number's text, so no digits are lost through a double. "9223372036854775807"
// converts, one more is out of range and gives nothing, and "42.0" is refused although it equals
// 42.
std::optional<qint64> jsonInteger(const JsonValue& value) {
    if (value.kind != JsonValue::Kind::number)
        return std::nullopt;
    const QByteArray text = value.text.toLatin1();
    if (text.contains('.') || text.contains('e') || text.contains('E'))
        return std::nullopt;
    qint64 result = 0;
    const char* first = text.constData();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, result);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return result;
}
