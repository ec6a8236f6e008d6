// Decompression bombs and absurd sizes: files that claim, or unpack to, far
// more pixels, pages or bytes than they hold. Each goes through its engine in
// a child process under an address-space limit and must end promptly in the
// engine's own answer (the pixel-limit message, a failure message, or a
// success that streamed instead of unpacking everything), with a modest peak
// of resident memory and nothing left in the destination folder on failure.
//
// The limit cannot be set under AddressSanitizer or ThreadSanitizer (see
// ChildProcess.h); there the cases that need it to stay bounded are skipped,
// and the others run with the resident-memory check alone.
#include "support/PDFObjects.h"
#include "support/PngChunks.h"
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
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <malloc.h>
#include <zlib.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

using namespace Programs;
using namespace TestFiles;
using PngChunks::be32;
using PngChunks::pngChunk;
using PngChunks::signature;

constexpr qint64 MiB = 1024 * 1024;
// Room for the libraries, their threads and their usual buffers; a file that
// makes an engine hold its claimed size runs into it.
constexpr qint64 addressLimit = 768 * MiB;
// What a refused or streamed file may cost at most, resident.
constexpr qint64 peakLimitKiB = 512 * 1024;

QByteArray bytes(std::initializer_list<quint32> values) {
    QByteArray out;
    for (const quint32 v : values)
        out += char(v & 0xff);
    return out;
}

// A zlib stream that unpacks to `total` copies of `byte`, built from one
// compressed megabyte repeated: after a full flush, deflate starts afresh, so
// every flushed megabyte compresses to the same bytes.
QByteArray zlibBomb(char byte, qint64 total) {
    const QByteArray chunk(MiB, byte);
    z_stream z{};
    deflateInit(&z, 9);
    const auto pass = [&] {
        QByteArray out(64 * 1024, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.constData()));
        z.avail_in = uInt(chunk.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FULL_FLUSH);
        out.truncate(out.size() - z.avail_out);
        return out;
    };
    const QByteArray first = pass();  // the stream header, then the block
    const QByteArray block = pass();
    deflateEnd(&z);
    const auto adlerChunk = uLong(
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.constData()), MiB));
    uLong adler = adler32(0, nullptr, 0);
    QByteArray stream = first.left(first.size() - block.size());
    for (qint64 done = 0; done < total; done += MiB) {
        stream += block;
        adler = adler32_combine(adler, adlerChunk, MiB);
    }
    return stream + QByteArray("\x03\x00", 2) + be32(quint32(adler));  // last, empty block
}

// A PNG that claims the size and holds one row of nothing.
QByteArray claimedPng(quint32 width, quint32 height) {
    QByteArray header = be32(width) + be32(height) + QByteArray("\x08\x00\x00\x00\x00", 5);
    return signature + pngChunk("IHDR", header) +
           pngChunk("IDAT", qCompress(QByteArray(1024, '\0')).mid(4)) + pngChunk("IEND", {});
}

