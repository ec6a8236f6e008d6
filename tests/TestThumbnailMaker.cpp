// Thumbnails made from files: upright photos in their colours, a PDF's first
// page on white in its proportions, a video's frame a tenth of the way in,
// upright, and failures for files without a picture.
#include "ThumbnailMaker.h"

#include "ConvertError.h"
#include "ImageConverter.h"
#include "support/MediaTools.h"
#include "support/PDFObjects.h"
#include "support/Programs.h"
#include "support/TestFiles.h"

#include <QColorSpace>
#include <QDebug>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

using MediaTools::ffmpeg;
using TestFiles::readFile;
using TestFiles::url;
using TestFiles::writeFile;

namespace {

bool near(const QColor& a, const QColor& b, int tolerance = 40) {
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) <=
           tolerance;
}

// A page of 200 x 400 points, red above and blue below, then a green page.
QByteArray twoPagePdf() {
    using PdfObjects::stream;
    return PdfObjects::file({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 400] /Contents 4 0 R >>",
        stream("", "1 0 0 rg 0 200 200 200 re f 0 0 1 rg 0 0 200 200 re f"),
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 400] /Contents 6 0 R >>",
        stream("", "0 1 0 rg 0 0 200 400 re f"),
    });
}

// Colour profiles that come with Ghostscript (a package the tests install).
const QString iccDir = QStringLiteral("/usr/share/color/icc/ghostscript/");

int distance(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

// The picture of an image file as a PNG that Qt reads, made by libvips from
// `path` with `args` after the input and output (none: the stored values as
// they are).
QImage throughVips(const QString& path, const QStringList& args) {
    const QString png = path + QStringLiteral(".seen.png");
    const QString operation = args.isEmpty() ? QStringLiteral("copy") : args.first();
    if (!Programs::run(QStringLiteral("vips"), QStringList{operation, path, png} + args.mid(1)))
        return {};
    QImage image(png);
    QFile::remove(png);
    return image;
}

// Which quarter of the picture is red: "top-left", "bottom-right", ...;
// empty when none is.
QString redQuarter(const QImage& image) {
    const int w = image.width();
    const int h = image.height();
    for (const auto& [name, x, y] :
         {std::tuple{"top-left", w / 4, h / 4}, std::tuple{"top-right", 3 * w / 4, h / 4},
          std::tuple{"bottom-left", w / 4, 3 * h / 4},
          std::tuple{"bottom-right", 3 * w / 4, 3 * h / 4}}) {
        if (near(image.pixelColor(x, y), QColor(255, 0, 0), 90))
            return QString::fromLatin1(name);
    }
    return {};
}

}  // namespace

