// PDF merge and compress under a size limit: what is written fits on disk,
// keeps its pages and its text, and its images come down only as far as the
// limit needs; a limit that cannot be met writes nothing and names the
// smallest size reached. The fixtures are a scan of noisy 300 dpi JPEG pages
// with a line of text and a drawing on each, made with the vips command and
// written by hand, and are read back with the qpdf command.
#include "PDFTools.h"

#include "support/PDFObjects.h"
#include "support/Programs.h"
#include "support/TestFiles.h"

#include "ImageConverter.h"
#include "Lang.h"
#include "SettingsStore.h"
#include "Types.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The scan's images: 1201 pixels shown 4 inches wide, 300 dpi. An odd side,
// as scanners write them, which JPEG's shrink-on-load rounds.
constexpr int imagePixels = 1201;
constexpr double imageInches = 4;
constexpr int scanPages = 3;
const QByteArray pageText = "(Hello scan) Tj";
const QByteArray pageDrawing = "0 0 m 100 100 l S";

using namespace TestFiles;

// Runs a tool and returns its standard output; qpdf's exit status 3 means
// warnings only.
QByteArray run(const QString& program, const QStringList& args) {
    QByteArray out;
    return Programs::run(program, args, &out, {.alsoSuccess = 3}) ? out : QByteArray("<failed>");
}

QByteArray ref(int id) {
    return QByteArray::number(id) + " 0 R";
}

// A PDF of `pages` pages, each showing its own copy of `jpeg` (imagePixels
// square, RGB) 4 inches wide, with a line of text in Helvetica and a drawn
// line; then one text-only page.
QByteArray scanPdf(const QByteArray& jpeg, int pages) {
    QList<QByteArray> objects{{}, {}, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    QByteArray kids;
    const QByteArray place = QByteArray::number(imageInches * 72);
    for (int i = 0; i <= pages; ++i) {
        const bool image = i < pages;
        QByteArray resources = "/Font << /F1 3 0 R >>";
        QByteArray contents = "BT /F1 12 Tf 20 20 Td " + pageText + " ET " + pageDrawing;
        if (image) {
            objects << PdfObjects::stream(
                "/Type /XObject /Subtype /Image /Width " + QByteArray::number(imagePixels) +
                    " /Height " + QByteArray::number(imagePixels) +
                    " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                jpeg);
            resources += " /XObject << /Im0 " + ref(int(objects.size())) + " >>";
            contents = "q " + place + " 0 0 " + place + " 100 300 cm /Im0 Do Q " + contents;
        }
        objects << PdfObjects::stream({}, contents);
        const int stream = int(objects.size());
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " +
                       resources + " >> /Contents " + ref(stream) + " >>";
        kids += ref(int(objects.size())) + ' ';
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages + 1) + " >>";
    return PdfObjects::file(objects);
}

// What the qpdf command finds in a PDF: per page its images' pixel widths,
// its decoded contents and whether its font is still in its resources.
struct PageRead {
    QList<int> imageWidths;
    QByteArray contents;
    bool hasFont = false;
};

QList<PageRead> readPages(const QString& path) {
    const QJsonObject json = QJsonDocument::fromJson(run("qpdf", {"--json", "--json-key=pages",
                                                                  "--json-key=qpdf", path}))
                                 .object();
    const QJsonObject objects = json.value("qpdf").toArray().at(1).toObject();
    const auto value = [&](const QJsonValue& v) {
        static const QRegularExpression reference(QStringLiteral("^(\\d+) (\\d+) R$"));
        return v.isString() && reference.match(v.toString()).hasMatch()
                   ? objects.value("obj:" + v.toString()).toObject().value("value")
                   : v;
    };
    QList<PageRead> pages;
    for (const QJsonValue page : json.value("pages").toArray()) {
        PageRead read;
        for (const QJsonValue image : page.toObject().value("images").toArray())
            read.imageWidths << image.toObject().value("width").toInt();
        for (const QJsonValue stream : page.toObject().value("contents").toArray()) {
            const QString id = stream.toString().remove(" R").replace(' ', ',');
            read.contents += run("qpdf", {"--show-object=" + id, "--filtered-stream-data", path});
        }
        const QJsonObject dict = value(page.toObject().value("object")).toObject();
        const QJsonObject resources = value(dict.value("/Resources")).toObject();
        const QJsonObject fonts = value(resources.value("/Font")).toObject();
        read.hasFont = value(fonts.value("/F1")).toObject().value("/BaseFont").toString() ==
                       QStringLiteral("/Helvetica");
        pages << read;
    }
    return pages;
}

enum class Op { compress, merge };

// How a row's limit is set, from sizes the test measured first.
enum class Limit {
    sourceFits,   // compress: the source itself, which already fits
    abovePlain,   // just above what the operation writes without a limit
    belowPlain,   // merge: just below that, which lossless packing meets
    lowQuality,   // the filter's resolution at quality 50
    lowerDpi,     // below that
    smallest,     // what the lowest step writes
    unreachable,  // below that
};

}  // namespace

Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(Limit)

class TestPDFSizeLimit : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }
    // Sizes measured once: per operation, the output without a limit, with
    // the filter's resolution at quality 50, and with the lowest step's
    // settings (72 dpi, quality 50).
    struct Reference {
        qint64 plain = 0, lowQuality = 0, smallest = 0;
    };
    Reference compress_, merge_;
    QList<QUrl> mergeInputs() const { return {url(path("Scan.pdf")), url(path("Text.pdf"))}; }
    qint64 compressWith(const QString& source, const QString& filter);
    QString filterAt(int dpi, int quality);

