// Reading the filter file: "[section]" headers and "key = value" lines, with
// "#" and ";" comments. Keys are looked up as "section/key". Every key is
// required and range-checked, so a truncated or mangled file counts as no
// filter at all rather than silently compressing with half its settings.
#include "ReduceFilter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace PDFTools::detail {

namespace {

// Files larger than this are not filter files.
constexpr qint64 maxFilterFileSize = 64 * 1024;

// An empty or comment-only file gives an empty map, not nullopt; loadReduceFilter then rejects it
// because its first key is missing.
std::optional<QHash<QString, QString>> readEntries(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Checked before readAll, so an oversized file is never loaded into memory.
    if (file.size() > maxFilterFileSize)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll reports no failure itself, so a read that broke off shows only here.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;

    QHash<QString, QString> entries;
    QString section;
    for (const QString& raw : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        // A header followed by a comment does not end in "]", so it falls through to the key test
        // below and, having no "=", rejects the file.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // -1 means no "=", 0 means nothing before it; one such line rejects the whole file.
        if (eq <= 0)
            return std::nullopt;
        QString value = line.mid(eq + 1);
        // Only "#" ends a value: "150 # dpi" gives "150", but "150 ; dpi" stays whole and fails as
        // a number.
        const qsizetype comment = value.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            value.truncate(comment);
        // A repeated key replaces the earlier value, and a key before any header is stored as
        // "/key".
        entries.insert(section + QLatin1Char('/') + line.left(eq).trimmed(), value.trimmed());
    }
    return entries;
}

// ok starts true and is only ever cleared, so one check after all reads covers every key. The map
// is held by reference and must outlive the reader.
struct Reader {
    const QHash<QString, QString>& entries;
    bool ok = true;

    double number(const char* key, double min, double max) {
        bool parsed = false;
        // A missing key yields an empty string, which fails to parse just as a malformed number
        // does.
        const double value = entries.value(QLatin1String(key)).toDouble(&parsed);
        if (!parsed || value < min || value > max)
            ok = false;
        return value;
    }
    bool flag(const char* key) {
        const QString value = entries.value(QLatin1String(key)).toLower();
        if (value == QLatin1String("yes") || value == QLatin1String("true"))
            return true;
        if (value != QLatin1String("no") && value != QLatin1String("false"))
            ok = false;
        return false;
    }
};

}  // namespace

std::optional<ReduceFilter> loadReduceFilter(const QString& path) {
    const auto entries = readEntries(path);
    if (!entries)
        return std::nullopt;
    Reader read{*entries};
    ReduceFilter filter;
    filter.targetDpi = read.number("images/target-dpi", 10, 2400);
    filter.downsampleThreshold = read.number("images/downsample-threshold", 1, 10);
    // The cast drops any fraction: "70.9" becomes 70.
    filter.jpegQuality = static_cast<int>(read.number("images/jpeg-quality", 1, 100));
    filter.minPixels = static_cast<qint64>(read.number("images/min-pixels", 0, 1e12));
    filter.minSaving = read.number("images/min-saving", 0, 0.99);
    filter.losslessRatioLimit = read.number("images/lossless-ratio-limit", 1, 1e6);
    filter.recompressFlate = read.flag("document/recompress-flate");
    filter.objectStreams = read.flag("document/object-streams");
    if (!read.ok)
        return std::nullopt;
    return filter;
}

QString defaultFilterPath() {
    QStringList candidates;
    if (QCoreApplication::instance()) {
        candidates << QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                      QStringLiteral(TOVIRA_PDF_FILTER_RELATIVE_TO_BIN));
    }
    candidates << QStringLiteral(TOVIRA_PDF_FILTER_BUILD_PATH)
               << QStringLiteral(TOVIRA_PDF_FILTER_INSTALL_PATH);
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    // Never empty, since two candidates are added even without an application object.
    return candidates.first();
}

}  // namespace PDFTools::detail
