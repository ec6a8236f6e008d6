// Thumbnails made from files: upright photos in their colours, a PDF's first
// page on white in its proportions, and failures for files without a
// picture.
#include "ThumbnailMaker.h"

#include "ConvertError.h"
#include "ImageConverter.h"
#include "support/PDFObjects.h"
#include "support/Programs.h"
#include "support/TestFiles.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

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

}  // namespace

class TestThumbnailMaker : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(ImageConverter::initialize());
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

    void filesWithoutAPictureFail_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::newRow("text as an image") << QByteArray("not a picture") << int(FileKind::image);
        QTest::newRow("text as a PDF") << QByteArray("not a PDF") << int(FileKind::pdf);
        QTest::newRow("PDF cut short") << twoPagePdf().left(120) << int(FileKind::pdf);
        QTest::newRow("a kind without pictures") << twoPagePdf() << int(FileKind::other);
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
