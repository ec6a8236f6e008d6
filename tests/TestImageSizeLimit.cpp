// The image engine's size limit: every output at or under the limit and
// within 10 % of it when the plain result was over; a result that fits as
// asked the same, byte for byte, as without the limit; JPEG at the highest
// quality that fits (read from the file's quantisation table, and checked
// against plain conversions at that quality and the one above); pictures
// shrunk, with a warning, not below 320 pixels; a limit that cannot be met
// failing with a message naming it and nothing written. The source is a
// detailed, noisy picture drawn here with the vips command-line tool, and
// every limit is set from plain conversions of it, so that sizes mean
// something whatever the encoders' versions. The search itself is also run
// on pictures in memory, whose files the test makes again with the same
// encoders: after shrinking, the quality rises again to the highest that
// fits at the size kept, and HEIC's lowest quality is the one measured on
// the photo.
#include "HeifQuality.h"
#include "HeifWriter.h"
#include "ImageConverter.h"
#include "SizeFit.h"
#include "VipsOutput.h"

#include "Cancel.h"
#include "Lang.h"
#include "OutputNaming.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <vips/vips8>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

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

// Clouds of colour: noise blurred into soft shading, as a lossless PNG.
bool makeSmooth(const QString& path, int width, int height) {
    const QString noise = path + QStringLiteral(".n.v");
    const QString blurred = path + QStringLiteral(".b.v");
    return run("vips", {"gaussnoise", noise, QString::number(width), QString::number(height),
                        "--mean", "128", "--sigma", "90", "--seed", "7"}) &&
           run("vips", {"gaussblur", noise, blurred, "12"}) &&
           run("vips", {"bandjoin", QStringLiteral("%1 %1 %1").arg(blurred), noise + ".j.v"}) &&
           run("vips",
               {"linear", "--", noise + ".j.v", noise + ".l.v", "6 5 4", "-640 -512 -384"}) &&
           run("vips", {"cast", noise + ".l.v", path, "uchar"});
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

// The picture of an image file in memory, as opaque 8-bit sRGB, as the
// converter hands it to the search.
vips::VImage rgbInMemory(const QString& path) {
    return vips::VImage::new_from_file(path.toUtf8().constData())
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}

// The file the converter's encoders make of `image`: JPEG at `quality`, or
// HEIC at libheif's `quality` with `chroma` offset; empty on failure.
QByteArray encoded(const vips::VImage& image, ImageFormat format, int quality, int chroma = 0) {
    if (format == ImageFormat::heic) {
        HeifWriter::Result failure = HeifWriter::Result::done;
        const auto picture = HeifWriter::Picture::from(image, std::nullopt, nullptr, failure);
        QByteArray file;
        if (!picture || picture->encode(quality, chroma, file, nullptr) != HeifWriter::Result::done)
            return {};
        return file;
    }
    void* buffer = nullptr;
    size_t length = 0;
    image.write_to_buffer(".jpg", &buffer, &length, jpegOptions(quality));
    const std::unique_ptr<void, decltype(&g_free)> owned(buffer, &g_free);
    return QByteArray(static_cast<const char*>(buffer), qsizetype(length));
}

// The libheif quality measured on `image` for JPEG's `quality`.
int heifQuality(const vips::VImage& image, int quality) {
    size_t size = 0;
    const std::unique_ptr<void, decltype(&g_free)> rgb(
        vips_image_write_to_memory(image.get_image(), &size), &g_free);
    return HeifQuality::measured(static_cast<const uint8_t*>(rgb.get()), image.width(),
                                 image.height(), quality, nullptr);
}

}  // namespace

class TestImageSizeLimit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void limits_data();
    void limits();
    void raisedAfterShrinking_data();
    void raisedAfterShrinking();
    void heicLowestOfThePhoto();
    void cancelledDuringSearch_data();
    void cancelledDuringSearch();

