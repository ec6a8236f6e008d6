// Parsing of tovira-cli's arguments. Every refusal is one clear line.
#include "CliOptions.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// A cursor over the arguments, shared by the parse functions below. The first refusal goes into
// `error`, and parseCommandLine returns it instead of options. It holds a reference, so the
// argument list must outlive it.
struct Reader {
    const QStringList& args;
    qsizetype index = 0;
    QString error;

    bool atEnd() const { return index >= args.size(); }
    // Needs !atEnd(); there is no check here.
    const QString& peek() const { return args[index]; }

    // Splits "--name=value" and takes the value of "--name value".
    bool matches(const QString& arg, QLatin1StringView name, QString* value) {
        // In the two-word form the index ends up on the value, not after it, so the caller's
        // single ++index steps past the option in both forms. The next word is taken as the value
        // even if it starts with "-".
        if (arg == name) {
            if (index + 1 >= args.size()) {
                // Returns true although no value was read: the option was recognised, and the
                // caller must not go on to call it unknown. `value` stays empty, which is why
                // callers look at `error` before they judge the value.
                error = QStringLiteral("%1 needs a value").arg(name);
                return true;
            }
            *value = args[++index];
            return true;
        }
        // The "=" is part of the comparison, so a longer option that merely begins with the same
        // name does not match. "--lang=" matches with an empty value.
        if (arg.startsWith(name + QLatin1Char('='))) {
            *value = arg.mid(name.size() + 1);
            return true;
        }
        return false;
    }
};

// Tries the argument at the cursor as a global option. False means it is none and the cursor has
// not moved; true means it was consumed, perhaps with r.error set, so callers check the error
// after each true. When an option is repeated, the last one wins.
bool parseGlobal(Reader& r, CliOptions& o) {
    const QString arg = r.peek();
    QString value;
    if (arg == QLatin1String("--json")) {
        o.json = true;
    } else if (arg == QLatin1String("--quiet")) {
        o.quiet = true;
    } else if (r.matches(arg, QLatin1StringView("--output-dir"), &value)) {
        // An empty folder means "next to the sources" later on, so "--output-dir=" is refused
        // rather than quietly ignored.
        if (r.error.isEmpty() && value.isEmpty())
            r.error = QStringLiteral("--output-dir needs a folder");
        o.outputDir = value;
    } else if (r.matches(arg, QLatin1StringView("--lang"), &value)) {
        if (r.error.isEmpty() && value != QLatin1String("vi") && value != QLatin1String("en")) {
            r.error = QStringLiteral("--lang takes vi or en, not \"%1\"").arg(value);
        }
        o.lang = value;
    } else {
        return false;
    }
    ++r.index;
    return true;
}

// --max-size, for every mode and action that writes one file per batch or
// per source; a split writes a file per page, which no limit on one file fits.
bool parseMaxSize(Reader& r, CliOptions& o, const QString& arg) {
    // Like matches(), this leaves the last step of the cursor to parseModeOption. True covers
    // refusals too, with the reason in r.error.
    QString value;
    if (!r.matches(arg, QLatin1StringView("--max-size"), &value))
        return false;
    if (!r.error.isEmpty())
        return true;
    // Mode and PDF action are already known here, because parseCommandLine reads both before any
    // mode option.
    if (o.mode == Mode::pdf && o.pdfAction == PDFAction::split) {
        r.error = QStringLiteral("--max-size does not apply to pdf split");
        return true;
    }
    const std::optional<qint64> bytes = parseByteSize(value);
    if (!bytes) {
        r.error =
            QStringLiteral("--max-size takes a size such as 800000, 500kB or 1.5MB, not \"%1\"")
                .arg(value);
        return true;
    }
    o.maxBytes = *bytes;
    return true;
}

