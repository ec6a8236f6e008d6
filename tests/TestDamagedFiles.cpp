// A sweep of damaged files through every engine: for each kind of file the
// program opens (JPEG, PNG, HEIC, WebP, PDF, encrypted PDFs, MP4, MOV), a good
// fixture made here with the vips, qpdf and ffmpeg tools is cut short at
// several lengths and has bits flipped with fixed seeds. Each copy goes through
// its engine in a child process with a time bound and must end in success or
// in one of the engine's own failure messages, never a crash or a hang; the
// destination folder then holds the output alone, or nothing at all (no
// hidden temporary file either), and the source is unchanged.
#include "support/PDFObjects.h"
#include "support/Programs.h"
#include "support/TestFiles.h"

#include "ImageConverter.h"
#include "Lang.h"
#include "OutputNaming.h"
#include "PDFTools.h"
#include "SettingsStore.h"
#include "VideoConverter.h"
#include "fuzzing/ChildProcess.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <random>

using namespace std::chrono_literals;

namespace {

enum class Engine { image, pdf, video };

struct Fixture {
    QString kind;  // row name prefix
    QString file;  // name in the fixture folder
    Engine engine;
};

const QList<Fixture>& fixtures() {
    static const QList<Fixture> all{
        {"jpeg", "photo.jpg", Engine::image},
        {"png", "photo.png", Engine::image},
        {"heic", "photo.heic", Engine::image},
        {"webp", "photo.webp", Engine::image},
        {"pdf", "doc.pdf", Engine::pdf},
        {"pdf-locked", "locked.pdf", Engine::pdf},
        {"pdf-encrypted", "encrypted.pdf", Engine::pdf},
        // Damaged already: their page list has to be found again.
        {"pdf-tree-lost", "tree-lost.pdf", Engine::pdf},
        {"pdf-trailer-lost", "trailer-lost.pdf", Engine::pdf},
        {"pdf-xref-stream-lost", "xref-stream-lost.pdf", Engine::pdf},
        {"mp4", "clip.mp4", Engine::video},
        {"mov", "clip.mov", Engine::video},
    };
    return all;
}

using namespace Programs;
using namespace TestFiles;

// qpdf exits with 3 when it wrote the file with warnings.
bool qpdf(const QStringList& args) {
    return run(QStringLiteral("qpdf"), args, nullptr, {.alsoSuccess = 3});
}

// The pages qpdf finds by walking the page tree, or -1.
int pageCount(const QString& path) {
    QProcess process;
    process.start("qpdf", {"--json", "--json-key=pages", path});
    if (!process.waitForFinished(60'000) || process.exitCode() != 0)
        return -1;
    const QByteArray json = process.readAllStandardOutput();
    return int(json.count("\"contents\":"));
}

// The decoded contents of page `page` (from 1).
QByteArray readQpdfPage(const QString& path, int page) {
    QProcess process;
    process.start("qpdf", {"--qdf", "--object-streams=disable", path, "--pages", ".",
                           QString::number(page), "--", "-"});
    process.waitForFinished(60'000);
    return process.readAllStandardOutput();
}

// A two-page PDF with text and a 48x48 RGB image, written by hand with a
// correct cross-reference table; qpdf rewrites it with object streams.
QByteArray handWrittenPdf() {
    QByteArray pixels;
    std::mt19937 noise(7);
    for (int i = 0; i < 48 * 48; ++i) {
        const quint32 v = noise();
        pixels += char(v & 0xff);
        pixels += char((v >> 8) & 0x3f);
        pixels += char(i % 251);
    }
    const QByteArray image = qCompress(pixels).mid(4);  // zlib stream without Qt's size
    const QByteArray content1 =
        "BT /F1 24 Tf 72 700 Td (Trang mot) Tj ET q 144 0 0 144 72 400 cm "
        "/Im1 Do Q";
    const QByteArray content2 = "BT /F1 24 Tf 72 700 Td (Trang hai) Tj ET";
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R "
        "/Resources << /Font << /F1 7 0 R >> /XObject << /Im1 8 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 6 0 R "
        "/Resources << /Font << /F1 7 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content1.size()) + " >>\nstream\n" + content1 +
            "\nendstream",
        "<< /Length " + QByteArray::number(content2.size()) + " >>\nstream\n" + content2 +
            "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /XObject /Subtype /Image /Width 48 /Height 48 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8 /Filter /FlateDecode /Length " +
            QByteArray::number(image.size()) + " >>\nstream\n" + image + "\nendstream",
    };
    return PdfObjects::file(objects);
}

// A four-page PDF, one text line per page, written by hand with a correct
// cross-reference table: object 1 the catalog, 2 the page tree, 3 the font,
// then each page followed by its contents.
QByteArray fourPagePdf(const QByteArray& tree = {}) {
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        tree.isEmpty() ? QByteArray("<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R 10 0 R] /Count 4 "
                                    "/MediaBox [0 0 595 842] >>")
                       : tree,
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    for (int i = 0; i < 4; ++i) {
        objects << "<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(5 + 2 * i) +
                       " 0 R /Resources << /Font << /F1 3 0 R >> >> >>";
        objects << PdfObjects::stream(
            {}, "BT /F1 48 Tf 72 700 Td (Trang " + QByteArray::number(i + 1) + ") Tj ET");
    }
    return PdfObjects::file(objects);
}

// The same file with its startxref pointing past the table, so that qpdf
// has to rebuild the table from the objects it finds.
QByteArray withLostTable(QByteArray pdf) {
    const qsizetype at = pdf.lastIndexOf("startxref\n");
    return pdf.left(at) + "startxref\n9\n%%EOF\n";
}

// Cut to `length` bytes.
QByteArray truncated(const QByteArray& data, qsizetype length) {
    return data.left(qBound<qsizetype>(0, length, data.size()));
}

// Eight bits flipped at places drawn from the seed: anywhere in the file, or
// (`head`) within its first 512 bytes, where the headers are.
QByteArray flipped(const QByteArray& data, quint32 seed, bool head) {
    QByteArray out = data;
    std::mt19937 random(seed);
    const quint32 range = quint32(head ? qMin<qsizetype>(512, out.size()) : out.size());
    for (int i = 0; i < 8; ++i) {
        const quint32 at = random() % range;
        out[at] = char(out[at] ^ (1 << (random() % 8)));
    }
    return out;
}

// What an operation answered, as a line of the child's output: "ok\t" and
// the text it returned, or "error\t" and the message it failed with.
QByteArray answer(const std::function<QString()>& work) {
    try {
        return "ok\t" + work().toUtf8();
    } catch (const ConvertError& error) {
        return "error\t" + error.message().toUtf8();
    }
}

}  // namespace

class TestDamagedFiles : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString fixtureDir() const { return dir_.filePath(QStringLiteral("fixtures")); }

    // What the engines may answer for a damaged copy named `name`, besides
    // success. Video failures may also carry FFmpeg's own text.
    static bool allowedImage(const QString& m) {
        static const QRegularExpression tooLarge(
            QStringLiteral("^Ảnh quá lớn \\(\\d+ triệu điểm ảnh\\), vượt giới hạn 250 triệu$"));
        return m == u"Không đọc được ảnh" || m == u"Không đọc được kích thước ảnh" ||
               m == u"Không xử lý được ảnh" || tooLarge.match(m).hasMatch();
    }
    static bool allowedOpen(const QString& m) {
        return m == u"Không mở được PDF" || m == u"PDF có mật khẩu, hãy mở khoá trước";
    }
    static bool allowedVideo(const QString& m) {
        static const QStringList texts{
            QStringLiteral("Không xử lý được video này"),
            QStringLiteral("Không chuyển được video"),
            QStringLiteral("Invalid data found when processing input"),
            QStringLiteral("End of file"),
        };
        return texts.contains(m);
    }

private Q_SLOTS:
    void initTestCase() {
        // Only the children start the engines' libraries (see ChildProcess.h).
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
        QVERIFY(dir_.isValid());
        QVERIFY(QDir().mkpath(fixtureDir()));
        const auto f = [this](const QString& name) { return dir_.filePath("fixtures/" + name); };
        const QString grey = dir_.filePath("grey.v");
        const QString rgb = dir_.filePath("rgb.v");
        QVERIFY(run("vips", {"gaussnoise", dir_.filePath("noise.v"), "96", "64"}));
        QVERIFY(run("vips", {"cast", dir_.filePath("noise.v"), grey, "uchar"}));
        const QString joined = dir_.filePath("joined.v");
        QVERIFY(run("vips", {"bandjoin", grey + ' ' + grey + ' ' + grey, joined}));
        // libvips 8.16's HEIC saver takes three bands only when they say sRGB.
        QVERIFY(run("vips", {"copy", joined, rgb, "--interpretation", "srgb"}));
        QVERIFY(run("vips", {"copy", rgb, f("photo.jpg") + "[Q=90]"}));
        QVERIFY(run("vips", {"copy", rgb, f("photo.png")}));
        QVERIFY(run("vips", {"copy", rgb, f("photo.webp")}));
        QVERIFY(run("vips", {"copy", rgb, f("photo.heic")}));

        QVERIFY(writeFile(dir_.filePath("four.pdf"), fourPagePdf()));
        QVERIFY(
            qpdf({"--object-streams=generate", dir_.filePath("four.pdf"), f("four-streams.pdf")}));
        QByteArray treeLost = withLostTable(fourPagePdf());
        treeLost.replace("\n2 0 obj\n", "\n2 0 obX\n");
        QVERIFY(writeFile(f("tree-lost.pdf"), treeLost));
        const QByteArray four = fourPagePdf();
        QVERIFY(writeFile(f("trailer-lost.pdf"), four.left(four.lastIndexOf("\nxref\n") + 1)));
        QVERIFY(
            writeFile(f("xref-stream-lost.pdf"), withLostTable(readFile(f("four-streams.pdf")))));
        QVERIFY(writeFile(dir_.filePath("raw.pdf"), handWrittenPdf()));
        QVERIFY(qpdf({"--object-streams=generate", dir_.filePath("raw.pdf"), f("doc.pdf")}));
        QVERIFY(qpdf({"--encrypt", "user", "owner", "256", "--", f("doc.pdf"), f("locked.pdf")}));
        QVERIFY(qpdf({"--encrypt", "", "owner", "256", "--", f("doc.pdf"), f("encrypted.pdf")}));

        const QStringList sources{"-f",       "lavfi", "-i", "testsrc2=s=160x120:r=10:d=1",
                                  "-f",       "lavfi", "-i", "sine=f=440:sample_rate=44100:d=1",
                                  "-shortest"};
        QVERIFY(run("ffmpeg", QStringList{"-v", "error", "-y"} + sources +
                                  QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                              "yuv420p", "-c:a", "aac", f("clip.mp4")}));
        QVERIFY(
            run("ffmpeg", QStringList{"-v", "error", "-y"} + sources +
                              QStringList{"-c:v", "mpeg4", "-c:a", "pcm_s16le", f("clip.mov")}));
    }