private Q_SLOTS:
    void initTestCase();
    void cleanup() { PDFTools::setFilterFilePath({}); }

    void limits_data();
    void limits();
    void protectionKept();
};

// The size of `source` compressed with the filter file `filter` (empty: the
// installed one), without a limit.
qint64 TestPDFSizeLimit::compressWith(const QString& source, const QString& filter) {
    PDFTools::setFilterFilePath(filter);
    QTemporaryDir out;
    const auto result = PDFTools::compress(url(source), url(out.filePath("R.pdf")));
    PDFTools::setFilterFilePath({});
    return result ? QFileInfo(result->output.toLocalFile()).size() : -1;
}

// A filter file: the installed one with another resolution and quality.
QString TestPDFSizeLimit::filterAt(int dpi, int quality) {
    QByteArray filter =
        readFile(QStringLiteral(TOVIRA_SOURCE_DIR "/resources/pdf/reduce-file-size.ini"));
    filter.replace("target-dpi = 150", "target-dpi = " + QByteArray::number(dpi))
        .replace("jpeg-quality = 70", "jpeg-quality = " + QByteArray::number(quality));
    const QString file = path(QStringLiteral("filter-%1-%2.ini").arg(dpi).arg(quality));
    return writeFile(file, filter) ? file : QString();
}

void TestPDFSizeLimit::initTestCase() {
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    Lang::shared().setChoice(AppLanguage::vi);
    ImageConverter::initialize();
    QVERIFY(dir_.isValid());

    // A noisy scan: JPEG holds its bytes in proportion to its pixels.
    const QString n = QString::number(imagePixels);
    run("vips", {"gaussnoise", path("float.v"), n, n, "--sigma", "40", "--mean", "128"});
    run("vips", {"cast", path("float.v"), path("noise.v"), "uchar"});
    run("vips",
        {"bandjoin", QStringList{path("noise.v"), path("noise.v"), path("noise.v")}.join(' '),
         path("noise.jpg[Q=90]")});
    const QByteArray jpeg = readFile(path("noise.jpg"));
    QVERIFY(jpeg.size() > 300000);
    QVERIFY(writeFile(path("Scan.pdf"), scanPdf(jpeg, scanPages)));
    QVERIFY(writeFile(path("Text.pdf"), scanPdf({}, 0)));

    compress_.plain = compressWith(path("Scan.pdf"), {});
    compress_.lowQuality = compressWith(path("Scan.pdf"), filterAt(150, 50));
    compress_.smallest = compressWith(path("Scan.pdf"), filterAt(72, 50));
    const QUrl merged = PDFTools::merge(mergeInputs(), url(path("Merged.pdf")));
    merge_.plain = QFileInfo(merged.toLocalFile()).size();
    merge_.lowQuality = compressWith(merged.toLocalFile(), filterAt(150, 50));
    merge_.smallest = compressWith(merged.toLocalFile(), filterAt(72, 50));
    qInfo() << "compress" << compress_.plain << compress_.lowQuality << compress_.smallest
            << "merge" << merge_.plain << merge_.lowQuality << merge_.smallest;
    for (const Reference& ref : {compress_, merge_}) {
        QVERIFY(ref.smallest > 0 && ref.smallest < ref.lowQuality / 3);
        QVERIFY(ref.lowQuality < ref.plain * 9 / 10);
    }
}