// Same contract as parseGlobal: false leaves the cursor in place, so the caller can try the
// argument as a global option next. Options of another mode also give false and end up reported as
// unknown, for example --format after video.
bool parseModeOption(Reader& r, CliOptions& o) {
    const QString arg = r.peek();
    QString value;
    if (parseMaxSize(r, o, arg)) {
        ++r.index;
        return true;
    }
    if (o.mode == Mode::image) {
        if (arg == QLatin1String("--keep-metadata")) {
            o.image.stripMetadata = false;
        } else if (r.matches(arg, QLatin1StringView("--format"), &value)) {
            const QString v = value.toLower();
            if (v == QLatin1String("jpg") || v == QLatin1String("jpeg")) {
                o.image.format = ImageFormat::jpg;
            } else if (v == QLatin1String("png")) {
                o.image.format = ImageFormat::png;
            } else if (v == QLatin1String("heic")) {
                o.image.format = ImageFormat::heic;
            } else if (r.error.isEmpty()) {
                r.error = QStringLiteral("--format takes jpg, png or heic, not \"%1\"").arg(value);
            }
        } else if (r.matches(arg, QLatin1StringView("--quality"), &value)) {
            bool ok = false;
            const double q = value.toDouble(&ok);
            // Written as a negated range so that NaN, for which every comparison is false, is
            // refused as well. 0.85 passes, 1.2 does not.
            if (r.error.isEmpty() && (!ok || !(q >= 0.3 && q <= 1.0))) {
                r.error = QStringLiteral("--quality takes a number from 0.3 to 1.0, not \"%1\"")
                              .arg(value);
            }
            o.image.quality = q;
        } else if (r.matches(arg, QLatin1StringView("--max-pixel"), &value)) {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            if (r.error.isEmpty() && (!ok || n < 0)) {
                r.error =
                    QStringLiteral(
                        "--max-pixel takes a whole number of pixels (0 for no limit), not \"%1\"")
                        .arg(value);
            }
            // Zero is how the user says "no limit"; the options express that as an absent value.
            // 4000 stays 4000.
            o.image.maxPixel = n > 0 ? std::optional(n) : std::nullopt;
        } else {
            return false;
        }
    } else if (o.mode == Mode::video) {
        // The same option name as in image mode, but with named steps instead of a number. These
        // names must match in case, unlike the --format values.
        if (!r.matches(arg, QLatin1StringView("--quality"), &value))
            return false;
        if (value == QLatin1String("high")) {
            o.videoQuality = VideoQuality::high;
        } else if (value == QLatin1String("1080p")) {
            o.videoQuality = VideoQuality::p1080;
        } else if (value == QLatin1String("720p")) {
            o.videoQuality = VideoQuality::p720;
        } else if (value == QLatin1String("540p")) {
            o.videoQuality = VideoQuality::p540;
        } else if (r.error.isEmpty()) {
            r.error =
                QStringLiteral("--quality takes high, 1080p, 720p or 540p, not \"%1\"").arg(value);
        }
    } else {
        // PDF mode has no option of its own beyond --max-size, which was tried above.
        return false;
    }
    ++r.index;
    return true;
}

}  // namespace

// Reads in a fixed order: global options, the mode, for pdf its action, then the rest in any
// order. The order matters because the mode decides which options are valid, so --max-size before
// the mode is refused as unknown.
CliParse parseCommandLine(const QStringList& arguments) {
    CliOptions o;
    Reader r{arguments, 0, {}};
    // Help and version count only as the sole argument. In "--help image" the word reaches the
    // mode check and is reported as an unknown option.
    if (arguments.size() == 1 &&
        (arguments[0] == QLatin1String("--help") || arguments[0] == QLatin1String("-h"))) {
        o.action = CliOptions::Action::help;
        return {o, {}};
    }
    if (arguments.size() == 1 && arguments[0] == QLatin1String("--version")) {
        o.action = CliOptions::Action::version;
        return {o, {}};
    }

    // Global options, then the mode.
    while (!r.atEnd() && r.peek().startsWith(QLatin1String("--")) && parseGlobal(r, o)) {
        if (!r.error.isEmpty())
            return {std::nullopt, r.error};
    }
    if (!r.error.isEmpty())
        return {std::nullopt, r.error};
    if (r.atEnd())
        return {std::nullopt, QStringLiteral("no mode given: use image, pdf or video")};
    const QString mode = r.peek();
    ++r.index;
    if (mode == QLatin1String("image")) {
        o.mode = Mode::image;
    } else if (mode == QLatin1String("video")) {
        o.mode = Mode::video;
    } else if (mode == QLatin1String("pdf")) {
        o.mode = Mode::pdf;
        // The action must follow "pdf" directly: "pdf --max-size 1MB merge" is refused with
        // "--max-size" as the unknown action.
        if (r.atEnd())
            return {std::nullopt, QStringLiteral("pdf needs an action: merge, split or compress")};
        const QString action = r.peek();
        ++r.index;
        if (action == QLatin1String("merge")) {
            o.pdfAction = PDFAction::merge;
        } else if (action == QLatin1String("split")) {
            o.pdfAction = PDFAction::split;
        } else if (action == QLatin1String("compress")) {
            o.pdfAction = PDFAction::compress;
        } else {
            return {std::nullopt,
                    QStringLiteral("unknown pdf action \"%1\": use merge, split or compress")
                        .arg(action)};
        }
    } else if (mode.startsWith(QLatin1Char('-')) && mode.size() > 1) {
        // Reached when parseGlobal did not know the word. Calling it an option rather than a mode
        // gives the more useful message; a lone "-" falls through to the mode message.
        return {std::nullopt, QStringLiteral("unknown option \"%1\"").arg(mode)};
    } else {
        return {std::nullopt,
                QStringLiteral("unknown mode \"%1\": use image, pdf or video").arg(mode)};
    }

    // Mode options, global options and paths, in any order; "--" ends options.
    bool optionsEnded = false;
    while (!r.atEnd()) {
        const QString arg = r.peek();
        // Only the first "--" is dropped; a second one is kept as a path.
        if (!optionsEnded && arg == QLatin1String("--")) {
            optionsEnded = true;
            ++r.index;
            continue;
        }
        // Any other word that starts with "-" is an option, known or not: a
        // mistyped "-o DIR" must not become two more paths. A lone "-" is a
        // path, as is everything after "--".
        if (!optionsEnded && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            const bool known =
                arg.startsWith(QLatin1String("--")) && (parseModeOption(r, o) || parseGlobal(r, o));
            if (!known) {
                return {std::nullopt,
                        QStringLiteral("unknown option \"%1\" (a path that starts with \"-\" "
                                       "goes after \"--\")")
                            .arg(arg)};
            }
            if (!r.error.isEmpty())
                return {std::nullopt, r.error};
            // The parser that recognised the option has already moved the cursor past it.
            continue;
        }
        // Kept as typed; CliSession::begin() makes paths absolute.
        o.paths << arg;
        ++r.index;
    }
    if (o.paths.isEmpty())
        return {std::nullopt, QStringLiteral("no files or folders given")};
    return {o, {}};
}