private:
    // A plain conversion (no limit) of `source`, and its path.
    QString plain(const QString& source, ImageFormat format, double quality,
                  std::optional<qint64> maxPixel, const QString& name);

    QTemporaryDir dir_;
    QString large_;
    QString small_;
    QString smooth_;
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
    // Broad soft shading without grain, which HEVC keeps at lower qualities
    // than the noisy picture.
    smooth_ = dir_.filePath("smooth.png");
    QVERIFY(makeSmooth(smooth_, 1600, 1200));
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
        written = ImageConverter::convert(QUrl::fromLocalFile(source), to,
                                          {.format = format, .quality = quality, .maxBytes = limit},
                                          nullptr, &warnings)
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
    // The quality rises again at the size kept (see raisedAfterShrinking).
    if (format == ImageFormat::jpg) {
        const int reached = jpegQuality(contents(written));
        QVERIFY2(reached >= 30 && reached <= 85, qPrintable(QString::number(reached)));
    }
    const int width = headerField(written, "width");
    const int height = headerField(written, "height");
    QCOMPARE(notes, QStringList{L("Ảnh được thu nhỏ còn %d×%d để vừa giới hạn dung lượng %@", width,
                                  height, formatBytes(limit))});
    // At the smallest size that fits, the step above 320 (at most 5 %
    // larger) would not.
    if (kind == Kind::floor && format != ImageFormat::heic)
        QVERIFY2(edge < 337, qPrintable(QString::number(edge)));
}

void TestImageSizeLimit::raisedAfterShrinking_data() {
    QTest::addColumn<ImageFormat>("format");
    QTest::addColumn<double>("share");  // of the lowest quality's full-size file
    // Just under the lowest quality's file: one step of the long edge, the
    // one reduced while the lowest quality's file is made.
    QTest::newRow("jpg, nearly all") << ImageFormat::jpg << 0.95;
    QTest::newRow("jpg, a half") << ImageFormat::jpg << 0.5;
    QTest::newRow("jpg, a fifth") << ImageFormat::jpg << 0.2;
    QTest::newRow("heic, a half") << ImageFormat::heic << 0.5;
    QTest::newRow("heic, a fifth") << ImageFormat::heic << 0.2;
}