void TestPDFSizeLimit::limits_data() {
    QTest::addColumn<Op>("op");
    QTest::addColumn<Limit>("limit");
    for (const Op op : {Op::compress, Op::merge}) {
        const char* name = op == Op::compress ? "compress" : "merge";
        if (op == Op::compress)
            QTest::addRow("%s, source fits", name) << op << Limit::sourceFits;
        QTest::addRow("%s, above the plain result", name) << op << Limit::abovePlain;
        if (op == Op::merge)
            QTest::addRow("%s, packed losslessly", name) << op << Limit::belowPlain;
        QTest::addRow("%s, needs a lower quality", name) << op << Limit::lowQuality;
        QTest::addRow("%s, needs a lower resolution", name) << op << Limit::lowerDpi;
        QTest::addRow("%s, the smallest reachable", name) << op << Limit::smallest;
        QTest::addRow("%s, cannot be met", name) << op << Limit::unreachable;
    }
}

void TestPDFSizeLimit::limits() {
    QFETCH(Op, op);
    QFETCH(Limit, limit);
    const Reference& ref = op == Op::compress ? compress_ : merge_;
    // A merge's writes differ from a compress of its output by a few bytes
    // (object numbers, header), so its limits keep a margin.
    const double slack = op == Op::merge ? 0.01 : 0;
    qint64 maxBytes = 0;
    switch (limit) {
        case Limit::sourceFits:
            maxBytes = QFileInfo(path("Scan.pdf")).size();
            break;
        case Limit::abovePlain:
            maxBytes = ref.plain + 1;
            break;
        case Limit::belowPlain:
            maxBytes = ref.plain - 1;
            break;
        case Limit::lowQuality:
            maxBytes = qint64(double(ref.lowQuality) * (1 + slack));
            break;
        case Limit::lowerDpi:
            maxBytes = ref.lowQuality * 9 / 10;
            break;
        case Limit::smallest:
            maxBytes = qint64(double(ref.smallest) * (1 + slack));
            break;
        case Limit::unreachable:
            maxBytes = op == Op::merge ? ref.smallest * 9 / 10 : ref.smallest - 1;
            break;
    }

    QTemporaryDir out;
    ConvertWarnings warnings;
    QString output;
    try {
        if (op == Op::compress) {
            const auto result = PDFTools::compress(
                url(path("Scan.pdf")), url(out.filePath("C.pdf")), nullptr, &warnings, maxBytes);
            QVERIFY(result);
            output = result->output.toLocalFile();
            QCOMPARE(result->size, QFileInfo(output).size());
        } else {
            output = PDFTools::merge(mergeInputs(), url(out.filePath("M.pdf")), nullptr, &warnings,
                                     maxBytes)
                         .toLocalFile();
        }
        QVERIFY2(limit != Limit::unreachable, "a limit below the smallest step was met");
    } catch (const ConvertError& e) {
        QVERIFY2(limit == Limit::unreachable, qPrintable(e.message()));
        // Named as the rows name sizes: exactly the lowest step's size for
        // a compress, about it for a merge.
        QStringList named;
        const qint64 margin = op == Op::merge ? ref.smallest / 50 : 0;
        for (qint64 size = ref.smallest - margin; size <= ref.smallest + margin;
             size += std::max<qint64>(1, margin / 100)) {
            named << L("Không thể nén PDF xuống dưới giới hạn: nhỏ nhất được %@",
                       formatBytes(size));
        }
        QVERIFY2(named.contains(e.message()), qPrintable(e.message()));
        QCOMPARE(entries(out.path()), QStringList());
        return;
    }

    // Fits on disk, nothing else left beside it, every page there.
    const qint64 size = QFileInfo(output).size();
    QVERIFY2(size <= maxBytes, qPrintable(QString("%1 > %2").arg(size).arg(maxBytes)));
    QCOMPARE(entries(out.path()), QStringList{QFileInfo(output).fileName()});
    const QList<PageRead> pages = readPages(output);
    QCOMPARE(pages.size(), op == Op::merge ? scanPages + 2 : scanPages + 1);
    for (const PageRead& page : pages) {
        QVERIFY(page.contents.contains(pageText));
        QVERIFY(page.contents.contains(pageDrawing));
        QVERIFY(page.hasFont);
    }

    // The images: as large as without a limit, or brought down to a lower
    // step, which the warning names.
    const int width = pages[0].imageWidths.value(0);
    for (int i = 0; i < scanPages; ++i)
        QCOMPARE(pages[i].imageWidths, QList<int>{width});
    const QStringList notes = warnings.take();
    qInfo() << size << "of" << maxBytes << notes;
    const int normalWidth = int(imageInches * 150);
    switch (limit) {
        case Limit::sourceFits:
        case Limit::abovePlain:
            // As without a limit: the same bytes, untouched images in a merge.
            QCOMPARE(size, ref.plain);
            QCOMPARE(width, op == Op::merge ? imagePixels : normalWidth);
            QCOMPARE(notes, QStringList());
            return;
        case Limit::belowPlain:
            // Every pixel kept, only the file's structure packed.
            QCOMPARE(width, imagePixels);
            QCOMPARE(notes, QStringList());
            return;
        case Limit::lowQuality:
            QCOMPARE(width, normalWidth);
            QVERIFY2(notes.value(0).contains("50%"), qPrintable(notes.value(0)));
            break;
        case Limit::lowerDpi:
            QVERIFY2(width < normalWidth && width > int(imageInches * 72),
                     qPrintable(QString::number(width)));
            break;
        case Limit::smallest:
            QCOMPARE(width, int(imageInches * 72));
            break;
        case Limit::unreachable:
            break;
    }
    QCOMPARE(notes.size(), 1);
    const QRegularExpressionMatch reached =
        QRegularExpression(QStringLiteral("còn (\\d+) dpi, chất lượng (\\d+)%")).match(notes[0]);
    QVERIFY2(reached.hasMatch(), qPrintable(notes[0]));
    const int dpi = reached.captured(1).toInt();
    const int quality = reached.captured(2).toInt();
    QCOMPARE(dpi * imageInches, width);

    // The best setting that was given up does not fit: at the filter's
    // resolution the next better quality, below it the next better
    // resolution (qualities come down first, to 50).
    const QList<int> resolutions{150, 120, 100, 72};
    const bool lowerQuality = dpi == 150;
    const int betterDpi = lowerQuality ? dpi : resolutions.value(resolutions.indexOf(dpi) - 1);
    const int betterQuality = lowerQuality ? quality + 10 : 50;
    QVERIFY(betterDpi > 0);
    const QString source = op == Op::merge ? path("Merged.pdf") : path("Scan.pdf");
    const qint64 better = compressWith(source, filterAt(betterDpi, betterQuality));
    QVERIFY2(double(better) > double(maxBytes) * (1 - slack),
             qPrintable(QString("%1 dpi at %2: %3").arg(betterDpi).arg(betterQuality).arg(better)));
}

