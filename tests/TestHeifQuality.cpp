// HEIC's per-picture quality: the luma SSIM it is judged by (against known
// values and FFmpeg's ssim filter), the choice following the picture's
// content, and HEIC files that keep about the JPEG's similarity to the
// source at the same setting. Fixtures are drawn here; outputs are decoded
// with the vips command-line tool, independently of the converter.
#include "HeifQuality.h"
#include "ImageConverter.h"
#include "LumaSsim.h"

#include "Lang.h"
#include "OutputNaming.h"
#include "SettingsStore.h"

#include "support/Programs.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace Programs;
using namespace TestFiles;

// The SSIM a HEIC may lose against the JPEG at the same setting.
constexpr double allowedLoss = 0.003;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// A photo-like picture: smooth shading, hard-edged shapes and, when
// `noise` is above 0, grain of about that many levels (a fixed sequence, so
// every run draws the same picture).
Picture draw(int width, int height, int noise) {
    Picture picture{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    uint32_t state = 12345;
    const auto grain = [&] {
        state = state * 1664525u + 1013904223u;
        return noise == 0 ? 0 : int(state >> 24) % (2 * noise + 1) - noise;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double shade = std::sin(x / 90.0) * std::cos(y / 130.0);
            const bool box = (x / 160 + y / 120) % 3 == 0 && x % 160 > 30 && y % 120 > 20;
            const int base[3] = {int(120 + 80 * shade),
                                 int(140 + 60 * std::cos(x / 70.0 + y / 50.0)),
                                 box ? 40 : int(170 - 50 * shade)};
            uint8_t* p = picture.rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(std::clamp(base[c] + grain(), 0, 255));
        }
    }
    return picture;
}

bool writePpm(const QString& path, const Picture& picture) {
    QFile file(path);
    const QByteArray header = "P6\n" + QByteArray::number(picture.width) + ' ' +
                              QByteArray::number(picture.height) + "\n255\n";
    return file.open(QIODevice::WriteOnly) && file.write(header) == header.size() &&
           file.write(reinterpret_cast<const char*>(picture.rgb.data()),
                      qint64(picture.rgb.size())) == qint64(picture.rgb.size());
}

// Any image file decoded by vips into packed RGB; empty on failure.
Picture decode(const QString& path) {
    const QString ppm = path + QStringLiteral(".ppm");
    if (!run("vips", {"copy", path, ppm}))
        return {};
    QFile file(ppm);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    // vips writes "P6", an optional comment line, "W H", "255", then samples.
    const QList<QByteArray> lines = data.left(200).split('\n');
    qsizetype offset = 0;
    QList<QByteArray> fields;
    for (const QByteArray& line : lines) {
        offset += line.size() + 1;
        if (line.startsWith('#'))
            continue;
        fields += line.simplified().split(' ');
        if (fields.size() >= 4)
            break;
    }
    if (fields.size() < 4 || fields[0] != "P6")
        return {};
    Picture picture{fields[1].toInt(), fields[2].toInt(), {}};
    const size_t bytes = size_t(picture.width) * size_t(picture.height) * 3;
    if (size_t(data.size() - offset) < bytes)
        return {};
    picture.rgb.assign(data.begin() + offset, data.begin() + offset + qsizetype(bytes));
    return picture;
}

double ssimTo(const Picture& source, const Picture& decoded) {
    if (decoded.width != source.width || decoded.height != source.height)
        return 0.0;
    return LumaSsim::rgbSsim(source.rgb.data(), decoded.rgb.data(), source.width, source.height);
}

// FFmpeg's ssim filter on the grey (BT.601) versions of two files.
double ffmpegSsim(const QString& a, const QString& b) {
    // The filter reports on the error output.
    const Ran ssim =
        capture("ffmpeg", {"-nostdin", "-hide_banner", "-i", a, "-i", b, "-lavfi",
                           "[0]format=gray[a];[1]format=gray[b];[a][b]ssim", "-f", "null", "-"});
    if (ssim.exitCode != 0) {
        qWarning().noquote() << "ffmpeg's ssim filter failed:" << ssim.err;
        return -1;
    }
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("All:([0-9.]+)")).match(ssim.err);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

}  // namespace