// A grey PNG of that size whose rows are all zero: a few hundred kilobytes
// that unpack to width times height bytes.
QByteArray zeroPng(quint32 width, quint32 height) {
    z_stream z{};
    deflateInit(&z, 9);
    const QByteArray row(width + 1, '\0');
    QByteArray out;
    QByteArray buffer(256 * 1024, '\0');
    for (quint32 y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
        z.avail_in = last ? 0 : uInt(row.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = uInt(buffer.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer.constData(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    const QByteArray header = be32(width) + be32(height) + QByteArray("\x08\x00\x00\x00\x00", 5);
    return signature + pngChunk("IHDR", header) + pngChunk("IDAT", out) + pngChunk("IEND", {});
}

const QByteArray pageResources = "/MediaBox [0 0 595 842] /Resources << >>";

// A page tree in which every node lists the next node ten times: nine levels
// make a billion pages out of a dozen objects.
QByteArray pageTreeBomb() {
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    const int levels = 9;
    for (int level = 0; level < levels; ++level) {
        const QByteArray next = QByteArray::number(level + 3) + " 0 R ";
        objects << "<< /Type /Pages /Kids [" + next.repeated(10) + "] /Count 1000000000 >>";
    }
    objects << "<< /Type /Page /Parent " + QByteArray::number(levels + 1) + " 0 R " +
                   pageResources + " >>";
    return PdfObjects::file(objects);
}

// One real page under a tree that claims two billion.
QByteArray pageCountClaim() {
    return PdfObjects::file({"<< /Type /Catalog /Pages 2 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R] /Count 2147483647 >>",
                             "<< /Type /Page /Parent 2 0 R " + pageResources + " >>"});
}

// A page whose content stream unpacks to 1 GiB of spaces.
QByteArray contentBomb() {
    return PdfObjects::file(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
         PdfObjects::stream("/Filter /FlateDecode", zlibBomb(' ', 1024 * MiB))});
}

// A page showing an image of 12000x12000 RGB pixels whose stream unpacks to
// 1 GiB, more than twice what the size needs.
QByteArray imageStreamBomb() {
    return PdfObjects::file(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
         "/Resources << /XObject << /Im1 5 0 R >> >> >>",
         PdfObjects::stream("", "q 595 0 0 842 0 0 cm /Im1 Do Q"),
         PdfObjects::stream("/Type /XObject /Subtype /Image /Width 12000 /Height 12000 "
                            "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                            zlibBomb('\0', 1024 * MiB))});
}

// Sets the size in every JPEG frame header (SOF0) of `data`, and in the
// sample description of a QuickTime 'jpeg' track when there is one.
QByteArray withJpegSize(QByteArray data, quint16 width, quint16 height) {
    const QByteArray size = bytes({quint32(height >> 8), height, quint32(width >> 8), width});
    for (qsizetype at = data.indexOf("\xff\xc0\x00\x11\x08"); at >= 0;
         at = data.indexOf("\xff\xc0\x00\x11\x08", at + 1)) {
        data.replace(at + 5, 4, size);
    }
    const qsizetype entry = data.indexOf("jpeg\0\0\0\0\0\0", 0);
    if (entry >= 0)
        data.replace(entry + 28, 4,
                     bytes({quint32(width >> 8), width, quint32(height >> 8), height}));
    return data;
}

}  // namespace

class TestHostileSizes : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    struct Outcome {
        ChildProcess::Result child;
        QStringList lines;  // "<op>\t<ok|error>\t<text>"
    };

    // Runs `work` on `source` in a child under the limit; `out` is emptied first.
    Outcome runCase(const QString& out, const std::function<QByteArray()>& work) {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        Outcome o;
        o.child = ChildProcess::run(
            [&] {
                // The bound is on what the engines hold. Without this, each
                // of libvips' worker threads may reserve a malloc arena of
                // 64 MiB of address space, and how many it gets depends on
                // the machine's processors, not on the engine.
                ::mallopt(M_ARENA_MAX, 2);
                ImageConverter::initialize();
                return work();
            },
            ChildProcess::sanitized ? 240s : 60s, addressLimit);
        o.lines = QString::fromUtf8(o.child.output).split(u'\n', Qt::SkipEmptyParts);
        return o;
    }

    static QByteArray attempt(const char* op, const std::function<QString()>& work) {
        try {
            return QByteArray(op) + "\tok\t" + work().toUtf8() + '\n';
        } catch (const ConvertError& error) {
            return QByteArray(op) + "\terror\t" + error.message().toUtf8() + '\n';
        }
    }

    static void checkMemory(const ChildProcess::Result& child) {
        QVERIFY2(child.peakKiB < peakLimitKiB,
                 qPrintable(QStringLiteral("peak resident size %1 MiB").arg(child.peakKiB / 1024)));
    }

private Q_SLOTS:
    void initTestCase() {
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
        QVERIFY(dir_.isValid());
    }

    // The bound every case runs under. A child that keeps a processor busy
    // is stopped once it has used the bound; one that waits on nothing is
    // stopped only after the longer bound, and one that waits and then ends
    // within it is let be, as slow work on a loaded machine is.
    void hangGuard_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("loops") << 0 << true;
        QTest::newRow("waits on nothing") << 1 << true;
        QTest::newRow("waits, then ends") << 2 << false;
    }
    void hangGuard() {
        QFETCH(int, kind);
        QFETCH(bool, stopped);
        constexpr auto bound = 1s;
        const auto start = std::chrono::steady_clock::now();
        const ChildProcess::Result r = ChildProcess::run(
            [kind]() -> QByteArray {
                if (kind == 0) {
                    volatile bool forever = true;
                    while (forever) {
                    }
                }
                std::this_thread::sleep_for(kind == 1 ? std::chrono::milliseconds(1h) : 1500ms);
                return "ended";
            },
            bound);
        const auto took = std::chrono::steady_clock::now() - start;
        if (!stopped) {
            QVERIFY2(r.ok(), qPrintable(r.describe()));
            QCOMPARE(r.output, QByteArray("ended"));
            return;
        }
        QCOMPARE(r.end, ChildProcess::Result::End::timedOut);
        QVERIFY(took >= bound);
        if (kind == 1)
            QVERIFY(took >= bound * ChildProcess::stalledFactor);
    }

    // The header's size is refused before any pixel is decoded.
    void imageClaimingHugeSize_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("PNG 100000x100000")
            << claimedPng(100000, 100000) << "huge.png"
            << "Ảnh quá lớn (10000 triệu điểm ảnh), vượt giới hạn 250 triệu";
        QTest::newRow("PNG 2^31-1 square")
            << claimedPng(0x7fffffff, 0x7fffffff) << "huge.png"
            << "Ảnh quá lớn (4611686014132 triệu điểm ảnh), vượt giới hạn 250 triệu";
        QByteArray webp = "RIFF" + QByteArray("\x16\x00\x00\x00", 4) + "WEBPVP8X" +
                          QByteArray("\x0a\x00\x00\x00\x00\x00\x00\x00", 8) +
                          QByteArray("\xff\x3f\x00\xff\x3f\x00", 6);  // 16384 x 16384
        QTest::newRow("WebP 16384x16384")
            << webp << "huge.webp"
            << "Ảnh quá lớn (268 triệu điểm ảnh), vượt giới hạn 250 triệu";
        QTest::newRow("JPEG 65535x65535")
            << QByteArray() << "huge.jpg"
            << "Ảnh quá lớn (4294 triệu điểm ảnh), vượt giới hạn 250 triệu";
    }
    void imageClaimingHugeSize() {
        QFETCH(QByteArray, data);
        QFETCH(QString, name);
        QFETCH(QString, message);
        const QString source = dir_.filePath(name);
        if (data.isEmpty()) {
            QVERIFY(run("vips", {"black", dir_.filePath("small.jpg"), "64", "48"}));
            data = withJpegSize(readFile(dir_.filePath("small.jpg")), 65535, 65535);
        }
        QVERIFY(writeFile(source, data));
        const QString out = dir_.filePath("out");
        for (const ImageFormat format : {ImageFormat::jpg, ImageFormat::heic}) {
            const Outcome o = runCase(out, [&] {
                const QUrl to = uniqueURL(QUrl::fromLocalFile(out), "photo", "jpg");
                return attempt("convert", [&] {
                    return ImageConverter::convert(
                               QUrl::fromLocalFile(source), to,
                               {.format = format, .quality = 0.8, .maxPixel = 1000})
                        .fileName();
                });
            });
            QVERIFY2(o.child.ok(), qPrintable(o.child.describe()));
            QCOMPARE(o.lines, QStringList{"convert\terror\t" + message});
            QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList());
            checkMemory(o.child);
        }

        // The PDF merge checks images with the same limit.
        const Outcome o = runCase(out, [&] {
            return attempt("merge", [&] {
                return PDFTools::merge({QUrl::fromLocalFile(source)},
                                       uniqueURL(QUrl::fromLocalFile(out), "merged", "pdf"))
                    .fileName();
            });
        });
        QVERIFY2(o.child.ok(), qPrintable(o.child.describe()));
        QCOMPARE(o.lines, QStringList{"merge\terror\t" + message});
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // 225 million pixels (under the limit) in 220 kB: converted by streaming
    // rows through the shrink, never holding the whole picture.
    void imageBombUnderTheLimit() {
        const QString source = dir_.filePath("zeros.png");
        QVERIFY(writeFile(source, zeroPng(15000, 15000)));
        const QString out = dir_.filePath("out");
        const Outcome o = runCase(out, [&] {
            return attempt("convert", [&] {
                return ImageConverter::convert(
                           QUrl::fromLocalFile(source),
                           uniqueURL(QUrl::fromLocalFile(out), "photo", "jpg"),
                           {.format = ImageFormat::jpg, .quality = 0.8, .maxPixel = 1000})
                    .fileName();
            });
        });
        QVERIFY2(o.child.ok(), qPrintable(o.child.describe()));
        QCOMPARE(o.lines, QStringList{"convert\tok\tphoto.jpg"});
        checkMemory(o.child);
    }

    // Page counts and streams far beyond what the file holds: every operation
    // ends within the bounds, in success or in its own message.
    void pdfBombs_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("needsLimit");
        QTest::newRow("page tree of a billion pages") << pageTreeBomb() << false;
        QTest::newRow("count of two billion") << pageCountClaim() << false;
        QTest::newRow("content stream of 1 GiB") << contentBomb() << true;
        QTest::newRow("image stream of 1 GiB") << imageStreamBomb() << true;
    }
    void pdfBombs() {
        QFETCH(QByteArray, data);
        QFETCH(bool, needsLimit);
        if (needsLimit && ChildProcess::sanitized)
            QSKIP("needs an address-space limit, which the sanitizers do not allow");
        const QString source = dir_.filePath("bomb.pdf");
        QVERIFY(writeFile(source, data));
        const QUrl src = QUrl::fromLocalFile(source);
        const QString out = dir_.filePath("out");
        static const QRegularExpression someFailed(QStringLiteral(
            "^Không tách được \\d+ trang\\. Các trang còn lại nằm trong thư mục (.+)\\.$"));

        for (const char* op : {"merge", "split", "compress"}) {
            const Outcome o = runCase(out, [&] {
                return attempt(op, [&]() -> QString {
                    const QUrl folder = QUrl::fromLocalFile(out);
                    if (qstrcmp(op, "merge") == 0)
                        return PDFTools::merge({src}, uniqueURL(folder, "merged", "pdf"))
                            .fileName();
                    if (qstrcmp(op, "split") == 0)
                        return PDFTools::split(src, folder).fileName();
                    const auto done = PDFTools::compress(src, uniqueURL(folder, "small", "pdf"));
                    return done ? done->output.fileName() : QString();
                });
            });
            const QString where = QString::fromLatin1(op) + u' ' + o.lines.join(u' ');
            QVERIFY2(o.child.ok(), qPrintable(where + u' ' + o.child.describe()));
            QCOMPARE(o.lines.size(), 1);
            const QStringList parts = o.lines.first().split(u'\t');
            QCOMPARE(parts.size(), 3);
            const QStringList left =
                QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            if (parts[1] == u"ok") {
                QCOMPARE(left, parts[2].isEmpty() ? QStringList() : QStringList{parts[2]});
            } else {
                const QString& m = parts[2];
                const QRegularExpressionMatch split = someFailed.match(m);
                QVERIFY2(m == u"Không mở được PDF" || m == u"Không mở được bomb.pdf" ||
                             m == u"Không ghi được PDF" || split.hasMatch(),
                         qPrintable(where));
                QCOMPARE(left, split.hasMatch() ? QStringList{split.captured(1)} : QStringList());
            }
            checkMemory(o.child);
        }
    }

    // Pictures of 16000x16000 and 65535x65535 in a QuickTime file of a few
    // kilobytes are refused before a frame that size is decoded.
    void videoWithAbsurdSize_data() {
        QTest::addColumn<int>("side");
        QTest::newRow("16000x16000") << 16000;
        QTest::newRow("65535x65535") << 65535;
    }
    void videoWithAbsurdSize() {
        QFETCH(int, side);
        const QString small = dir_.filePath("small.mov");
        if (!QFile::exists(small)) {
            QVERIFY(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=s=64x48:r=5:d=1", "-c:v", "mjpeg", small}));
        }
        const QString source = dir_.filePath("absurd.mov");
        const QByteArray data = withJpegSize(readFile(small), quint16(side), quint16(side));
        QVERIFY(data.size() > 1000);
        QVERIFY(writeFile(source, data));
        const QString out = dir_.filePath("out");
        const Outcome o = runCase(out, [&] {
            return attempt("convert", [&] {
                return VideoConverter::convert(QUrl::fromLocalFile(source),
                                               uniqueURL(QUrl::fromLocalFile(out), "clip", "mp4"),
                                               VideoQuality::p540, {})
                    .fileName();
            });
        });
        QVERIFY2(o.child.ok(), qPrintable(o.child.describe()));
        QCOMPARE(o.lines.size(), 1);
        QVERIFY2(o.lines.first() == u"convert\terror\tKhông xử lý được video này" ||
                     o.lines.first() == u"convert\terror\tInvalid data found when processing input",
                 qPrintable(o.lines.first()));
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        checkMemory(o.child);
    }
};

QTEST_GUILESS_MAIN(TestHostileSizes)
#include "TestHostileSizes.moc"