void TestPDFSizeLimit::protectionKept() {
    // Opens without a password, carries an owner password: every step reads
    // the source's encrypted images, and the output stays protected.
    const QString locked = path("Protected.pdf");
    run("qpdf", {"--encrypt", "", "owner", "256", "--", path("Scan.pdf"), locked});
    QVERIFY(QFile::exists(locked));
    QTemporaryDir out;
    const qint64 maxBytes = compress_.lowQuality * 9 / 10;
    const auto result =
        PDFTools::compress(url(locked), url(out.filePath("P.pdf")), nullptr, nullptr, maxBytes);
    QVERIFY(result);
    const QString output = result->output.toLocalFile();
    QVERIFY(QFileInfo(output).size() <= maxBytes);
    QVERIFY(run("qpdf", {"--show-encryption", output}).contains("R = 6"));
    const QList<PageRead> pages = readPages(output);
    QCOMPARE(pages.size(), scanPages + 1);
    QVERIFY(pages[0].contents.contains(pageText));
    const int width = pages[0].imageWidths.value(0);
    QVERIFY2(width < int(imageInches * 150) && width >= int(imageInches * 72),
             qPrintable(QString::number(width)));
}

QTEST_GUILESS_MAIN(TestPDFSizeLimit)
#include "TestPDFSizeLimit.moc"
