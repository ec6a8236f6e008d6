// The image engine's size limit: every output at or under the limit and
// within 10 % of it when the plain result was over; a result that fits as
// asked the same, byte for byte, as without the limit; JPEG at the highest
// quality that fits (read from the file's quantisation table, and checked
// against plain conversions at that quality and the one above); pictures
// shrunk, with a warning, not below 320 pixels; a limit that cannot be met
// failing with a message naming it and nothing written. The source is a
// detailed, noisy picture drawn here with the vips command-line tool, and
// every limit is set from plain conversions of it, so that sizes mean
// something whatever the encoders' versions.
#include "ImageConverter.h"

#include "Lang.h"
#include "OutputNaming.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <functional>

namespace {

bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning().noquote() << program << args.join(' ')
                             << "failed:" << process.readAllStandardError();
        return false;
    }
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A photo-like picture with detail everywhere: three planes of noise,
// each blurred a little so that it has texture rather than pure grain, as
// a lossless PNG.
bool makeDetailed(const QString& path, int width, int height) {
    QStringList planes;
    for (int plane = 0; plane < 3; ++plane) {
        const QString noise = path + QStringLiteral(".n%1.v").arg(plane);
        const QString blurred = path + QStringLiteral(".b%1.v").arg(plane);
        if (!run("vips", {"gaussnoise", noise, QString::number(width), QString::number(height),
                          "--mean", "128", "--sigma", "70"}) ||
            !run("vips", {"gaussblur", noise, blurred, "1.2"}))
            return false;
        planes.append(blurred);
    }
    const QString joined = path + QStringLiteral(".j.v");
    return run("vips", {"bandjoin", planes.join(' '), joined}) &&
           run("vips", {"cast", joined, path, "uchar"});
}

int headerField(const QString& path, const char* field) {
    QByteArray out;
    if (!run("vipsheader", {"-f", QString::fromLatin1(field), path}, &out))
        return -1;
    return out.trimmed().toInt();
}

int longEdge(const QString& path) {
    return std::max(headerField(path, "width"), headerField(path, "height"));
}

// The libjpeg quality (1..100) whose scaled standard luminance table is the
// first quantisation table of the JPEG file; 0 when none matches.
int jpegQuality(const QByteArray& file) {
    // Annex K's luminance table in the zigzag order a DQT segment stores.
    static constexpr std::array<int, 64> base = {
        16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
        26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
        56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
        95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
    const qsizetype at = file.indexOf(QByteArray("\xFF\xDB", 2));
    if (at < 0 || at + 5 + 64 > file.size() || (uint8_t(file[at + 4]) >> 4) != 0)
        return 0;
    for (int quality = 1; quality <= 100; ++quality) {
        const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
        bool same = true;
        for (int i = 0; i < 64 && same; ++i)
            same = std::clamp((base[i] * scale + 50) / 100, 1, 255) == uint8_t(file[at + 5 + i]);
        if (same)
            return quality;
    }
    return 0;
}

enum class Kind { above, quality, shrink, floor, impossible };

}  // namespace

class TestImageSizeLimit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void limits_data();
    void limits();

private:
    // A plain conversion (no limit) of `source`, and its path.
    QString plain(const QString& source, ImageFormat format, double quality,
                  std::optional<qint64> maxPixel, const QString& name);

    QTemporaryDir dir_;
    QString large_;
    QString small_;
};

void TestImageSizeLimit::initTestCase() {
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    Lang::shared().setChoice(AppLanguage::vi);
    QVERIFY(ImageConverter::initialize());
    // Large enough for the search's mosaic, and one without it.
    large_ = dir_.filePath("large.png");
    small_ = dir_.filePath("small.png");
    QVERIFY(makeDetailed(large_, 1600, 1200));
    QVERIFY(makeDetailed(small_, 900, 700));
}

QString TestImageSizeLimit::plain(const QString& source, ImageFormat format, double quality,
                                  std::optional<qint64> maxPixel, const QString& name) {
    const QString folder = dir_.filePath("plain-" + name);
    QDir().mkpath(folder);
    const QUrl to = QUrl::fromLocalFile(folder + "/p." + rawValue(format));
    return ImageConverter::convert(QUrl::fromLocalFile(source), to,
                                   {.format = format, .quality = quality, .maxPixel = maxPixel})
        .toLocalFile();
}

void TestImageSizeLimit::limits_data() {
    QTest::addColumn<ImageFormat>("format");
    QTest::addColumn<bool>("smallSource");
    QTest::addColumn<Kind>("kind");
    const struct {
        const char* name;
        ImageFormat format;
        bool small;
        Kind kind;
    } rows[] = {
        {"jpg above the plain file", ImageFormat::jpg, false, Kind::above},
        {"jpg lower quality", ImageFormat::jpg, false, Kind::quality},
        {"jpg lower quality, small picture", ImageFormat::jpg, true, Kind::quality},
        {"jpg shrunk", ImageFormat::jpg, false, Kind::shrink},
        {"jpg smallest that fits", ImageFormat::jpg, false, Kind::floor},
        {"jpg cannot fit", ImageFormat::jpg, false, Kind::impossible},
        {"heic above the plain file", ImageFormat::heic, false, Kind::above},
        {"heic lower quality", ImageFormat::heic, false, Kind::quality},
        {"heic lower quality, small picture", ImageFormat::heic, true, Kind::quality},
        {"heic shrunk", ImageFormat::heic, false, Kind::shrink},
        {"heic near the smallest", ImageFormat::heic, false, Kind::floor},
        {"heic cannot fit", ImageFormat::heic, false, Kind::impossible},
        {"png above the plain file", ImageFormat::png, false, Kind::above},
        {"png shrunk", ImageFormat::png, false, Kind::shrink},
        {"png smallest that fits", ImageFormat::png, false, Kind::floor},
        {"png cannot fit", ImageFormat::png, false, Kind::impossible},
    };
    for (const auto& row : rows)
        QTest::newRow(row.name) << row.format << row.small << row.kind;
}

