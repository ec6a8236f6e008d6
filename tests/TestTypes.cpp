// Classification by name, raw values and work items.
#include "Types.h"

#include "SettingsStore.h"

#include <QTemporaryDir>
#include <QTest>

class TestTypes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { SettingsStore::setShared(std::make_unique<MemorySettingsStore>()); }

    void classifiesByName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<FileKind>("kind");
        QTest::newRow("upper JPG") << "IMG_0001.JPG" << FileKind::image;
        QTest::newRow("lower jpg") << "img_0001.jpg" << FileKind::image;
        QTest::newRow("heic") << "IMG_1234.HEIC" << FileKind::image;
        QTest::newRow("png") << "a.png" << FileKind::image;
        QTest::newRow("webp") << "a.webp" << FileKind::image;
        QTest::newRow("tiff") << "scan.tif" << FileKind::image;
        QTest::newRow("camera raw") << "DSC_0001.NEF" << FileKind::image;
        QTest::newRow("Canon CR3") << "IMG_0001.CR3" << FileKind::image;
        QTest::newRow("Photoshop") << "poster.psd" << FileKind::image;
        QTest::newRow("icon") << "app.ico" << FileKind::image;
        QTest::newRow("stereo MPO, unknown to the MIME database")
            << "DSCF0001.MPO" << FileKind::image;
        QTest::newRow("Samsung raw") << "SAM_0001.SRW" << FileKind::image;
        QTest::newRow("pdf") << "Scan.PDF" << FileKind::pdf;
        QTest::newRow("mov") << "clip.MOV" << FileKind::video;
        QTest::newRow("mp4") << "clip.mp4" << FileKind::video;
        QTest::newRow("mkv") << "film.mkv" << FileKind::video;
        QTest::newRow("no extension") << "README" << FileKind::other;
        QTest::newRow("whole-name pattern") << "Makefile" << FileKind::other;
        QTest::newRow("trailing dot") << "photo." << FileKind::other;
        QTest::newRow("audio") << "song.mp3" << FileKind::other;
        QTest::newRow("text") << "notes.txt" << FileKind::other;
        QTest::newRow("archive") << "photos.zip" << FileKind::other;
        QTest::newRow("hidden image") << ".hidden.jpg" << FileKind::image;
    }
    void classifiesByName() {
        QFETCH(QString, name);
        QFETCH(FileKind, kind);
        QCOMPARE(fileKindForName(name), kind);
        QCOMPARE(fileKindFor(QUrl::fromLocalFile(QStringLiteral("/nowhere/") + name)), kind);
    }

    void folderIsClassifiedByItsNameOnly() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("holiday.png")));
        const QString path = dir.filePath(QStringLiteral("holiday.png"));
        QCOMPARE(fileKindFor(QUrl::fromLocalFile(path)), FileKind::image);
        QCOMPARE(fileKindFor(QUrl::fromLocalFile(path + QLatin1Char('/'))), FileKind::image);
    }

    void rawValuesAreExact() {
        QCOMPARE(rawValue(Mode::image), QStringLiteral("Ảnh"));
        QCOMPARE(rawValue(PDFAction::compress), QStringLiteral("Nén cho nhẹ"));
        QCOMPARE(rawValue(VideoQuality::p1080), QStringLiteral("Nén vừa (1080p)"));
        QCOMPARE(fromRawValue<ImageFormat>(QStringLiteral("jpg")), std::nullopt);
        QCOMPARE(fromRawValue<ImageFormat>(QStringLiteral("HEIC")), ImageFormat::heic);
        QCOMPARE(fromRawValue<PDFAction>(QStringLiteral("Tách từng trang")), PDFAction::split);
        QCOMPARE(fromRawValue<VideoQuality>(QStringLiteral("nén vừa (1080p)")), std::nullopt);
        for (Mode mode : allCases<Mode>()) {
            QCOMPARE(fromRawValue<Mode>(rawValue(mode)), mode);
        }
        QCOMPARE(allCases<VideoQuality>().first(), VideoQuality::high);
    }

    void formatFacts() {
        QCOMPARE(ext(ImageFormat::jpg), QStringLiteral("jpg"));
        QCOMPARE(ext(ImageFormat::heic), QStringLiteral("heic"));
        QVERIFY(lossy(ImageFormat::jpg));
        QVERIFY(!lossy(ImageFormat::png));
        QVERIFY(lossy(ImageFormat::heic));
        QCOMPARE(accepts(Mode::video), FileKind::video);
    }

    void newItemIsWaitingWithFreshId() {
        const QUrl url = QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg"));
        const FileItem a(url, FileKind::image, 10);
        const FileItem b(url, FileKind::image, 10);
        QCOMPARE(a.status, FileItem::Status::waiting());
        QVERIFY(!a.output.has_value());
        QVERIFY(a.id != b.id);
        QVERIFY(!a.id.isNull());
        QVERIFY(!(a == b));

        FileItem changed = a;
        QVERIFY(changed == a);
        changed.status = FileItem::Status::working(0.5);
        QVERIFY(!(changed == a));
        QVERIFY(FileItem::Status::done(QStringLiteral("x")) !=
                FileItem::Status::failed(QStringLiteral("x")));
        QVERIFY(FileItem::Status::working(0.5) != FileItem::Status::working(0.25));
    }

    void bytesUseDecimalUnits() {
        const QString text = formatBytes(1'500'000);
        QVERIFY2(text.contains(QStringLiteral("1,5")) || text.contains(QStringLiteral("1.5")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("MB")), qPrintable(text));
        QVERIFY2(formatBytes(999).contains(QStringLiteral("999")), qPrintable(formatBytes(999)));
    }
};

QTEST_GUILESS_MAIN(TestTypes)
#include "TestTypes.moc"