    // Files that readers open with all their pages although their page list
    // is lost or short: each operation must find every page, or fail with
    // "cannot open"; never write a short or empty PDF.
    void recoversPages_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("pages");  // 0: the pages are lost and it cannot be opened
        const QByteArray good = fourPagePdf();
        QTest::newRow("sound") << good << 4;
        QByteArray lostTree = withLostTable(good);
        lostTree.replace("\n2 0 obj\n", "\n2 0 obX\n");
        QTest::newRow("page tree lost") << lostTree << 4;
        QByteArray nowhere = withLostTable(good);
        nowhere.replace("/Pages 2 0 R", "/Pages 99 0 R");
        QTest::newRow("page tree points nowhere") << nowhere << 4;
        QTest::newRow("page tree shorter than its count")
            << fourPagePdf(
                   "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 4 /MediaBox [0 0 595 842] >>")
            << 4;
        QTest::newRow("trailer lost") << good.left(good.lastIndexOf("\nxref\n") + 1) << 4;
        // A page whose contents are lost for good is kept, blank.
        QByteArray contentsLost = withLostTable(good);
        contentsLost.replace("\n7 0 obj\n", "\n7 0 obX\n");
        QTest::newRow("contents of a page lost") << contentsLost << 4;
        QTest::newRow("cross-reference stream lost")
            << withLostTable(readFile(fixtureDir() + "/four-streams.pdf")) << 4;
        QByteArray catalogLost = withLostTable(good);
        catalogLost.replace("/Type /Catalog", "/Type /Catalxg");
        QTest::newRow("catalog lost") << catalogLost << 4;
        QByteArray noPages = lostTree;
        noPages.replace("/Type /Page ", "/Type /Pagx ");
        QTest::newRow("no page left") << noPages << 0;
        QTest::newRow("only the start") << good.left(good.indexOf("4 0 obj")) << 0;
    }

    void recoversPages() {
        QFETCH(QByteArray, data);
        QFETCH(int, pages);
        const QString caseDir = dir_.filePath(QStringLiteral("recover"));
        QDir(caseDir).removeRecursively();
        for (const char* op : {"merge", "split", "compress"})
            QVERIFY(QDir().mkpath(caseDir + "/out/" + op));
        const QString source = caseDir + QStringLiteral("/Damaged.pdf");
        QVERIFY(writeFile(source, data));
        const QString out = caseDir + QStringLiteral("/out");
        const QUrl src = QUrl::fromLocalFile(source);

        const ChildProcess::Result result = ChildProcess::run(
            [&]() -> QByteArray {
                QByteArray lines;
                const auto attempt = [&](const std::function<QString()>& work) {
                    lines += answer(work) + '\n';
                };
                ImageConverter::initialize();
                attempt([&] {
                    return PDFTools::merge({src}, QUrl::fromLocalFile(out + "/merge/Merged.pdf"))
                        .toLocalFile();
                });
                attempt([&] {
                    return PDFTools::split(src, QUrl::fromLocalFile(out + "/split")).toLocalFile();
                });
                attempt([&] {
                    const auto done =
                        PDFTools::compress(src, QUrl::fromLocalFile(out + "/compress/Small.pdf"));
                    return done ? done->output.toLocalFile() : QString();
                });
                return lines;
            },
            sanitizedTimeout());
        QVERIFY2(result.ok(), qPrintable(result.describe()));
        const QStringList lines = QString::fromUtf8(result.output).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        const QStringList ops{"merge", "split", "compress"};
        for (int i = 0; i < 3; ++i) {
            const QStringList parts = lines[i].split(u'\t');
            QCOMPARE(parts.size(), 2);
            if (pages == 0) {
                QCOMPARE(parts[1], i == 0 ? QStringLiteral("Không mở được Damaged.pdf")
                                          : QStringLiteral("Không mở được PDF"));
                QCOMPARE(entries(out + u'/' + ops[i]), QStringList());
                continue;
            }
            QVERIFY2(parts[0] == u"ok", qPrintable(ops[i] + ": " + parts[1]));
            if (i == 1) {
                const QStringList files = entries(parts[1]);
                QCOMPARE(files.size(), pages);
                for (const QString& file : files)
                    QCOMPARE(pageCount(parts[1] + u'/' + file), 1);
            } else if (!parts[1].isEmpty()) {
                QCOMPARE(pageCount(parts[1]), pages);
                QVERIFY(qpdf({"--check", parts[1]}));
                // Each page still shows its own text.
                QVERIFY(readQpdfPage(parts[1], pages)
                            .contains("(Trang " + QByteArray::number(pages) + ")"));
            }
        }
    }

    void sweep_data() {
        QTest::addColumn<int>("fixture");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("intact");
        for (int i = 0; i < fixtures().size(); ++i) {
            const Fixture& fx = fixtures()[i];
            const QByteArray data = readFile(fixtureDir() + u'/' + fx.file);
            QVERIFY2(data.size() > 600, qPrintable(fx.file));
            const QByteArray kind = fx.kind.toUtf8();
            QTest::newRow(kind + " intact") << i << data << true;
            const QList<qsizetype> lengths{
                0, 16, data.size() / 4, data.size() / 2, data.size() * 3 / 4, data.size() - 1};
            for (const qsizetype length : lengths) {
                QTest::addRow("%s cut at %lld", kind.constData(), qlonglong(length))
                    << i << truncated(data, length) << false;
            }
            for (quint32 seed = 1; seed <= 6; ++seed) {
                const bool head = seed > 3;
                QTest::addRow("%s bits %s seed %u", kind.constData(), head ? "head" : "any", seed)
                    << i << flipped(data, seed, head) << false;
            }
        }
    }

    void sweep() {
        QFETCH(int, fixture);
        QFETCH(QByteArray, data);
        QFETCH(bool, intact);
        const Fixture& fx = fixtures()[fixture];
        const QString caseDir = dir_.filePath(QStringLiteral("case"));
        QDir(caseDir).removeRecursively();
        QVERIFY(QDir().mkpath(caseDir + QStringLiteral("/out")));
        const QString source = caseDir + u'/' + fx.file;
        QVERIFY(writeFile(source, data));
        const QString out = caseDir + QStringLiteral("/out");

        const ChildProcess::Result result = runOperations(fx.engine, source, out);
        QVERIFY2(result.ok(),
                 qPrintable(result.describe() + u' ' + QString::fromUtf8(result.output)));
        QCOMPARE(readFile(source), data);

        const QStringList lines = QString::fromUtf8(result.output).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), fx.engine == Engine::pdf ? 3 : 1);
        for (const QString& line : lines) {
            const QStringList parts = line.split(u'\t');
            QCOMPARE(parts.size(), 3);
            const QString& op = parts[0];
            const bool ok = parts[1] == u"ok";
            const QString& text = parts[2];
            const QStringList left = entries(out + u'/' + op);
            const QString where = fx.kind + u' ' + op + ": " + text;

            if (ok) {
                // Success publishes exactly the output (compress: nothing when
                // the result was not smaller).
                QCOMPARE(left, text.isEmpty() ? QStringList() : QStringList{text});
                if (op == u"split") {
                    for (const QString& page : entries(out + "/split/" + text))
                        QVERIFY2(!page.startsWith(u'.'), qPrintable(where));
                }
                continue;
            }
            QVERIFY2(!intact || fx.kind == u"pdf-locked", qPrintable(where));
            bool allowed = false;
            QStringList expectedLeft;
            switch (fx.engine) {
                case Engine::image:
                    allowed = allowedImage(text);
                    break;
                case Engine::video:
                    allowed = allowedVideo(text);
                    break;
                case Engine::pdf:
                    if (op == u"merge") {
                        allowed = text == "Không mở được " + fx.file ||
                                  text == fx.file + " có mật khẩu, hãy mở khoá trước" ||
                                  text == u"Không ghi được PDF";
                    } else if (op == u"compress") {
                        allowed = allowedOpen(text) || text == u"Không ghi được PDF";
                    } else {
                        static const QRegularExpression someFailed(QStringLiteral(
                            "^Không tách được \\d+ trang\\. Các trang còn lại nằm trong thư mục "
                            "(.+)\\.$"));
                        const QRegularExpressionMatch match = someFailed.match(text);
                        allowed = allowedOpen(text) || match.hasMatch();
                        // The pages that could be written stay, in their folder.
                        if (match.hasMatch())
                            expectedLeft << match.captured(1);
                    }
                    break;
            }
            QVERIFY2(allowed, qPrintable(QStringLiteral("unexpected message: ") + where));
            QVERIFY2(left == expectedLeft,
                     qPrintable(where + " left " + left.join(QStringLiteral(", "))));
            if (fx.kind == u"pdf-locked")
                QVERIFY2(text.contains(u"mật khẩu") || !intact, qPrintable(where));
        }
    }