void TestImageSizeLimit::limits() {
    QFETCH(ImageFormat, format);
    QFETCH(bool, smallSource);
    QFETCH(Kind, kind);
    constexpr double quality = 0.85;
    const QString source = smallSource ? small_ : large_;
    const int sourceEdge = smallSource ? 900 : 1600;
    const QString tag = QString::fromUtf8(QTest::currentDataTag()).replace(' ', '-');

    const QString reference = plain(source, format, quality, std::nullopt, tag);
    const qint64 plainBytes = QFileInfo(reference).size();
    qint64 limit = 0;
    switch (kind) {
        case Kind::above:
            limit = plainBytes + 1000;
            break;
        case Kind::quality:
            limit = plainBytes * 3 / 4;
            break;
        case Kind::shrink:
            // Half of what the lowest quality gives at full size (PNG has
            // only its lossless file).
            limit =
                (format == ImageFormat::png
                     ? plainBytes
                     : QFileInfo(plain(source, format, 0.3, std::nullopt, tag + "-low")).size()) /
                2;
            break;
        case Kind::floor:
        case Kind::impossible: {
            // The lowest quality at the smallest size. For HEIC the
            // converter's quality follows the picture, so the smallest file
            // is bounded instead: quality 0 makes less than the search's
            // lowest quality, and the chosen one (above 0.3) more.
            const bool heic = format == ImageFormat::heic;
            const double low = kind == Kind::impossible ? 0.0 : heic ? quality : 0.3;
            const qint64 smallest =
                QFileInfo(plain(source, format, low, qint64(320), tag + "-320")).size();
            if (kind == Kind::impossible)
                limit = smallest / 2;
            else
                limit = heic ? smallest : smallest * 103 / 100;
            break;
        }
    }
    QVERIFY(limit > 0);

    const QString folder = dir_.filePath("out-" + tag);
    QVERIFY(QDir().mkpath(folder));
    const QUrl to = QUrl::fromLocalFile(folder + "/o." + rawValue(format));
    ConvertWarnings warnings;
    QString failure;
    QString written;
    try {
        written = ImageConverter::convert(
                      QUrl::fromLocalFile(source), to,
                      {.format = format, .quality = quality, .maxBytes = limit}, nullptr, &warnings)
                      .toLocalFile();
    } catch (const ConvertError& error) {
        failure = error.message();
    }
    const QStringList notes = warnings.take();

    if (kind == Kind::impossible) {
        QCOMPARE(failure, L("Không thể làm ảnh nhỏ hơn %@", formatBytes(limit)));
        QVERIFY(failure.contains(formatBytes(limit)));
        QVERIFY2(entries(folder).isEmpty(), qPrintable(entries(folder).join(", ")));
        return;
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(entries(folder), QStringList{"o." + rawValue(format)});
    const qint64 bytes = QFileInfo(written).size();
    const int edge = longEdge(written);
    QVERIFY2(bytes <= limit, qPrintable(QStringLiteral("%1 > %2").arg(bytes).arg(limit)));

    if (kind == Kind::above) {
        QCOMPARE(contents(written), contents(reference));
        QVERIFY(notes.isEmpty());
        return;
    }
    // The plain file was over the limit: the result comes close to it.
    QVERIFY2(bytes >= limit * 9 / 10,
             qPrintable(QStringLiteral("%1 is under 90 % of %2").arg(bytes).arg(limit)));

    if (kind == Kind::quality) {
        QCOMPARE(edge, sourceEdge);
        QVERIFY(notes.isEmpty());
        if (format == ImageFormat::jpg) {
            // The highest quality that fits: the same file as a plain
            // conversion at it, and the quality above it does not fit.
            const int reached = jpegQuality(contents(written));
            QVERIFY(reached >= 30 && reached < 85);
            QCOMPARE(contents(written),
                     contents(plain(source, format, reached / 100.0, std::nullopt, tag + "-at")));
            QVERIFY(QFileInfo(
                        plain(source, format, (reached + 1) / 100.0, std::nullopt, tag + "-above"))
                        .size() > limit);
        }
        return;
    }

    // Shrunk: smaller than the source, never below 320 pixels, and said so.
    QVERIFY2(edge >= 320 && edge < sourceEdge, qPrintable(QString::number(edge)));
    if (format == ImageFormat::jpg)
        QCOMPARE(jpegQuality(contents(written)), 30);
    const int width = headerField(written, "width");
    const int height = headerField(written, "height");
    QCOMPARE(notes, QStringList{L("Ảnh được thu nhỏ còn %d×%d để vừa giới hạn dung lượng %@", width,
                                  height, formatBytes(limit))});
    // At the smallest size that fits, the step above 320 (at most 5 %
    // larger) would not.
    if (kind == Kind::floor && format != ImageFormat::heic)
        QVERIFY2(edge < 337, qPrintable(QString::number(edge)));
}

QTEST_GUILESS_MAIN(TestImageSizeLimit)
#include "TestImageSizeLimit.moc"