// Matches the whole text against two forms: bare digits, or a decimal number with a unit whose "b"
// is required. "1.5MB" gives 1.5 * 1e6 = 1500000, while "1.5" and "500k" match neither. A sign
// never matches, so negative values are refused too.
std::optional<qint64> parseByteSize(const QString& text) {
    static const QRegularExpression bytesOnly(QStringLiteral("^\\s*([0-9]+)\\s*$"));
    static const QRegularExpression withUnit(
        QStringLiteral("^\\s*([0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)\\s*([kmg])b\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    // Well below 2^53, so a double holds every whole number up to here exactly and the conversion
    // to qint64 cannot overflow.
    constexpr double largest = 1e15;
    double bytes = 0;
    if (const QRegularExpressionMatch m = bytesOnly.match(text); m.hasMatch()) {
        bytes = m.captured(1).toDouble();
    } else if (const QRegularExpressionMatch m = withUnit.match(text); m.hasMatch()) {
        const QChar unit = m.captured(2).toLower().at(0);
        const double scale = unit == u'k' ? 1e3 : unit == u'm' ? 1e6 : 1e9;
        bytes = m.captured(1).toDouble() * scale;
    } else {
        return std::nullopt;
    }
    const double rounded = std::round(bytes);
    // Checked after rounding: "0.0004kB" is 0.4 bytes, rounds to 0 and is refused. An overlong run
    // of digits becomes a huge or infinite double and fails the upper bound.
    if (!(rounded >= 1) || rounded > largest)
        return std::nullopt;
    return qint64(rounded);
}

QString usageText() {
    const QString text = QStringLiteral(
        "Usage:\n"
        "  tovira-cli [GLOBAL OPTIONS] image [--format jpg|png|heic] [--quality Q] [--max-pixel "
        "N]\n"
        "             [--keep-metadata] [--max-size SIZE] PATH...\n"
        "  tovira-cli [GLOBAL OPTIONS] pdf merge|split|compress [--max-size SIZE] PATH...\n"
        "  tovira-cli [GLOBAL OPTIONS] video [--quality high|1080p|720p|540p] [--max-size SIZE] "
        "PATH...\n"
        "  tovira-cli --help | --version\n"
        "\n"
        "Converts files and folders as the Tovira window would; new files are written next to\n"
        "their sources (or into --output-dir) and nothing that exists is ever replaced.\n"
        "\n"
        "Global options:\n"
        "  --output-dir DIR   one folder for every output\n"
        "  --lang vi|en       language of every text (default: the system's)\n"
        "  --json             one JSON object per finished file on standard output\n"
        "  --quiet            no progress line\n"
        "\n"
        "Image options (defaults: jpg, %1, no long-edge limit, metadata removed):\n"
        "  --format jpg|png|heic, --quality 0.3..1.0, --max-pixel N (long edge, 0 = no limit),\n"
        "  --keep-metadata\n"
        "Video option: --quality high|1080p|720p|540p (default 1080p)\n"
        "--max-size SIZE (image, pdf merge, pdf compress, video): every output at or under\n"
        "  SIZE, in bytes or with kB, MB or GB (powers of 1000): 800000, 500kB, 1.5MB.\n"
        "  Default: no size limit.\n"
        "\n"
        "Each finished file prints one line: done<TAB>SOURCE<TAB>OUTPUT<TAB>TEXT or\n"
        "failed<TAB>SOURCE<TAB><TAB>TEXT. Exit status: 0 all done, 1 some failed,\n"
        "2 usage error, unusable output folder or nothing to convert.\n");
    // The default quality is filled in from ImageOptions, so that number follows the code. The
    // text must keep %1 as its only placeholder.
    return text.arg(ImageOptions{}.quality);
}

QString versionText() {
    // The version is joined in as an adjacent literal, so TOVIRA_VERSION has to be a plain string
    // literal.
    return QStringLiteral("tovira-cli " TOVIRA_VERSION
                          "\n"
                          "Copyright (C) 2026 The Tovira developers\n"
                          "License GPL-3.0-or-later: GNU GPL version 3 or later "
                          "<https://www.gnu.org/licenses/gpl.html>.\n"
                          "This is free software: you are free to change and redistribute it.\n"
                          "There is NO WARRANTY, to the extent permitted by law.\n");
}