class TestThumbnailMaker : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString clip_;  // 320x180, green for 0.3 s, then blue with a red top-left quarter

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(ImageConverter::initialize());
        // Four seconds with the only keyframe at the start: the frame a
        // tenth of the way in (0.4 s) must be decoded past it.
        clip_ = dir_.filePath(QStringLiteral("quarters.mp4"));
        QVERIFY(
            ffmpeg({"-f", "lavfi", "-i",
                    "color=c=blue:s=320x180:r=10:d=4,"
                    "drawbox=x=0:y=0:w=160:h=90:color=red:t=fill,"
                    "drawbox=x=0:y=0:w=320:h=180:color=green:t=fill:enable='lt(t,0.3)'",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "100"},
                   clip_));
    }

    // Stored sideways with a red corner: shown upright, the corner where the
    // orientation tag puts it, within the square and in proportion.
    void photoIsUpright() {
        QImage stored(400, 300, QImage::Format_RGB32);
        stored.fill(QColor(128, 128, 128));
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x)
                stored.setPixelColor(x, y, QColor(255, 0, 0));
        }
        const QString source = dir_.filePath(QStringLiteral("sideways.jpg"));
        QVERIFY(stored.save(source, "JPEG", 95));
        QVERIFY(
            Programs::run("exiftool", {"-q", "-overwrite_original", "-Orientation#=6", source}));

        const QImage thumbnail =
            QImage::fromData(ThumbnailMaker::makePng(url(source), FileKind::image, 128), "PNG");
        QCOMPARE(thumbnail.size(), QSize(96, 128));
        QVERIFY(near(thumbnail.pixelColor(88, 8), QColor(255, 0, 0)));
        QVERIFY(near(thumbnail.pixelColor(8, 8), QColor(128, 128, 128)));
        QVERIFY(near(thumbnail.pixelColor(48, 120), QColor(128, 128, 128)));
    }

    // A photo in a wide colour space (a phone's Display P3, a camera's Adobe
    // RGB or ProPhoto) is made into sRGB pixels through its own profile:
    // rows and file managers paint thumbnails without colour management, so
    // the stored values would show dull or shifted colours.
    void photoIsMadeSrgb_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("transform");
        QTest::newRow("Display P3 JPEG") << "p3.jpg[Q=95]" << QStringList{"p3"};
        QTest::newRow("Display P3 HEIC") << "p3.heic[Q=90]" << QStringList{"p3"};
        QTest::newRow("Adobe RGB JPEG") << "adobe.jpg[Q=95]" << QStringList{iccDir + "a98.icc"};
        QTest::newRow("ProPhoto PNG, 16 bits")
            << "romm.png" << QStringList{iccDir + "rommrgb.icc", "--depth", "16"};
    }
    void photoIsMadeSrgb() {
        QFETCH(QString, name);
        QFETCH(QStringList, transform);
        // Red on the left, green on the right: saturated colours that each
        // colour space stores with clearly other numbers than sRGB.
        QImage plain(64, 48, QImage::Format_RGB32);
        plain.fill(QColor(40, 190, 70));
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 32; ++x)
                plain.setPixelColor(x, y, QColor(220, 30, 40));
        }
        const QString plainPath = dir_.filePath(QStringLiteral("plain.ppm"));
        QVERIFY(plain.save(plainPath, "PPM"));
        const QString source = dir_.filePath(name.section(u'[', 0, 0));
        QVERIFY(Programs::run(QStringLiteral("vips"),
                              QStringList{"icc_transform", plainPath, dir_.filePath(name)} +
                                  transform + QStringList{"--input-profile", "srgb"}));

        const QImage stored = throughVips(source, {});
        const QImage seen =
            throughVips(source, {"icc_transform", "srgb", "--embedded", "--intent", "relative"});
        QCOMPARE(stored.size(), QSize(64, 48));
        QCOMPARE(seen.size(), QSize(64, 48));
        const QImage thumbnail =
            QImage::fromData(ThumbnailMaker::makePng(url(source), FileKind::image, 128), "PNG");
        QCOMPARE(thumbnail.size(), QSize(64, 48));
        // Painted as it is, it is sRGB: no profile of another space comes
        // with it.
        QVERIFY(!thumbnail.colorSpace().isValid() ||
                thumbnail.colorSpace() == QColorSpace(QColorSpace::SRgb));
        for (const QPoint at : {QPoint(16, 24), QPoint(48, 24)}) {
            const QColor made = thumbnail.pixelColor(at);
            const QString seenAs = QDebug::toString(made) + " " +
                                   QDebug::toString(seen.pixelColor(at)) + " " +
                                   QDebug::toString(stored.pixelColor(at));
            QVERIFY2(distance(seen.pixelColor(at), stored.pixelColor(at)) >= 40,
                     qPrintable("the fixture is too close to sRGB: " + seenAs));
            QVERIFY2(distance(made, seen.pixelColor(at)) <= 15, qPrintable(seenAs));
            QVERIFY2(distance(made, stored.pixelColor(at)) >= 25, qPrintable(seenAs));
        }
    }

    void smallPictureIsNotEnlarged() {
        QImage small(40, 20, QImage::Format_RGB32);
        small.fill(QColor(0, 160, 0));
        const QString source = dir_.filePath(QStringLiteral("small.png"));
        QVERIFY(small.save(source, "PNG"));
        const QImage thumbnail =
            QImage::fromData(ThumbnailMaker::makePng(url(source), FileKind::image, 256), "PNG");
        QCOMPARE(thumbnail.size(), QSize(40, 20));
        QVERIFY(near(thumbnail.pixelColor(20, 10), QColor(0, 160, 0)));
    }

    void pdfShowsItsFirstPage() {
        const QString source = dir_.filePath(QStringLiteral("pages.pdf"));
        QVERIFY(writeFile(source, twoPagePdf()));
        const QImage thumbnail =
            QImage::fromData(ThumbnailMaker::makePng(url(source), FileKind::pdf, 128), "PNG");
        QCOMPARE(thumbnail.size(), QSize(64, 128));
        QVERIFY(near(thumbnail.pixelColor(32, 20), QColor(255, 0, 0)));
        QVERIFY(near(thumbnail.pixelColor(32, 108), QColor(0, 0, 255)));
    }

    // The display matrix turns the picture as a player shows it; the
    // thumbnail is that picture, fitted into the square.
    void videoFrameIsUpright_data() {
        QTest::addColumn<int>("rotateTag");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<QString>("red");
        QTest::newRow("no turn") << 0 << QSize(128, 72) << "top-left";
        QTest::newRow("quarter turn") << 90 << QSize(72, 128) << "bottom-left";
        QTest::newRow("half turn") << 180 << QSize(128, 72) << "bottom-right";
        QTest::newRow("three quarters") << 270 << QSize(72, 128) << "top-right";
    }
    void videoFrameIsUpright() {
        QFETCH(int, rotateTag);
        QFETCH(QSize, expected);
        QFETCH(QString, red);
        // Copying into MP4 with a display rotation (FFmpeg 6 on) or a rotate
        // tag (FFmpeg 5) writes a display matrix.
        const QString rotated = dir_.filePath(QStringLiteral("turned-%1.mp4").arg(rotateTag));
        QVERIFY(
            ffmpeg({"-display_rotation:v:0", QString::number(rotateTag), "-i", clip_, "-c", "copy"},
                   rotated) ||
            ffmpeg({"-i", clip_, "-c", "copy", "-metadata:s:v:0",
                    QStringLiteral("rotate=%1").arg(rotateTag)},
                   rotated));

        const QImage thumbnail =
            QImage::fromData(ThumbnailMaker::makePng(url(rotated), FileKind::video, 128), "PNG");
        QCOMPARE(thumbnail.size(), expected);
        QCOMPARE(redQuarter(thumbnail), red);
        // The picture's own colours, through the right YUV matrix.
        const QPoint blue = red == QLatin1String("top-left")
                                ? QPoint(3 * expected.width() / 4, 3 * expected.height() / 4)
                                : QPoint(expected.width() / 4, expected.height() / 4);
        QVERIFY(near(thumbnail.pixelColor(blue), QColor(0, 0, 255), 60));
    }

    // A frame smaller than the square keeps its size; non-square pixels are
    // shown square.
    void videoFrameIsNotEnlarged() {
        const QString wide = dir_.filePath(QStringLiteral("anamorphic.mkv"));
        QVERIFY(ffmpeg(
            {"-i", clip_, "-vf", "scale=60:40,setsar=2", "-c:v", "libx264", "-preset", "ultrafast"},
            wide));
        const QImage thumbnail =
            QImage::fromData(ThumbnailMaker::makePng(url(wide), FileKind::video, 256), "PNG");
        QCOMPARE(thumbnail.size(), QSize(120, 40));
        QCOMPARE(redQuarter(thumbnail), QStringLiteral("top-left"));
    }

    void videoStops() {
        const CancelFlag cancel{true};
        QVERIFY_THROWS_EXCEPTION(
            ConvertCancelled, ThumbnailMaker::makePng(url(clip_), FileKind::video, 128, &cancel));
    }

    void filesWithoutAPictureFail_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::newRow("text as an image") << QByteArray("not a picture") << int(FileKind::image);
        QTest::newRow("text as a PDF") << QByteArray("not a PDF") << int(FileKind::pdf);
        QTest::newRow("PDF cut short") << twoPagePdf().left(120) << int(FileKind::pdf);
        QTest::newRow("a kind without pictures") << twoPagePdf() << int(FileKind::other);
        QTest::newRow("text as a video") << QByteArray("not a video") << int(FileKind::video);
        const QByteArray clip = readFile(clip_);
        QTest::newRow("video cut short") << clip.left(clip.size() / 3) << int(FileKind::video);
        QTest::newRow("video without its index")
            << clip.left(48) + QByteArray(4000, '\x5a') << int(FileKind::video);
        const QString sound = dir_.filePath(QStringLiteral("voice.m4a"));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"}, sound));
        QTest::newRow("sound only") << readFile(sound) << int(FileKind::video);
    }
    void filesWithoutAPictureFail() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        const QString source = dir_.filePath(QStringLiteral("bad"));
        QVERIFY(writeFile(source, bytes));
        QVERIFY_THROWS_EXCEPTION(ConvertError,
                                 ThumbnailMaker::makePng(url(source), FileKind(kind), 128));
    }
};

QTEST_GUILESS_MAIN(TestThumbnailMaker)
#include "TestThumbnailMaker.moc"
