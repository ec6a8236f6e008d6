// Classification by name, raw values and work items.
#include "Types.h"

#include "SettingsStore.h"

#include <QTemporaryDir>
#include <QTest>

// Checks the classification of files by name and content, the exact texts behind the enums, the
// equality of work items and the formatting of sizes. The two table-driven tests take their rows
// from the function of the same name ending in _data. One asks for the kind of files that are not
// on disk, so the name alone decides. The other writes a file first, because extensions such as
// .ts and .dat need a look inside. The remaining tests stand alone and can run in any order.
class TestTypes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Puts a memory store in place before the first test, so whatever goes through the shared
    // settings does not touch those of the user running the tests.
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
        QTest::newRow("MPEG-1 .mpg") << "VACATION.MPG" << FileKind::video;
        QTest::newRow("Windows Media .wmv") << "clip.wmv" << FileKind::video;
        QTest::newRow("Windows Media .asf, typed as a container") << "clip.asf" << FileKind::video;
        // Windows Media sound and .asf belong to one family of containers, so the extension has to
        // separate them: .wma is no video, .asf is.
        QTest::newRow("Windows Media sound") << "song.wma" << FileKind::other;
        QTest::newRow("Flash video") << "clip.flv" << FileKind::video;
        QTest::newRow("Ogg Theora") << "clip.ogv" << FileKind::video;
        QTest::newRow("DivX AVI") << "film.avi" << FileKind::video;
        // With no content to look at, .dat stays other. The same name gets video further down,
        // once a Video CD stream lies in the file.
        QTest::newRow("data file by name only") << "AVSEQ01.DAT" << FileKind::other;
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
        // Nothing is expected under /nowhere, so the lookup by URL cannot read content and must
        // agree with the lookup by name.
        QCOMPARE(fileKindFor(QUrl::fromLocalFile(QStringLiteral("/nowhere/") + name)), kind);
    }

    void sharedExtensionsAreToldApartByContent_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<FileKind>("kind");
        // Six packets of 188 bytes (or 192 with a timestamp before each).
        const auto packets = [](int stride, int first) {
            // The array is zero except for the MPEG transport stream sync byte 0x47 once per
            // packet. packets(192, 4) gives 1152 bytes with marks at 4, 196, 388, 580, 772 and
            // 964.
            QByteArray bytes(6 * stride, '\0');
            for (int i = 0; i < 6; ++i)
                bytes[first + i * stride] = '\x47';
            return bytes;
        };
        // 'G' is 0x47, the sync byte itself. The XML text is shorter than 188 bytes, so offsets
        // 188, 376 and so on all hold that value and only the start of the file tells it from a
        // recording.
        const QByteArray linguist =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"vi\">\n"
            "<context><name>Main</name></context>\n</TS>\n" +
            QByteArray(2000, 'G');
        QTest::newRow("TV recording .ts") << "news.ts" << packets(188, 0) << FileKind::video;
        QTest::newRow("upper case .TS") << "NEWS.TS" << packets(188, 0) << FileKind::video;
        QTest::newRow("192-byte packets .ts") << "disc.ts" << packets(192, 4) << FileKind::video;
        QTest::newRow("Qt translation .ts") << "app_vi.ts" << linguist << FileKind::other;
        // 600 of 1128 bytes keep the marks at 0, 188, 376 and 564. Four in step are not enough for
        // video.
        QTest::newRow("sync bytes broken off")
            << "cut.ts" << packets(188, 0).left(600) << FileKind::other;
        // One meaningless byte, or none in the next two rows, still gives video: these extensions
        // are decided without the content.
        QTest::newRow("camcorder .MTS by name")
            << "00001.MTS" << QByteArray("x") << FileKind::video;
        QTest::newRow("Blu-ray .m2ts by name") << "00002.m2ts" << QByteArray() << FileKind::video;
        QTest::newRow(".m2t by name") << "hdv.m2t" << QByteArray() << FileKind::video;
        // A Video CD's movie, as copied from the disc and as ripped by sector.
        const QByteArray pack("\x00\x00\x01\xba\x21\x00\x01\x00\x01", 9);
        // The literal is split after the zeros because C and D are hex digits and would be read as
        // part of the \x00 escape. The 16 counts four bytes each for RIFF, the size, CDXA and "fmt
        // ".
        QTest::newRow("Video CD .DAT in CDXA") << "AVSEQ01.DAT"
                                               << QByteArray(
                                                      "RIFF\x24\x10\x00\x00"
                                                      "CDXAfmt ",
                                                      16) +
                                                      pack
                                               << FileKind::video;
        QTest::newRow("Video CD .dat, bare program stream")
            << "avseq02.dat" << pack.repeated(10) << FileKind::video;
        // Same RIFF start and size as the CDXA row; just the form type differs, so RIFF alone must
        // not make a file a video.
        QTest::newRow("RIFF .dat of another kind")
            << "sound.dat" << QByteArray("RIFF\x24\x10\x00\x00WAVEfmt ", 16) << FileKind::other;
        QTest::newRow("game data .dat") << "save.dat" << QByteArray(64, '\x01') << FileKind::other;
    }
    void sharedExtensionsAreToldApartByContent() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(FileKind, kind);
        QTemporaryDir dir;
        // The file carries the row's own name, since extension and content decide together.
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        // Closing writes out buffered bytes, which fileKindFor would otherwise miss when it reads
        // the file.
        file.close();
        QCOMPARE(fileKindFor(QUrl::fromLocalFile(file.fileName())), kind);
    }

    // An unreadable .ts falls back to other, unlike .MTS, which is video by name.
    void missingTsIsNotVideo() {
        QCOMPARE(fileKindFor(QUrl::fromLocalFile(QStringLiteral("/nowhere/news.ts"))),
                 FileKind::other);
    }

    void folderIsClassifiedByItsNameOnly() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("holiday.png")));
        const QString path = dir.filePath(QStringLiteral("holiday.png"));
        QCOMPARE(fileKindFor(QUrl::fromLocalFile(path)), FileKind::image);
        // QUrl::fileName() is empty for a path that ends in a slash, so the folder's name has to
        // be found in spite of it.
        QCOMPARE(fileKindFor(QUrl::fromLocalFile(path + QLatin1Char('/'))), FileKind::image);
    }

    // Raw values match by exact text, case included: "HEIC" is found while "jpg" and a lower-case
    // "nén vừa (1080p)" give nullopt.
    void rawValuesAreExact() {
        QCOMPARE(rawValue(Mode::image), QStringLiteral("Ảnh"));
        QCOMPARE(rawValue(PDFAction::compress), QStringLiteral("Nén cho nhẹ"));
        QCOMPARE(rawValue(VideoQuality::p1080), QStringLiteral("Nén vừa (1080p)"));
        QCOMPARE(fromRawValue<ImageFormat>(QStringLiteral("jpg")), std::nullopt);
        QCOMPARE(fromRawValue<ImageFormat>(QStringLiteral("HEIC")), ImageFormat::heic);
        QCOMPARE(fromRawValue<PDFAction>(QStringLiteral("Tách từng trang")), PDFAction::split);
        QCOMPARE(fromRawValue<VideoQuality>(QStringLiteral("nén vừa (1080p)")), std::nullopt);
        // The round trip also catches two modes with the same text, as one of them would come back
        // as the other.
        for (Mode mode : allCases<Mode>()) {
            QCOMPARE(fromRawValue<Mode>(rawValue(mode)), mode);
        }
        QCOMPARE(allCases<VideoQuality>().first(), VideoQuality::high);
    }

    void formatFacts() {
        QCOMPARE(ext(ImageFormat::jpg), QStringLiteral("jpg"));
        // The extension is lower case although the raw value of the same format is "HEIC".
        QCOMPARE(ext(ImageFormat::heic), QStringLiteral("heic"));
        QVERIFY(lossy(ImageFormat::jpg));
        QVERIFY(!lossy(ImageFormat::png));
        QVERIFY(lossy(ImageFormat::heic));
        QCOMPARE(accepts(Mode::video), FileKind::video);
    }

    // Two items built from identical arguments differ because each gets its own id, and the id
    // counts in the comparison.
    void newItemIsWaitingWithFreshId() {
        const QUrl url = QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg"));
        const FileItem a(url, FileKind::image, 10);
        const FileItem b(url, FileKind::image, 10);
        QCOMPARE(a.status, FileItem::Status::waiting());
        QVERIFY(!a.output.has_value());
        QVERIFY(a.id != b.id);
        QVERIFY(!a.id.isNull());
        QVERIFY(!(a == b));

        // A copy keeps the id and is equal until another field, here the status, changes.
        FileItem changed = a;
        QVERIFY(changed == a);
        changed.status = FileItem::Status::working(0.5);
        QVERIFY(!(changed == a));
        // Statuses compare by kind and by the value they carry: the same text under done and
        // failed differs, and so do 0.5 and 0.25.
        QVERIFY(FileItem::Status::done(QStringLiteral("x")) !=
                FileItem::Status::failed(QStringLiteral("x")));
        QVERIFY(FileItem::Status::working(0.5) != FileItem::Status::working(0.25));
    }

    void bytesUseDecimalUnits() {
        const QString text = formatBytes(1'500'000);
        // 1,500,000 bytes are 1.5 MB in steps of 1000 but about 1.43 in steps of 1024. Both
        // decimal separators pass, as the locale may choose either.
        QVERIFY2(text.contains(QStringLiteral("1,5")) || text.contains(QStringLiteral("1.5")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("MB")), qPrintable(text));
        QVERIFY2(formatBytes(999).contains(QStringLiteral("999")), qPrintable(formatBytes(999)));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestTypes)
#include "TestTypes.moc"
