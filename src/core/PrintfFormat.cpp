// The printf-style formatter behind L and LN.
//
// Only what the program's texts use is understood: %d (with the synonyms %i,
// %ld, %lld, %li), %@, %% and the positional forms %N$d / %N$@. Everything
// else makes the template unusable rather than guessed at, because a
// translation with a typo must fall back to the Vietnamese text instead of
// showing a half-filled sentence.
//
// Integers are written in plain decimal without digit grouping, which is what
// the platform's %d does in both of our locales; the locale is taken so that a
// future conversion (a floating-point one, say) can use it.
#include "PrintfFormat.h"

namespace {

enum class Conversion { integer, object };

// One parsed "%..." placeholder.
struct Placeholder {
    int index = 0;  // 1-based argument index when positional, else 0
    Conversion conversion = Conversion::integer;
};

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Parses the placeholder that starts after the '%' at `pos`; moves `pos`
// past it. Returns nothing for an unknown or truncated placeholder.
std::optional<Placeholder> parsePlaceholder(const QString& format, qsizetype& pos) {
    Placeholder placeholder;
    const qsizetype n = format.size();

    // A run of digits is only allowed as an argument position ("%2$@"); field
    // widths are not part of the program's templates.
    qsizetype digitsEnd = pos;
    while (digitsEnd < n && isDigit(format[digitsEnd]))
        ++digitsEnd;
    if (digitsEnd > pos) {
        if (digitsEnd >= n || format[digitsEnd] != u'$')
            return std::nullopt;
        bool ok = false;
        const int index = format.mid(pos, digitsEnd - pos).toInt(&ok);
        if (!ok || index < 1)
            return std::nullopt;
        placeholder.index = index;
        pos = digitsEnd + 1;
    }

    // Length modifiers for the integer synonyms: l and ll.
    int longs = 0;
    while (pos < n && format[pos] == u'l' && longs < 2) {
        ++longs;
        ++pos;
    }
    if (pos >= n)
        return std::nullopt;

    const QChar c = format[pos++];
    if (c == u'd' || c == u'i') {
        placeholder.conversion = Conversion::integer;
    } else if (c == u'@' && longs == 0) {
        placeholder.conversion = Conversion::object;
    } else {
        return std::nullopt;
    }
    return placeholder;
}

}  // namespace

std::optional<QString> formatPrintf(const QString& format, const QList<FormatArg>& args,
                                    [[maybe_unused]] const QLocale& locale) {
    QString out;
    out.reserve(format.size() + 16);

    bool sawPositional = false;
    bool sawSequential = false;
    int nextSequential = 0;

    const qsizetype n = format.size();
    qsizetype pos = 0;
    while (pos < n) {
        const qsizetype percent = format.indexOf(u'%', pos);
        if (percent < 0) {
            out.append(QStringView(format).mid(pos));
            break;
        }
        out.append(QStringView(format).mid(pos, percent - pos));
        pos = percent + 1;
        if (pos >= n)
            return std::nullopt;  // a lone '%' at the end
        if (format[pos] == u'%') {
            out.append(u'%');
            ++pos;
            continue;
        }

        const std::optional<Placeholder> placeholder = parsePlaceholder(format, pos);
        if (!placeholder)
            return std::nullopt;

        int argIndex;
        if (placeholder->index > 0) {
            sawPositional = true;
            argIndex = placeholder->index - 1;
        } else {
            sawSequential = true;
            argIndex = nextSequential++;
        }
        if (sawPositional && sawSequential)
            return std::nullopt;
        if (argIndex >= args.size())
            return std::nullopt;

        const FormatArg& arg = args[argIndex];
        if (const qint64* number = std::get_if<qint64>(&arg)) {
            // %@ of a number prints it as the platform prints an NSNumber.
            out.append(QString::number(*number));
        } else if (placeholder->conversion == Conversion::object) {
            out.append(std::get<QString>(arg));
        } else {
            return std::nullopt;  // %d given a text
        }
    }
    return out;
}