// When even the lowest quality does not fit, the picture shrinks, and at
// the size kept the quality rises again: the file is the picture's at the
// highest quality, not above the chosen one, that fits.
void TestImageSizeLimit::raisedAfterShrinking() {
    QFETCH(ImageFormat, format);
    QFETCH(double, share);
    constexpr int chosen = 85;
    const bool heic = format == ImageFormat::heic;
    const vips::VImage image = rgbInMemory(large_);
    const int top = heic ? heifQuality(image, chosen) : chosen;
    const int lowest = heic ? heifQuality(image, SizeFit::lowestQuality) : SizeFit::lowestQuality;
    const qint64 lowestBytes = encoded(image, format, lowest).size();
    QVERIFY(lowestBytes > 0);
    const qint64 limit = qint64(double(lowestBytes) * share);

    const SizeFit::Fitted fitted = SizeFit::fit(image, format, chosen, limit, nullptr);
    QVERIFY(fitted.shrunk);
    QCOMPARE(fitted.picture.width(), fitted.width);
    QVERIFY(fitted.width < image.width());
    QVERIFY2(fitted.file.size() <= limit && fitted.file.size() >= limit * 9 / 10,
             qPrintable(QStringLiteral("%1 for %2").arg(fitted.file.size()).arg(limit)));
    QVERIFY2(
        fitted.quality >= lowest && fitted.quality <= top,
        qPrintable(QStringLiteral("%1 outside %2..%3").arg(fitted.quality).arg(lowest).arg(top)));
    // The picture is the whole one reduced with Lanczos-3, once, when
    // reduced from it: libvips' own reduction within rounding. A cubic
    // kernel, or a second reduction after a first, differs from it by half
    // a level on average on this picture, and by 4 or more here and there.
    if (fitted.reductions == 1 && fitted.fromWhole == 1) {
        const vips::VImage direct =
            image.resize(double(fitted.width) / image.width(),
                         vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
        QCOMPARE(direct.width(), fitted.picture.width());
        QCOMPARE(direct.height(), fitted.picture.height());
        const vips::VImage difference = (fitted.picture.cast(VIPS_FORMAT_FLOAT) - direct).abs();
        QVERIFY2(difference.max() <= 3 && difference.avg() < 0.3,
                 qPrintable(QStringLiteral("differs by up to %1, %2 on average")
                                .arg(difference.max())
                                .arg(difference.avg())));
    }
    // the file is the one the encoder makes of that picture at that quality,
    QCOMPARE(encoded(fitted.picture, format, fitted.quality, fitted.chromaOffset), fitted.file);
    // and the next finer one (HEIC: full chroma, else the next quality)
    // would not fit.
    QByteArray finer;
    if (fitted.chromaOffset > 0)
        finer = encoded(fitted.picture, format, fitted.quality);
    else if (fitted.quality < top)
        finer = encoded(fitted.picture, format, std::min(top, fitted.quality + (heic ? 2 : 1)));
    QVERIFY2(finer.isNull() || finer.size() > limit,
             qPrintable(QStringLiteral("quality %1 fits too: %2 for %3")
                            .arg(fitted.quality)
                            .arg(finer.size())
                            .arg(limit)));
}

// HEIC's lowest quality before the picture shrinks is the one measured on
// this photo for JPEG's lowest, not the fixed table's: with the limit between
// the full-size files at the two, the picture keeps its size exactly when
// the file at the photo's own lowest quality fits. The smooth picture needs
// a much lower one than the table's (which serves the photo that needs the
// most).
void TestImageSizeLimit::heicLowestOfThePhoto() {
    const vips::VImage image = rgbInMemory(smooth_);
    const int measured = heifQuality(image, SizeFit::lowestQuality);
    const int fixed = HeifQuality::fallback(SizeFit::lowestQuality);
    QVERIFY2(measured != fixed, qPrintable(QStringLiteral("both %1").arg(measured)));
    const qint64 atMeasured = encoded(image, ImageFormat::heic, measured).size();
    const qint64 atFixed = encoded(image, ImageFormat::heic, fixed).size();
    QVERIFY(atMeasured > 0 && atFixed > 0 && atMeasured != atFixed);
    const qint64 limit = (atMeasured + atFixed) / 2;

    const SizeFit::Fitted fitted = SizeFit::fit(image, ImageFormat::heic, 85, limit, nullptr);
    QVERIFY(fitted.file.size() <= limit);
    QVERIFY2(fitted.shrunk == (atMeasured > limit),
             qPrintable(QStringLiteral("measured %1: %2 bytes, fixed %3: %4 bytes, shrunk %5")
                            .arg(measured)
                            .arg(atMeasured)
                            .arg(fixed)
                            .arg(atFixed)
                            .arg(fitted.shrunk)));
    if (!fitted.shrunk)
        QVERIFY(fitted.quality >= measured);
}

void TestImageSizeLimit::cancelledDuringSearch_data() {
    QTest::addColumn<ImageFormat>("format");
    QTest::addColumn<double>("share");  // of the lowest quality's full-size file
    QTest::newRow("jpg") << ImageFormat::jpg << 0.5;
    // The next size is reduced on a second thread while the lowest quality
    // is measured (see raisedAfterShrinking).
    QTest::newRow("jpg, reducing ahead") << ImageFormat::jpg << 0.95;
    QTest::newRow("heic") << ImageFormat::heic << 0.5;
}

// A stop while the search tries qualities and sizes in memory ends the
// conversion as a stop, with nothing written. The limit needs a shrink, so
// the search makes many files; the stop comes a third of the way through
// the time the same search took to the end.
void TestImageSizeLimit::cancelledDuringSearch() {
    QFETCH(ImageFormat, format);
    QFETCH(double, share);
    const QString tag = QString::fromUtf8(QTest::currentDataTag()).replace(' ', '-');
    const qint64 limit = qint64(
        double(QFileInfo(plain(large_, format, 0.3, std::nullopt, "cancel-low-" + tag)).size()) *
        share);
    const auto convertInto = [&](const QString& folder, const CancelFlag* cancel) {
        QDir().mkpath(folder);
        return ImageConverter::convert(
            QUrl::fromLocalFile(large_), QUrl::fromLocalFile(folder + "/o." + rawValue(format)),
            {.format = format, .quality = 0.85, .maxBytes = limit}, cancel);
    };

    const auto start = std::chrono::steady_clock::now();
    const QString whole = dir_.filePath("cancel-whole-" + tag);
    QVERIFY(QFileInfo::exists(convertInto(whole, nullptr).toLocalFile()));
    const auto took = std::chrono::steady_clock::now() - start;

    CancelFlag cancel{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(took / 3);
        cancel = true;
    });
    const QString folder = dir_.filePath("cancel-" + tag);
    QString outcome = QStringLiteral("converted");
    try {
        convertInto(folder, &cancel);
    } catch (const ConvertCancelled& stopped) {
        outcome = stopped.message();
    } catch (const ConvertError& error) {
        outcome = QStringLiteral("failed: ") + error.message();
    }
    stopper.join();
    QCOMPARE(outcome, QStringLiteral("Đã huỷ"));
    QVERIFY2(entries(folder).isEmpty(), qPrintable(entries(folder).join(", ")));
}

QTEST_GUILESS_MAIN(TestImageSizeLimit)
#include "TestImageSizeLimit.moc"
