// Thumbnails made in the converter process: a photo, a PDF and a video come
// back as the pictures the thumbnail maker makes in the program itself; a
// damaged file or a converter that crashes fails only its own thumbnail;
// and the job writes nothing beside its source. The converter runs with its
// test hooks switched on (TestHooks.h).
#include "WorkerEngines.h"

#include "support/MediaTools.h"
#include "support/PDFObjects.h"
#include "support/Programs.h"
#include "support/TestFiles.h"

#include "ImageConverter.h"
#include "Lang.h"
#include "SettingsStore.h"
#include "ThumbnailMaker.h"

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

namespace {

using namespace TestFiles;

const QString crashText =
    QStringLiteral("Tovira dừng xử lý file này vì nó làm chương trình bị lỗi.");

// The text of a failed call, or "ok".
template <typename Call>
QString outcome(Call call) {
    try {
        call();
        return QStringLiteral("ok");
    } catch (const ConvertError& error) {
        return error.message();
    }
}

// A page of 200 x 400 points, red above and blue below.
QByteArray redOverBluePdf() {
    using PdfObjects::stream;
    return PdfObjects::file({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 400] /Contents 4 0 R >>",
        stream("", "1 0 0 rg 0 200 200 200 re f 0 0 1 rg 0 0 200 200 re f"),
    });
}

}  // namespace

class TestWorkerThumbnails : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::atomic<int> starts_{0};

    QString path(const QString& name) const { return dir_.filePath(name); }

    MakeThumbnail maker() {
        WorkerOptions options = thumbnailWorkerOptions();
        options.program = QStringLiteral(TOVIRA_WORKER_PATH);
        options.started = [this](qint64) { ++starts_; };
        return workerThumbnails(options);
    }

private Q_SLOTS:
    void initTestCase() {
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
        qputenv("TOVIRA_WORKER_TEST_HOOKS", "1");
        QVERIFY(dir_.isValid());
        QVERIFY(QFileInfo(QStringLiteral(TOVIRA_WORKER_PATH)).isExecutable());
        QVERIFY(ImageConverter::initialize());

        QVERIFY(Programs::run(QStringLiteral("vips"),
                              {"gaussnoise", path(QStringLiteral("photo.jpg")), "300", "200"}));
        QVERIFY(writeFile(path(QStringLiteral("pages.pdf")), redOverBluePdf()));
        QVERIFY(MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=10:d=2", "-c:v",
                                    "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                   path(QStringLiteral("clip.mov"))));
    }

    void init() { starts_ = 0; }

    // The converter's PNG is the picture the maker makes in the program, in
    // the size the square allows.
    void madeAsInTheProgram_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("photo") << "photo.jpg" << int(FileKind::image) << 128 << QSize(128, 85);
        QTest::newRow("PDF page") << "pages.pdf" << int(FileKind::pdf) << 256 << QSize(128, 256);
        QTest::newRow("video") << "clip.mov" << int(FileKind::video) << 128 << QSize(128, 96);
    }
    void madeAsInTheProgram() {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(int, pixels);
        QFETCH(QSize, expected);
        const QStringList before = entries(dir_.path());
        CancelFlag cancel{false};
        const QImage there = QImage::fromData(maker()(path(name), pixels, cancel), "PNG");
        const QImage here = QImage::fromData(
            ThumbnailMaker::makePng(url(path(name)), FileKind(kind), pixels), "PNG");
        QCOMPARE(there.size(), expected);
        QCOMPARE(there.convertToFormat(QImage::Format_RGB32),
                 here.convertToFormat(QImage::Format_RGB32));
        // Given no folder, the job left nothing beside its source.
        QCOMPARE(entries(dir_.path()), before);
    }

    // A damaged file fails its thumbnail with the engine's text, and the
    // converter goes on to the next; one that crashes the converter fails
    // only its own, and a fresh converter makes the next.
    void failuresStayWithTheirFile() {
        const QByteArray clip = readFile(path(QStringLiteral("clip.mov")));
        QVERIFY(writeFile(path(QStringLiteral("cut.mov")), clip.left(clip.size() / 4)));
        QVERIFY(writeFile(path(QStringLiteral("torn.pdf")), redOverBluePdf().left(90)));
        QVERIFY(writeFile(path(QStringLiteral("noise.jpg")), QByteArray(5000, '\x3c')));
        QVERIFY(writeFile(path(QStringLiteral("crash.test-hook.png")), QByteArray("x")));
        const MakeThumbnail make = maker();
        CancelFlag cancel{false};
        const auto made = [&](const char* name) {
            return outcome([&] { make(path(QLatin1String(name)), 128, cancel); });
        };

        QCOMPARE(made("cut.mov"), QStringLiteral("Không xử lý được video này"));
        QCOMPARE(made("torn.pdf"), QStringLiteral("Không mở được PDF"));
        QVERIFY(made("noise.jpg") != QLatin1String("ok"));
        QCOMPARE(made("photo.jpg"), QStringLiteral("ok"));
        QCOMPARE(starts_.load(), 1);
#ifdef TOVIRA_TEST_HOOKS
        QCOMPARE(made("crash.test-hook.png"), crashText);
        QCOMPARE(made("clip.mov"), QStringLiteral("ok"));
        QCOMPARE(starts_.load(), 2);
#endif
    }

    void cancelStops() {
        CancelFlag cancel{true};
        QVERIFY_THROWS_EXCEPTION(ConvertCancelled,
                                 maker()(path(QStringLiteral("clip.mov")), 128, cancel));
    }
};

QTEST_GUILESS_MAIN(TestWorkerThumbnails)
#include "TestWorkerThumbnails.moc"