private:
    // Runs every operation of `engine` on `source` in a child process, each
    // writing into its own folder under `out`. The child answers a line per
    // operation: "<operation>\t<ok|error>\t<text>", the text being the name
    // of what it wrote or the message it failed with.
    static ChildProcess::Result runOperations(Engine engine, const QString& source,
                                              const QString& out) {
        const QUrl src = QUrl::fromLocalFile(source);
        return ChildProcess::run(
            [&]() -> QByteArray {
                QByteArray lines;
                const auto attempt = [&](const char* op, const std::function<QString()>& work) {
                    lines += QByteArray(op) + '\t' + answer(work) + '\n';
                };
                ImageConverter::initialize();
                switch (engine) {
                    case Engine::image:
                        attempt("convert", [&] {
                            const QUrl to =
                                uniqueURL(QUrl::fromLocalFile(out + "/convert"), "photo", "jpg");
                            QDir().mkpath(out + "/convert");
                            return ImageConverter::convert(
                                       src, to,
                                       {.format = ImageFormat::jpg, .quality = 0.8, .maxPixel = 48})
                                .fileName();
                        });
                        break;
                    case Engine::pdf:
                        for (const char* op : {"merge", "split", "compress"})
                            QDir().mkpath(out + '/' + op);
                        attempt("merge", [&] {
                            const QUrl to =
                                uniqueURL(QUrl::fromLocalFile(out + "/merge"), "merged", "pdf");
                            return PDFTools::merge({src}, to).fileName();
                        });
                        attempt("split", [&] {
                            return PDFTools::split(src, QUrl::fromLocalFile(out + "/split"))
                                .fileName();
                        });
                        attempt("compress", [&] {
                            const QUrl to =
                                uniqueURL(QUrl::fromLocalFile(out + "/compress"), "small", "pdf");
                            const auto done = PDFTools::compress(src, to);
                            return done ? done->output.fileName() : QString();
                        });
                        break;
                    case Engine::video:
                        attempt("convert", [&] {
                            QDir().mkpath(out + "/convert");
                            const QUrl to =
                                uniqueURL(QUrl::fromLocalFile(out + "/convert"), "clip", "mp4");
                            return VideoConverter::convert(src, to, VideoQuality::p540, {})
                                .fileName();
                        });
                        break;
                }
                return lines;
            },
            sanitizedTimeout());
    }

    static std::chrono::milliseconds sanitizedTimeout() {
        return ChildProcess::sanitized ? 120s : 40s;
    }
};

QTEST_GUILESS_MAIN(TestDamagedFiles)
#include "TestDamagedFiles.moc"