class TestHeifQuality : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
        ImageConverter::initialize();
        QVERIFY(dir_.isValid());
    }

    // Values worked out by hand from the formula: two flat planes 10 levels
    // apart differ in their means only.
    void ssimKnownValues_data() {
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<double>("expected");
        QTest::newRow("identical") << 100 << 100 << 1.0;
        // (2 * 6400 * 7040 + 416) / (6400^2 + 7040^2 + 416) for each window.
        QTest::newRow("10 levels apart") << 100 << 110 << 90112416.0 / 90522016.0;
        QTest::newRow("black and white") << 0 << 255 << 416.0 / (16320.0 * 16320.0 + 416.0);
    }
    void ssimKnownValues() {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(double, expected);
        const std::vector<uint8_t> first(64 * 48, uint8_t(a));
        const std::vector<uint8_t> second(64 * 48, uint8_t(b));
        QVERIFY(std::abs(LumaSsim::ssim(first.data(), second.data(), 64, 48) - expected) < 1e-9);
    }

    // A picture with its own detail is most similar to itself, and its
    // similarity to a JPEG of itself is FFmpeg's to four decimals.
    void ssimAsFfmpeg_data() {
        QTest::addColumn<int>("quality");
        QTest::newRow("JPEG 20") << 20;
        QTest::newRow("JPEG 80") << 80;
    }
    void ssimAsFfmpeg() {
        QFETCH(int, quality);
        const Picture picture = draw(333, 250, 20);
        const QString source = dir_.filePath("ffmpeg.ppm");
        const QString jpeg = dir_.filePath(QStringLiteral("ffmpeg-%1.jpg").arg(quality));
        QVERIFY(writePpm(source, picture));
        QVERIFY(run("vips", {"jpegsave", source, jpeg, "--Q", QString::number(quality)}));
        const Picture decoded = decode(jpeg);
        QCOMPARE(ssimTo(picture, picture), 1.0);
        const double ours = ssimTo(picture, decoded);
        const double theirs = ffmpegSsim(source, jpeg + QStringLiteral(".ppm"));
        QVERIFY2(ours < 0.999 && std::abs(ours - theirs) < 1e-4,
                 qPrintable(QStringLiteral("%1 against FFmpeg's %2").arg(ours).arg(theirs)));
    }

    // Grain that JPEG's tables drop costs JPEG similarity that HEVC keeps, so
    // a grainy photo needs a lower encoder quality than a clean one for the
    // same similarity.
    void qualityFollowsContent() {
        const Picture clean = draw(1024, 768, 0);
        const Picture grainy = draw(1024, 768, 24);
        const int forClean = HeifQuality::measured(clean.rgb.data(), 1024, 768, 85, nullptr);
        const int forGrainy = HeifQuality::measured(grainy.rgb.data(), 1024, 768, 85, nullptr);
        QVERIFY2(forGrainy < forClean, qPrintable(QStringLiteral("%1 for the grainy photo, %2 "
                                                                 "for the clean one")
                                                      .arg(forGrainy)
                                                      .arg(forClean)));
    }

    // A raised flag stops the search (the writer then stops too), and a
    // picture too small to measure gets the fixed mapping.
    void fallbackWithoutMeasuring_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("cancelled") << QSize(1024, 768) << true;
        QTest::newRow("20 pixels high") << QSize(400, 20) << false;
    }
    void fallbackWithoutMeasuring() {
        QFETCH(QSize, size);
        QFETCH(bool, cancelled);
        const Picture picture = draw(size.width(), size.height(), 24);
        const CancelFlag cancel{cancelled};
        for (int quality : {30, 85})
            QCOMPARE(HeifQuality::measured(picture.rgb.data(), size.width(), size.height(), quality,
                                           &cancel),
                     HeifQuality::fallback(quality));
    }

    // The whole path: the written HEIC, decoded, is within the allowance of
    // the JPEG written at the same setting, and smaller where the content
    // lets HEVC be.
    void heicAsSimilarAsJpeg_data() {
        QTest::addColumn<int>("noise");
        QTest::addColumn<double>("quality");
        QTest::addColumn<bool>("smaller");
        QTest::newRow("clean, 0.5") << 0 << 0.5 << true;
        QTest::newRow("clean, 0.85") << 0 << 0.85 << true;
        QTest::newRow("grainy, 0.5") << 24 << 0.5 << true;
        QTest::newRow("grainy, 0.85") << 24 << 0.85 << true;
        QTest::newRow("small, 0.85") << 8 << 0.85 << true;
    }
    void heicAsSimilarAsJpeg() {
        QFETCH(int, noise);
        QFETCH(double, quality);
        QFETCH(bool, smaller);
        const QSize size = QString(QTest::currentDataTag()).startsWith("small") ? QSize(300, 200)
                                                                                : QSize(1024, 768);
        const Picture picture = draw(size.width(), size.height(), noise);
        const QString name = QStringLiteral("photo-%1-%2").arg(noise).arg(size.width());
        const QString ppm = dir_.filePath(name + ".ppm");
        const QString source = dir_.filePath(name + ".png");
        QVERIFY(writePpm(ppm, picture));
        QVERIFY(run("vips", {"copy", ppm, source}));
        const Outputs o = bothFormats(source, quality);
        const double jpegSsim = ssimTo(picture, decode(o.jpeg));
        const double heicSsim = ssimTo(picture, decode(o.heic));
        const QString figures = QStringLiteral("JPEG %1 (%2 bytes), HEIC %3 (%4 bytes)")
                                    .arg(jpegSsim)
                                    .arg(o.jpegBytes)
                                    .arg(heicSsim)
                                    .arg(o.heicBytes);
        QVERIFY2(jpegSsim > 0.5 && heicSsim >= jpegSsim - allowedLoss, qPrintable(figures));
        if (smaller)
            QVERIFY2(o.heicBytes < o.jpegBytes, qPrintable(figures));
    }

    // A JPEG saved again as JPEG at about its own quality stays almost
    // exactly what it was, which HEVC can only match at many times the
    // size; the HEIC stays about as large as the JPEG instead.
    void heicOfJpegNoLargerThanJpeg_data() {
        QTest::addColumn<int>("sourceQuality");
        QTest::addColumn<double>("quality");
        QTest::newRow("JPEG 85 at 0.85") << 85 << 0.85;
        QTest::newRow("JPEG 90 at 0.9") << 90 << 0.9;
    }
    void heicOfJpegNoLargerThanJpeg() {
        QFETCH(int, sourceQuality);
        QFETCH(double, quality);
        const Picture picture = draw(1024, 768, 4);
        const QString ppm = dir_.filePath(QStringLiteral("resaved.ppm"));
        const QString source = dir_.filePath(QStringLiteral("resaved-%1.jpg").arg(sourceQuality));
        QVERIFY(writePpm(ppm, picture));
        QVERIFY(
            run("vips", {"copy", ppm, QStringLiteral("%1[Q=%2]").arg(source).arg(sourceQuality)}));
        const Outputs o = bothFormats(source, quality);
        QVERIFY(o.jpegBytes > 0 && o.heicBytes > 0);
        QVERIFY2(
            o.heicBytes <= o.jpegBytes * 11 / 10,
            qPrintable(
                QStringLiteral("JPEG %1 bytes, HEIC %2 bytes").arg(o.jpegBytes).arg(o.heicBytes)));
    }

private:
    struct Outputs {
        QString jpeg;
        QString heic;
        qint64 jpegBytes = 0;
        qint64 heicBytes = 0;
    };
    // `source` converted at full size to JPEG and to HEIC at `quality`.
    Outputs bothFormats(const QString& source, double quality) {
        Outputs o;
        const QString folder = dir_.filePath(QStringLiteral("out-%1").arg(++outputs_));
        if (!QDir().mkpath(folder))
            return o;
        o.jpeg = ImageConverter::convert(url(source), url(folder + "/o.jpg"),
                                         {.format = ImageFormat::jpg, .quality = quality})
                     .toLocalFile();
        o.heic = ImageConverter::convert(url(source), url(folder + "/o.heic"),
                                         {.format = ImageFormat::heic, .quality = quality})
                     .toLocalFile();
        o.jpegBytes = QFileInfo(o.jpeg).size();
        o.heicBytes = QFileInfo(o.heic).size();
        return o;
    }

    int outputs_ = 0;

private:
    QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(TestHeifQuality)
#include "TestHeifQuality.moc"
