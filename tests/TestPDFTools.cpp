// PDF mode's merge, split and compress: pages, order, names, sizes and every
// failure, checked on files the test writes itself (small PDFs built by hand,
// images from the vips command, encryption from the qpdf command) and read
// back with the qpdf command's JSON and stream output.
#include "PDFTools.h"

#include "support/CameraRaw.h"
#include "support/DamagedPsd.h"
#include "support/FileSizeLimit.h"
#include "support/PDFObjects.h"
#include "support/PngChunks.h"
#include "support/PngGamma.h"
#include "support/Programs.h"
#include "support/TestFiles.h"

#include "ImageConverter.h"
#include "Lang.h"
#include "OutputNaming.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <csignal>
#include <functional>
#include <vector>

namespace {

using namespace PngChunks;
using namespace TestFiles;

// ---- building files -------------------------------------------------------

// Writes PDF objects with a correct cross-reference table.
class PDFBuilder {
public:
    int reserve() {
        objects_.append(QByteArray());
        return int(objects_.size());
    }
    void set(int id, const QByteArray& body) { objects_[id - 1] = body; }
    int add(const QByteArray& body) {
        const int id = reserve();
        set(id, body);
        return id;
    }
    int addStream(const QByteArray& dict, const QByteArray& data) {
        return add(PdfObjects::stream(dict, data));
    }
    QByteArray build(int root) const { return PdfObjects::file(objects_, root); }
    static QByteArray ref(int id) { return QByteArray::number(id) + " 0 R"; }

private:
    QList<QByteArray> objects_;
};

QByteArray num(double value) {
    return QByteArray::number(value, 'f', 2);
}

// One page of a hand-built PDF: its size, its contents and any further
// dictionary entries (with "@F" standing for the font's reference).
struct PageSpec {
    double width = 200, height = 300;
    QByteArray contents;
    QByteArray extra;
};

// A PDF of the given pages under one page tree, each with a Helvetica font.
QByteArray pdfOf(const QList<PageSpec>& pages) {
    PDFBuilder pdf;
    const int catalog = pdf.reserve();
    const int tree = pdf.reserve();
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    QByteArray kids;
    for (const PageSpec& page : pages) {
        const int contents = pdf.addStream({}, page.contents);
        QByteArray extra = page.extra;
        extra.replace("@F", PDFBuilder::ref(font));
        kids += PDFBuilder::ref(pdf.add("<< /Type /Page /Parent " + PDFBuilder::ref(tree) +
                                        " /MediaBox [0 0 " + num(page.width) + ' ' +
                                        num(page.height) + "] /Resources << /Font << /F1 " +
                                        PDFBuilder::ref(font) + " >> >> /Contents " +
                                        PDFBuilder::ref(contents) + ' ' + extra + " >>")) +
                ' ';
    }
    pdf.set(catalog, "<< /Type /Catalog /Pages " + PDFBuilder::ref(tree) + " >>");
    pdf.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                      QByteArray::number(pages.size()) + " >>");
    return pdf.build(catalog);
}

// `count` text pages; page i (from 0) is `firstWidth + i` points wide, so
// pages can be told apart after copying.
QByteArray textPdf(int count, int firstWidth = 201) {
    QList<PageSpec> pages;
    for (int i = 0; i < count; ++i) {
        pages.append({double(firstWidth + i),
                      300,
                      "BT /F1 12 Tf 20 20 Td (Page " + QByteArray::number(i + 1) + ") Tj ET",
                      {}});
    }
    return pdfOf(pages);
}

// Two pages; the second holds a form field whose parent field is written
// inside it instead of as an object of its own. The file reads and passes
// qpdf's check, but qpdf cannot copy that page's form fields into another
// document.
QByteArray pdfWithUncopyablePage() {
    PDFBuilder pdf;
    const int catalog = pdf.reserve();
    const int tree = pdf.reserve();
    const int contents = pdf.addStream({}, "0 0 m 100 100 l S");
    const int field = pdf.add(
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [10 10 90 30] "
        "/Parent << /T (form) >> >>");
    QByteArray kids;
    for (const QByteArray& extra : {QByteArray(), " /Annots [" + PDFBuilder::ref(field) + ']'}) {
        kids += PDFBuilder::ref(pdf.add("<< /Type /Page /Parent " + PDFBuilder::ref(tree) +
                                        " /MediaBox [0 0 200 200] /Contents " +
                                        PDFBuilder::ref(contents) + extra + " >>")) +
                ' ';
    }
    pdf.set(catalog, "<< /Type /Catalog /Pages " + PDFBuilder::ref(tree) +
                         " /AcroForm << /Fields [" + PDFBuilder::ref(field) + "] >> >>");
    pdf.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count 2 >>");
    return pdf.build(catalog);
}

// An 8-bit RGBA PNG whose pixel (x, y) is pixel(x, y); with `headerOnly`,
// a file that claims its size but holds only the first few pixels.
QByteArray rgbaPng(quint32 width, quint32 height, const std::function<QByteArray(int, int)>& pixel,
                   bool headerOnly = false) {
    const QByteArray header = be32(width) + be32(height) + QByteArray("\x08\x06\0\0\0", 5);
    QByteArray png = PngChunks::signature + pngChunk("IHDR", header);
    if (headerOnly) {
        png += pngChunk("IDAT", qCompress(QByteArray(64, '\0')).mid(4));
    } else {
        QByteArray raw;
        for (quint32 y = 0; y < height; ++y) {
            raw += '\0';
            for (quint32 x = 0; x < width; ++x)
                raw += pixel(int(x), int(y));
        }
        png += pngChunk("IDAT", qCompress(raw).mid(4));
    }
    return png + pngChunk("IEND", {});
}

// Runs a tool and returns its standard output; "<failed>" on a start
// failure or an exit status other than 0 (or 3, qpdf's "warnings").
QByteArray run(const QString& program, const QStringList& args) {
    QByteArray out;
    return Programs::run(program, args, &out, {.alsoSuccess = 3}) ? out : QByteArray("<failed>");
}

// ---- reading files back -----------------------------------------------------

// What the qpdf command reports about a PDF.
class PDFInfo {
public:
    explicit PDFInfo(const QString& path) : path_(path) {
        const QJsonObject json =
            QJsonDocument::fromJson(
                run(QStringLiteral("qpdf"),
                    {QStringLiteral("--json"), QStringLiteral("--json-key=pages"),
                     QStringLiteral("--json-key=qpdf"), path}))
                .object();
        pages_ = json.value(QLatin1String("pages")).toArray();
        objects_ = json.value(QLatin1String("qpdf")).toArray().at(1).toObject();
    }
    int pageCount() const { return int(pages_.size()); }
    QJsonObject page(int i) const { return pages_.at(i).toObject(); }
    QJsonObject pageDict(int i) const {
        return object(page(i).value(QLatin1String("object")).toString()).toObject();
    }
    QJsonValue object(const QString& ref) const {
        return objects_.value(QLatin1String("obj:") + ref).toObject().value(QLatin1String("value"));
    }
    // The dictionary of an object, or of a stream's dictionary.
    QJsonObject dictOf(const QString& ref) const {
        const QJsonObject entry = objects_.value(QLatin1String("obj:") + ref).toObject();
        if (entry.contains(QLatin1String("stream"))) {
            return entry.value(QLatin1String("stream"))
                .toObject()
                .value(QLatin1String("dict"))
                .toObject();
        }
        return entry.value(QLatin1String("value")).toObject();
    }
    // An object given directly or by reference.
    QJsonValue resolve(const QJsonValue& value) const {
        static const QRegularExpression reference(QStringLiteral("^\\d+ \\d+ R$"));
        return value.isString() && reference.match(value.toString()).hasMatch()
                   ? object(value.toString())
                   : value;
    }
    QJsonArray images(int i) const { return page(i).value(QLatin1String("images")).toArray(); }
    QList<double> mediaBox(int i) const {
        QList<double> box;
        for (const QJsonValue v : resolve(pageDict(i).value(QLatin1String("/MediaBox"))).toArray())
            box << v.toDouble();
        return box;
    }
    double pageWidth(int i) const { return mediaBox(i).value(2) - mediaBox(i).value(0); }
    double pageHeight(int i) const { return mediaBox(i).value(3) - mediaBox(i).value(1); }
    // The decoded or raw data of a stream given as "N 0 R".
    QByteArray stream(const QString& ref, bool raw = false) const {
        QString id = ref;
        id.remove(QLatin1String(" R")).replace(QLatin1Char(' '), QLatin1Char(','));
        return run(QStringLiteral("qpdf"), {QStringLiteral("--show-object=") + id,
                                            raw ? QStringLiteral("--raw-stream-data")
                                                : QStringLiteral("--filtered-stream-data"),
                                            path_});
    }
    QByteArray contents(int i) const {
        QByteArray all;
        for (const QJsonValue v : page(i).value(QLatin1String("contents")).toArray())
            all += stream(v.toString());
        return all;
    }

private:
    QString path_;
    QJsonArray pages_;
    QJsonObject objects_;
};

bool passesCheck(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    return process.waitForFinished(120000) && process.exitCode() == 0;
}

}  // namespace

class TestPDFTools : public QObject {
    Q_OBJECT

private:
    QTemporaryDir fixtures_;
    QString fixture(const QString& name) const { return fixtures_.filePath(name); }
    QString vipsImage(const QString& name, const QString& make);
    QString noisePdf(const QString& name, const QByteArray& contents, int pages = 1);

private Q_SLOTS:
    void initTestCase();
    void cleanup() { PDFTools::setFilterFilePath({}); }

    void mergeKeepsOrder();
    void mergeKeepsPageAttributes();
    void mergeFailures_data();
    void mergeFailures();
    void mergeFailsWhenDiskIsFull();
    void imagePages_data();
    void imagePages();
    void imagePageOrientation();
    void imagePageColours_data();
    void imagePageColours();
    void photoStorage_data();
    void photoStorage();
    void mergeKeepsOutlinesAndNames();
    void splitDropsLinksToOtherPages();
    void transparentImageOnWhite();
    void imagesReadAsImageModeReadsThem_data();
    void imagesReadAsImageModeReadsThem();
    void emptyUserPasswordIsNotLocked();

    void splitNumbersPages_data();
    void splitNumbersPages();
    void splitNoPages();
    void splitMakesMissingFolders();
    void splitPagesCarryOnlyTheirOwn();
    void openFailures_data();
    void openFailures();
    void splitWithFailedPagesPublishesFolder();

    void compressScan();
    void compressUsesLargestPlacement_data();
    void compressUsesLargestPlacement();
    void compressLeavesNothingWhenNotSmaller();
    void compressNeedsFilter_data();
    void compressNeedsFilter();

    void cancelLeavesNothing_data();
    void cancelLeavesNothing();
};

QString TestPDFTools::vipsImage(const QString& name, const QString& make) {
    const QString path = fixture(name);
    QStringList args = make.split(QLatin1Char(' '));
    args.replaceInStrings(QStringLiteral("@OUT"), path);
    args.replaceInStrings(QStringLiteral("@DIR"), fixtures_.path());
    args.replaceInStrings(QStringLiteral("|"), QStringLiteral(" "));
    run(QStringLiteral("vips"), args);
    return path;
}

// A PDF whose pages show the noisy 1000 x 1000 JPEG "noise.jpg" as /Im0 with
// the given contents, a text line, a web link and a bookmark.
QString TestPDFTools::noisePdf(const QString& name, const QByteArray& contents, int pages) {
    PDFBuilder pdf;
    const int catalog = pdf.reserve();
    const int tree = pdf.reserve();
    const int outlines = pdf.reserve();
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const int image = pdf.addStream(
        "/Type /XObject /Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8 /Filter /DCTDecode",
        readFile(fixture(QStringLiteral("noise.jpg"))));
    const int form = pdf.addStream(
        "/Type /XObject /Subtype /Form /BBox [0 0 1000 1000] /Matrix [2 0 0 2 0 0] "
        "/Resources << /XObject << /Im0 " +
            PDFBuilder::ref(image) + " >> >>",
        "q 72 0 0 72 0 0 cm /Im0 Do Q");
    QByteArray kids;
    int first = 0;
    for (int i = 0; i < pages; ++i) {
        const int stream =
            pdf.addStream({}, contents + "\nBT /F1 12 Tf 20 20 Td (Hello scan) Tj ET");
        const int page = pdf.add(
            "<< /Type /Page /Parent " + PDFBuilder::ref(tree) +
            " /MediaBox [0 0 595 842] /Resources << /Font << /F1 " + PDFBuilder::ref(font) +
            " >> /XObject << /Im0 " + PDFBuilder::ref(image) + " /Fm0 " + PDFBuilder::ref(form) +
            " >> >> /Contents " + PDFBuilder::ref(stream) +
            " /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 100 20] /A << /S /URI /URI "
            "(https://example.com/scan) >> >>] >>");
        first = first ? first : page;
        kids += PDFBuilder::ref(page) + ' ';
    }
    const int item = pdf.add("<< /Title (Chapter 1) /Parent " + PDFBuilder::ref(outlines) +
                             " /Dest [" + PDFBuilder::ref(first) + " /Fit] >>");
    pdf.set(outlines, "<< /Type /Outlines /First " + PDFBuilder::ref(item) + " /Last " +
                          PDFBuilder::ref(item) + " /Count 1 >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + PDFBuilder::ref(tree) + " /Outlines " +
                         PDFBuilder::ref(outlines) + " >>");
    pdf.set(tree,
            "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    const QString path = fixture(name);
    writeFile(path, pdf.build(catalog));
    return path;
}

void TestPDFTools::initTestCase() {
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    Lang::shared().setChoice(AppLanguage::vi);
    ImageConverter::initialize();
    QVERIFY(fixtures_.isValid());

    QVERIFY(writeFile(fixture(QStringLiteral("A.pdf")), textPdf(2, 201)));
    QVERIFY(writeFile(fixture(QStringLiteral("C.pdf")), textPdf(1, 203)));
    QVERIFY(writeFile(fixture(QStringLiteral("Empty.pdf")), pdfOf({})));
    QVERIFY(writeFile(fixture(QStringLiteral("Broken.pdf")), "this is not a PDF at all\n"));
    QVERIFY(writeFile(fixture(QStringLiteral("Truncated.pdf")), textPdf(2).left(60)));
    run(QStringLiteral("qpdf"),
        {"--encrypt", "user", "owner", "256", "--", fixture("A.pdf"), fixture("Locked.pdf")});
    run(QStringLiteral("qpdf"),
        {"--encrypt", "", "owner", "256", "--", fixture("A.pdf"), fixture("Open.pdf")});
    QVERIFY(QFile::exists(fixture("Locked.pdf")) && QFile::exists(fixture("Open.pdf")));
    QVERIFY(writeFile(fixture(QStringLiteral("Stuck.pdf")), pdfWithUncopyablePage()));
    QVERIFY(passesCheck(fixture("Stuck.pdf")));

    vipsImage("B.jpg", "black @OUT 400 300 --bands 3");
    vipsImage("photo.v", "black @OUT 4000 3000 --bands 3");
    vipsImage("a4.v", "black @OUT 2480 3508");
    vipsImage("a3.v", "black @OUT 3508 4961");
    vipsImage("noise.v", "gaussnoise @OUT 1000 1000 --sigma 60 --mean 128");
    vipsImage("noise.jpg", "bandjoin @DIR/noise.v|@DIR/noise.v|@DIR/noise.v @OUT[Q=95]");
    QVERIFY(QFileInfo(fixture("noise.jpg")).size() > 100000);
}

// ---- merge --------------------------------------------------------------------

void TestPDFTools::mergeKeepsOrder() {
    QTemporaryDir out;
    const QUrl to = url(out.filePath("Merged.pdf"));
    QCOMPARE(
        PDFTools::merge({url(fixture("A.pdf")), url(fixture("B.jpg")), url(fixture("C.pdf"))}, to),
        to);
    QCOMPARE(entries(out.path()), QStringList{"Merged.pdf"});
    const PDFInfo info(to.toLocalFile());
    QCOMPARE(info.pageCount(), 4);
    QCOMPARE(info.pageWidth(0), 201.0);
    QCOMPARE(info.pageWidth(1), 202.0);
    QCOMPARE(info.pageWidth(2), 400.0);  // the image page, 72 dpi for a small image
    QCOMPARE(info.pageWidth(3), 203.0);
    QVERIFY(info.contents(1).contains("(Page 2) Tj"));
    QVERIFY(passesCheck(to.toLocalFile()));
}

void TestPDFTools::mergeKeepsPageAttributes() {
    // Size and rotation inherited from the page tree, a web link, and a link
    // from the first page to the second.
    PDFBuilder pdf;
    const int catalog = pdf.reserve(), tree = pdf.reserve(), p1 = pdf.reserve(), p2 = pdf.reserve();
    const int c1 = pdf.addStream({}, "0 0 1 rg 10 10 50 50 re f");
    pdf.set(p1, "<< /Type /Page /Parent " + PDFBuilder::ref(tree) + " /Contents " +
                    PDFBuilder::ref(c1) +
                    " /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /A << /S /URI "
                    "/URI (https://example.com/) >> >> << /Type /Annot /Subtype /Link /Rect "
                    "[50 50 90 90] /Dest [" +
                    PDFBuilder::ref(p2) + " /Fit] >>] >>");
    pdf.set(p2, "<< /Type /Page /Parent " + PDFBuilder::ref(tree) +
                    " /Rotate 180 /MediaBox [0 0 300 300] /Contents " + PDFBuilder::ref(c1) +
                    " >>");
    pdf.set(tree, "<< /Type /Pages /Kids [" + PDFBuilder::ref(p1) + ' ' + PDFBuilder::ref(p2) +
                      "] /Count 2 /Rotate 90 /MediaBox [0 0 500 400] /Resources << >> >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + PDFBuilder::ref(tree) + " >>");
    QVERIFY(writeFile(fixture("Attributes.pdf"), pdf.build(catalog)));

    QTemporaryDir out;
    const QUrl to = url(out.filePath("Merged.pdf"));
    PDFTools::merge({url(fixture("C.pdf")), url(fixture("Attributes.pdf"))}, to);
    const PDFInfo info(to.toLocalFile());
    QCOMPARE(info.pageCount(), 3);
    QCOMPARE(info.mediaBox(1), (QList<double>{0, 0, 500, 400}));
    QCOMPARE(info.resolve(info.pageDict(1).value("/Rotate")).toInt(), 90);
    QCOMPARE(info.mediaBox(2), (QList<double>{0, 0, 300, 300}));
    QCOMPARE(info.resolve(info.pageDict(2).value("/Rotate")).toInt(), 180);

    const QJsonArray annots = info.resolve(info.pageDict(1).value("/Annots")).toArray();
    QCOMPARE(annots.size(), 2);
    const QJsonObject web = info.resolve(annots.at(0)).toObject();
    QCOMPARE(info.resolve(web.value("/A")).toObject().value("/URI").toString(),
             QStringLiteral("u:https://example.com/"));
    const QJsonObject internal = info.resolve(annots.at(1)).toObject();
    const QJsonArray dest = info.resolve(internal.value("/Dest")).toArray();
    QCOMPARE(dest.at(0).toString(), info.page(2).value("object").toString());
}

void TestPDFTools::mergeFailures_data() {
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QString>("message");
    QTest::newRow("locked third input") << QStringList{"A.pdf", "B.jpg", "Locked.pdf", "C.pdf"}
                                        << "Locked.pdf có mật khẩu, hãy mở khoá trước";
    QTest::newRow("a video") << QStringList{"A.pdf", "Clip.mp4"}
                             << "Clip.mp4 không phải PDF hay ảnh";
    QTest::newRow("another kind") << QStringList{"Notes.txt"} << "Notes.txt không phải PDF hay ảnh";
    QTest::newRow("no pages") << QStringList{"Empty.pdf"} << "Không ghi được PDF";
    QTest::newRow("not a PDF") << QStringList{"A.pdf", "Broken.pdf"} << "Không mở được Broken.pdf";
    QTest::newRow("truncated") << QStringList{"Truncated.pdf"} << "Không mở được Truncated.pdf";
    QTest::newRow("page that cannot be copied")
        << QStringList{"A.pdf", "Stuck.pdf", "C.pdf"} << "Không chép được trang 2 của Stuck.pdf";
    QTest::newRow("unreadable image")
        << QStringList{"C.pdf", "Bad.png"} << "Không đọc được ảnh Bad.png";
    QTest::newRow("JPEG cut short")
        << QStringList{"C.pdf", "Cut.jpg"} << "Không đọc được ảnh Cut.jpg";
    QTest::newRow("too many pixels")
        << QStringList{"Huge.png"} << "Ảnh quá lớn (400 triệu điểm ảnh), vượt giới hạn 250 triệu";
}

void TestPDFTools::mergeFailures() {
    QFETCH(QStringList, inputs);
    QFETCH(QString, message);
    QTemporaryDir out;
    QVERIFY(writeFile(out.filePath("Clip.mp4"), "not really a video"));
    QVERIFY(writeFile(out.filePath("Notes.txt"), "text"));
    QVERIFY(writeFile(out.filePath("Bad.png"), "\x89PNG\r\n\x1a\n broken"));
    QVERIFY(writeFile(out.filePath("Huge.png"), rgbaPng(20000, 20000, {}, true)));
    const QByteArray jpeg = readFile(fixture("noise.jpg"));
    QVERIFY(writeFile(out.filePath("Cut.jpg"), jpeg.left(jpeg.size() / 2)));
    const QStringList before = entries(out.path());
    QList<QUrl> urls;
    for (const QString& name : inputs)
        urls << url(QFile::exists(fixture(name)) ? fixture(name) : out.filePath(name));
    try {
        PDFTools::merge(urls, url(out.filePath("Merged.pdf")));
        QFAIL("merge succeeded");
    } catch (const ConvertError& e) {
        QCOMPARE(e.message(), message);
    }
    QCOMPARE(entries(out.path()), before);
}

void TestPDFTools::mergeFailsWhenDiskIsFull() {
    QTemporaryDir out;
    try {
        const FileSizeLimit full(1000);
        PDFTools::merge({url(fixture("A.pdf")), url(fixture("noise.jpg"))},
                        url(out.filePath("Merged.pdf")));
        QFAIL("merge succeeded");
    } catch (const ConvertError& e) {
        QCOMPARE(e.message(), QStringLiteral("Không ghi được PDF"));
    }
    QCOMPARE(entries(out.path()), QStringList());
}

void TestPDFTools::imagePages_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("make");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<QString>("filter");
    // A phone photo without a usable resolution fills an A4-long side.
    QTest::newRow("12 MP photo") << "photo.jpg"
                                 << "copy @DIR/photo.v @OUT" << 842.0 << 631.5 << "/DCTDecode";
    QTest::newRow("72 dpi photo") << "photo72.jpg"
                                  << "copy @DIR/photo.v @OUT --xres 2.8346 --yres 2.8346" << 842.0
                                  << 631.5 << "/DCTDecode";
    // Scans keep the paper size they state; without a resolution the long
    // side becomes A4's.
    QTest::newRow("300 dpi A4 scan")
        << "a4.jpg"
        << "copy @DIR/a4.v @OUT --xres 11.811 --yres 11.811" << 595.3 << 841.9 << "/DCTDecode";
    QTest::newRow("300 dpi A3 scan")
        << "a3.png"
        << "copy @DIR/a3.v @OUT --xres 11.811 --yres 11.811" << 841.9 << 1190.6 << "/FlateDecode";
    QTest::newRow("A3 scan, no resolution")
        << "a3-plain.jpg"
        << "copy @DIR/a3.v @OUT" << 595.4 << 842.0 << "/DCTDecode";
    QTest::newRow("small PNG") << "small.png"
                               << "black @OUT 300 200 --bands 3" << 300.0 << 200.0
                               << "/FlateDecode";
}

void TestPDFTools::imagePages() {
    QFETCH(QString, name);
    QFETCH(QString, make);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(QString, filter);
    const QString image = vipsImage(name, make);
    QTemporaryDir out;
    const QUrl to = url(out.filePath("Image.pdf"));
    PDFTools::merge({url(image)}, to);
    const PDFInfo info(to.toLocalFile());
    QCOMPARE(info.pageCount(), 1);
    QVERIFY2(qAbs(info.pageWidth(0) - width) < 0.5, qPrintable(QString::number(info.pageWidth(0))));
    QVERIFY2(qAbs(info.pageHeight(0) - height) < 0.5,
             qPrintable(QString::number(info.pageHeight(0))));
    const QJsonObject xobject = info.images(0).at(0).toObject();
    QCOMPARE(xobject.value("filter").toArray().at(0).toString(), filter);
    if (filter == "/DCTDecode") {
        // Embedded as it is: the stream holds the file's own bytes.
        QCOMPARE(info.stream(xobject.value("object").toString(), true), readFile(image));
    }
    QVERIFY(passesCheck(to.toLocalFile()));
}

namespace {

// Colour profiles that come with Ghostscript (a package the tests install).
const QString iccDir = QStringLiteral("/usr/share/color/icc/ghostscript/");

QList<int> pixelAt(const QString& image, int x, int y) {
    QList<int> pixel;
    const QByteArray text =
        run("vips", {"getpoint", image, QString::number(x), QString::number(y)});
    for (const QByteArray& value : text.simplified().split(' '))
        pixel << value.toInt();
    return pixel;
}

// The sRGB colour at (x, y) of an image file as a colour-managed viewer (and
// the image mode) shows it: converted through the file's own profile, or
// through `fallback` when it has none.
QList<int> seenAt(const QString& image, int x, int y, const QString& fallback) {
    const QString seen = image + QStringLiteral(".seen.v");
    if (run("vips", {"icc_transform", image, seen, "srgb", "--embedded", "--input-profile",
                     fallback, "--intent", "relative"}) == "<failed>") {
        return {};
    }
    return pixelAt(seen, x, y);
}

bool near(const QList<int>& a, const QList<int>& b, int tolerance) {
    if (a.size() != 3 || b.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (qAbs(a[i] - b[i]) > tolerance)
            return false;
    }
    return true;
}

}  // namespace

// An image page shows the colours a colour-managed viewer shows for the
// file: CMYK is converted to RGB through the file's own profile (libvips'
// built-in one when it has none), a Display P3 picture keeps its profile,
// grey stays grey, and a PNG's gamma chunk alone changes nothing, as in
// libvips and the image mode.
void TestPDFTools::imagePageColours_data() {
    QTest::addColumn<QString>("name");
    // Commands, each reading @IN (the previous one's result, first a flat
    // 64 x 48 picture of one sRGB colour) and writing @OUT; the last one
    // writes the file.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("components");  // of the page's colour space
    const QString toCmyk = "vips icc_transform @IN @OUT " + iccDir +
                           "default_cmyk.icc --input-profile srgb --intent perceptual";
    QTest::newRow("CMYK TIFF, own profile")
        << "cmyk.tif" << QStringList{toCmyk} << "/FlateDecode" << 3;
    QTest::newRow("CMYK JPEG, own profile")
        << "cmyk.jpg" << QStringList{toCmyk} << "/DCTDecode" << 3;
    const QString toBuiltInCmyk = "vips icc_transform @IN @OUT cmyk --input-profile srgb";
    QTest::newRow("CMYK TIFF, no profile")
        << "cmyk-plain.tif" << QStringList{toBuiltInCmyk, "vips tiffsave @IN @OUT --strip"}
        << "/FlateDecode" << 3;
    // libjpeg writes it inverted, with an Adobe segment.
    QTest::newRow("CMYK JPEG, no profile")
        << "cmyk-plain.jpg" << QStringList{toBuiltInCmyk, "vips jpegsave @IN @OUT --strip"}
        << "/DCTDecode" << 3;
    const QString toP3 = "vips icc_transform @IN @OUT p3 --input-profile srgb";
    QTest::newRow("Display P3 PNG") << "p3.png" << QStringList{toP3} << "/FlateDecode" << 3;
    QTest::newRow("Display P3 JPEG") << "p3.jpg" << QStringList{toP3} << "/DCTDecode" << 3;
    QTest::newRow("grey with its profile")
        << "grey.png"
        << QStringList{"vips icc_transform @IN @OUT " + iccDir + "sgray.icc --input-profile srgb"}
        << "/FlateDecode" << 1;
    // Stored values meant for a display gamma of 1/0.35, with no sRGB or ICC
    // chunk ("gama" is the test's own step, below).
    QTest::newRow("PNG with gamma 0.35")
        << "gamma.png" << QStringList{"vips pngsave @IN @OUT --strip", "gama 0.35 @IN @OUT"}
        << "/FlateDecode" << 3;
}

void TestPDFTools::imagePageColours() {
    QFETCH(QString, name);
    QFETCH(QStringList, steps);
    QFETCH(QString, filter);
    QFETCH(int, components);
    if (!QFile::exists(iccDir + "default_cmyk.icc") || !QFile::exists(iccDir + "sgray.icc"))
        QSKIP("Ghostscript's colour profiles are not installed");
    QTemporaryDir out;
    QString previous = out.filePath("plain.ppm");
    run("vips", {"black", out.filePath("black.v"), "64", "48", "--bands", "3"});
    run("vips", {"linear", out.filePath("black.v"), previous, "0 0 0", "200 30 60", "--uchar"});
    const QString image = out.filePath(name);
    for (int i = 0; i < steps.size(); ++i) {
        const QString next =
            i + 1 < steps.size() ? out.filePath(QString("step%1.v").arg(i)) : image;
        QStringList args = steps[i].split(' ');
        args.replaceInStrings("@IN", previous).replaceInStrings("@OUT", next);
        const QString program = args.takeFirst();
        if (program == "gama")
            QVERIFY(PngGamma::withGammaOnly(args[1], args[2], args[0].toDouble()));
        else
            QVERIFY(run(program, args) != "<failed>");
        previous = next;
    }
    QVERIFY(QFile::exists(image));

    const bool cmyk = name.startsWith("cmyk");
    const QList<int> expected = seenAt(image, 32, 24, cmyk ? "cmyk" : "srgb");
    QCOMPARE(expected.size(), 3);
    // The fixtures tell a wrong rendering from the right one.
    if (name.startsWith("cmyk.")) {
        const QString builtIn = out.filePath("builtin.v");
        run("vips", {"icc_transform", image, builtIn, "srgb", "--input-profile", "cmyk"});
        QVERIFY(!near(pixelAt(builtIn, 32, 24), expected, 8));
    }
    if (name.startsWith("p3."))
        QVERIFY(!near(pixelAt(image, 32, 24), expected, 8));

    const QUrl to = url(out.filePath("Page.pdf"));
    PDFTools::merge({url(image)}, to);
    const QString prefix = out.filePath("page");
    run("pdftoppm", {"-r", "72", "-singlefile", to.toLocalFile(), prefix});
    const QList<int> shown = pixelAt(prefix + ".ppm", 32, 24);
    const int tolerance = filter == "/DCTDecode" ? 6 : 3;
    QVERIFY2(near(shown, expected, tolerance),
             qPrintable(QDebug::toString(expected) + " shown as " + QDebug::toString(shown)));

    // Grey stays grey; RGB pixels never carry a CMYK profile.
    const PDFInfo info(to.toLocalFile());
    const QJsonObject xobject = info.images(0).at(0).toObject();
    QCOMPARE(xobject.value("filter").toArray().at(0).toString(), filter);
    const QJsonValue space = xobject.value("colorspace");
    const int spaceComponents =
        space.isArray() ? info.dictOf(space.toArray().at(1).toString()).value("/N").toInt()
                        : (space.toString() == "/DeviceGray"  ? 1
                           : space.toString() == "/DeviceRGB" ? 3
                                                              : 0);
    QCOMPARE(spaceComponents, components);
    QVERIFY(passesCheck(to.toLocalFile()));
}

void TestPDFTools::imagePageOrientation() {
    // Stored 400 x 300, shown turned a quarter clockwise (EXIF orientation 6).
    const QString image = fixture("Sideways.jpg");
    QVERIFY(QFile::copy(fixture("B.jpg"), image));
    run("exiftool", {"-q", "-n", "-Orientation=6", "-overwrite_original", image});
    QTemporaryDir out;
    const QUrl to = url(out.filePath("Sideways.pdf"));
    PDFTools::merge({url(image)}, to);
    const PDFInfo info(to.toLocalFile());
    QCOMPARE(info.pageWidth(0), 300.0);
    QCOMPARE(info.pageHeight(0), 400.0);
    const QJsonObject xobject = info.images(0).at(0).toObject();
    QCOMPARE(xobject.value("width").toInt(), 400);
    QCOMPARE(info.stream(xobject.value("object").toString(), true), readFile(image));

    // The stored top row must end up as the page's right edge, read downwards:
    // its left end (image space 0,1) at the top right corner, its right end
    // (1,1) at the bottom right.
    const QRegularExpression cm(
        QStringLiteral("([-\\d.]+) ([-\\d.]+) ([-\\d.]+) ([-\\d.]+) ([-\\d.]+) ([-\\d.]+) cm"));
    const auto match = cm.match(QString::fromLatin1(info.contents(0)));
    QVERIFY(match.hasMatch());
    double m[6];
    for (int i = 0; i < 6; ++i)
        m[i] = match.captured(i + 1).toDouble();
    auto at = [&m](double x, double y) {
        return QPointF(m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]);
    };
    QCOMPARE(at(0, 1), QPointF(300, 400));
    QCOMPARE(at(1, 1), QPointF(300, 0));
    QCOMPARE(at(0, 0), QPointF(0, 400));
}

void TestPDFTools::transparentImageOnWhite() {
    // Left half fully transparent black, right half opaque red.
    const QString image = fixture("Logo.png");
    QVERIFY(writeFile(image, rgbaPng(20, 10, [](int x, int) {
                          return x < 10 ? QByteArray("\0\0\0\0", 4) : QByteArray("\xff\0\0\xff", 4);
                      })));
    QTemporaryDir out;
    const QUrl to = url(out.filePath("Logo.pdf"));
    PDFTools::merge({url(image)}, to);
    const PDFInfo info(to.toLocalFile());
    const QJsonObject xobject = info.images(0).at(0).toObject();
    QCOMPARE(xobject.value("colorspace").toString(), QStringLiteral("/DeviceRGB"));
    const QByteArray pixels = info.stream(xobject.value("object").toString());
    QCOMPARE(pixels.size(), 20 * 10 * 3);
    QCOMPARE(pixels.mid(0, 3), QByteArray("\xff\xff\xff"));
    QCOMPARE(pixels.mid(15 * 3, 3), QByteArray("\xff\0\0", 3));
    QVERIFY(!info.dictOf(xobject.value("object").toString()).contains("/SMask"));
}

void TestPDFTools::imagesReadAsImageModeReadsThem_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("width");  // of the stored picture
    QTest::addColumn<int>("height");
    // Developed, not read as the TIFF it also is; turned upright (the sensor
    // is 64 x 32, stored turned a quarter); a photo, so stored as a JPEG.
    QTest::newRow("camera raw") << "Red.dng"
                                << "/DCTDecode" << 32 << 64;
    QTest::newRow("BMP") << "Red.bmp"
                         << "/FlateDecode" << 40 << 30;
    // The largest of the icons, as the image mode takes it.
    QTest::newRow("ICO") << "Red.ico"
                         << "/FlateDecode" << 48 << 48;
    // The flattened picture, although its layer cannot be decoded.
    QTest::newRow("Photoshop") << "Red.psd"
                               << "/FlateDecode" << 12 << 8;
}

void TestPDFTools::imagesReadAsImageModeReadsThem() {
    QFETCH(QString, name);
    QFETCH(QString, filter);
    QFETCH(int, width);
    QFETCH(int, height);
    QTemporaryDir out;
    const QString image = out.filePath(name);
    if (name.endsWith(".dng")) {
        QVERIFY(CameraRaw::writeDng(image, 64, 32, 6, [](int, int) {
            return QList<int>{255, 0, 0};
        }));
    } else if (name.endsWith(".psd")) {
        QVERIFY(makeDamagedLayerPsd(image, {255, 0, 0}));
    } else if (name.endsWith(".bmp")) {
        QVERIFY(writeFile(out.filePath("red.png"),
                          rgbaPng(40, 30, [](int, int) { return QByteArray("\xff\0\0\xff", 4); })));
        QVERIFY(run("vips", {"copy", out.filePath("red.png"), image}) != "<failed>");
    } else {
        // The build roots of the package carry no ImageMagick.
        if (QStandardPaths::findExecutable("convert").isEmpty())
            QSKIP("ImageMagick's convert makes this fixture");
        // A small blue icon first, then the large red one.
        QVERIFY(writeFile(out.filePath("blue.png"),
                          rgbaPng(16, 16, [](int, int) { return QByteArray("\0\0\xff\xff", 4); })));
        QVERIFY(writeFile(out.filePath("red.png"),
                          rgbaPng(48, 48, [](int, int) { return QByteArray("\xff\0\0\xff", 4); })));
        QVERIFY(run("convert", {out.filePath("blue.png"), out.filePath("red.png"), image}) !=
                "<failed>");
    }
    const QUrl to = url(out.filePath("Merged.pdf"));
    PDFTools::merge({url(image)}, to);
    const PDFInfo info(to.toLocalFile());
    QCOMPARE(info.pageCount(), 1);
    const QJsonObject xobject = info.images(0).at(0).toObject();
    QCOMPARE(xobject.value("filter").toArray().at(0).toString(), filter);
    QCOMPARE(xobject.value("width").toInt(), width);
    QCOMPARE(xobject.value("height").toInt(), height);
    QCOMPARE(info.pageWidth(0) < info.pageHeight(0), width < height);
    QVERIFY(passesCheck(to.toLocalFile()));

    // The page shows red.
    const QString prefix = out.filePath("page");
    run("pdftoppm", {"-r", "72", "-singlefile", to.toLocalFile(), prefix});
    const QStringList rgb =
        QString::fromLatin1(run("vips", {"getpoint", prefix + ".ppm", QString::number(width / 2),
                                         QString::number(height / 2)}))
            .simplified()
            .split(' ');
    QCOMPARE(rgb.size(), 3);
    QVERIFY2(rgb[0].toInt() > 200 && rgb[1].toInt() < 100 && rgb[2].toInt() < 100,
             qPrintable(rgb.join(' ')));
}

void TestPDFTools::emptyUserPasswordIsNotLocked() {
    QTemporaryDir out;
    const QUrl to = url(out.filePath("Merged.pdf"));
    PDFTools::merge({url(fixture("Open.pdf"))}, to);
    QCOMPARE(PDFInfo(to.toLocalFile()).pageCount(), 2);
    const QUrl folder = PDFTools::split(url(fixture("Open.pdf")), url(out.path()));
    QCOMPARE(entries(folder.toLocalFile()).size(), 2);
}

// ---- split --------------------------------------------------------------------

void TestPDFTools::photoStorage_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    // Lossy sources become a JPEG page; lossless ones stay lossless.
    QTest::newRow("HEIC") << "tagged.heic"
                          << "/DCTDecode";
    QTest::newRow("AVIF") << "tagged.avif"
                          << "/DCTDecode";
    QTest::newRow("lossy WebP") << "tagged.webp"
                                << "/DCTDecode";
    QTest::newRow("lossless WebP") << "tagged.webp[lossless]"
                                   << "/FlateDecode";
    QTest::newRow("PNG") << "tagged.png"
                         << "/FlateDecode";
    QTest::newRow("TIFF") << "tagged.tif"
                          << "/FlateDecode";
}

void TestPDFTools::photoStorage() {
    QFETCH(QString, name);
    QFETCH(QString, filter);
    // A 320 x 240 photo with an sRGB profile attached.
    vipsImage("noise-rgb.v", "bandjoin @DIR/noise.v|@DIR/noise.v|@DIR/noise.v @OUT");
    vipsImage("small.v", "crop @DIR/noise-rgb.v @OUT 0 0 320 240");
    vipsImage("small8.v", "cast @DIR/small.v @OUT uchar");
    vipsImage("tagged.v", "icc_transform @DIR/small8.v @OUT srgb --input-profile srgb");
    const QString file = name.section('[', 0, 0);
    QTemporaryDir out;
    const QString image = out.filePath(file);
    QVERIFY(run("vips", {"copy", fixture("tagged.v"), out.filePath(name)}) != "<failed>");
    const QUrl to = url(out.filePath("Photo.pdf"));
    PDFTools::merge({url(image)}, to);
    const PDFInfo info(to.toLocalFile());
    QCOMPARE(info.pageCount(), 1);
    const QJsonObject xobject = info.images(0).at(0).toObject();
    QCOMPARE(xobject.value("filter").toArray().at(0).toString(), filter);
    QCOMPARE(xobject.value("width").toInt(), 320);
    QCOMPARE(xobject.value("height").toInt(), 240);
    // The colour profile goes with the pixels.
    QCOMPARE(xobject.value("colorspace").toArray().at(0).toString(), QStringLiteral("/ICCBased"));
    QVERIFY(passesCheck(to.toLocalFile()));
}

namespace {

// A three-page PDF with bookmarks "<tag> 1" to "<tag> 3" (the third below
// the second), a named destination "intro" on page 3, and on page 1 a web
// link, a link to page 2 and a link to "intro". Page i is 300 + i points wide.
QByteArray navigationPdf(const QByteArray& tag) {
    PDFBuilder pdf;
    const int catalog = pdf.reserve(), tree = pdf.reserve(), outlines = pdf.reserve();
    const int p[3] = {pdf.reserve(), pdf.reserve(), pdf.reserve()};
    const int o[3] = {pdf.reserve(), pdf.reserve(), pdf.reserve()};
    const int c = pdf.addStream({}, "0 0 1 rg 10 10 50 50 re f");
    const QByteArray links =
        " /Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /URI /URI "
        "(https://example.com/) >> >> << /Type /Annot /Subtype /Link /Rect [10 10 19 19] "
        "/Dest [" +
        PDFBuilder::ref(p[1]) +
        " /Fit] >> << /Type /Annot /Subtype /Link /Rect [20 20 29 29] /A << /S /GoTo /D "
        "(intro) >> >>]";
    for (int i = 0; i < 3; ++i) {
        pdf.set(p[i], "<< /Type /Page /Parent " + PDFBuilder::ref(tree) + " /MediaBox [0 0 " +
                          QByteArray::number(301 + i) + " 300] /Contents " + PDFBuilder::ref(c) +
                          (i == 0 ? links : QByteArray()) + " >>");
    }
    const auto item = [&](int i, const QByteArray& rest) {
        pdf.set(o[i], "<< /Title (" + tag + ' ' + QByteArray::number(i + 1) + ") /Dest [" +
                          PDFBuilder::ref(p[i]) + " /Fit] " + rest + " >>");
    };
    item(0, "/Parent " + PDFBuilder::ref(outlines) + " /Next " + PDFBuilder::ref(o[1]));
    item(1, "/Parent " + PDFBuilder::ref(outlines) + " /Prev " + PDFBuilder::ref(o[0]) +
                " /First " + PDFBuilder::ref(o[2]) + " /Last " + PDFBuilder::ref(o[2]) +
                " /Count 1");
    item(2, "/Parent " + PDFBuilder::ref(o[1]));
    pdf.set(outlines, "<< /Type /Outlines /First " + PDFBuilder::ref(o[0]) + " /Last " +
                          PDFBuilder::ref(o[1]) + " /Count 3 >>");
    pdf.set(tree, "<< /Type /Pages /Kids [" + PDFBuilder::ref(p[0]) + ' ' + PDFBuilder::ref(p[1]) +
                      ' ' + PDFBuilder::ref(p[2]) + "] /Count 3 >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + PDFBuilder::ref(tree) + " /Outlines " +
                         PDFBuilder::ref(outlines) + " /Names << /Dests << /Names [(intro) [" +
                         PDFBuilder::ref(p[2]) + " /Fit]] >> >> >>");
    return pdf.build(catalog);
}

// The titles of a PDF's bookmarks, each with the page (from 1) it opens,
// depth first, with two spaces per level.
QStringList outlineOf(const QString& path) {
    const QJsonObject json =
        QJsonDocument::fromJson(run("qpdf", {"--json", "--json-key=outlines", path})).object();
    QStringList lines;
    std::function<void(const QJsonArray&, int)> walk = [&](const QJsonArray& items, int depth) {
        for (const QJsonValue v : items) {
            const QJsonObject item = v.toObject();
            lines << QString(depth * 2, ' ') + item.value("title").toString() + " -> " +
                         QString::number(item.value("destpageposfrom1").toInt());
            walk(item.value("kids").toArray(), depth + 1);
        }
    };
    walk(json.value("outlines").toArray(), 0);
    return lines;
}

// What pdfinfo says of the named destinations: "name -> page".
QStringList destinationsOf(const QString& path) {
    QStringList lines;
    for (const QString& line : QString::fromUtf8(run("pdfinfo", {"-dests", path})).split('\n')) {
        static const QRegularExpression row(QStringLiteral("^\\s*(\\d+) .*\"(.*)\"$"));
        const QRegularExpressionMatch m = row.match(line);
        if (m.hasMatch())
            lines << m.captured(2) + " -> " + m.captured(1);
    }
    lines.sort();
    return lines;
}

}  // namespace

void TestPDFTools::mergeKeepsOutlinesAndNames() {
    QVERIFY(writeFile(fixture("NavA.pdf"), navigationPdf("A")));
    QVERIFY(writeFile(fixture("NavB.pdf"), navigationPdf("B")));
    QTemporaryDir out;
    const QUrl to = url(out.filePath("Merged.pdf"));
    PDFTools::merge({url(fixture("NavA.pdf")), url(fixture("C.pdf")), url(fixture("NavB.pdf"))},
                    to);
    const QString path = to.toLocalFile();
    QVERIFY(passesCheck(path));
    QCOMPARE(outlineOf(path), (QStringList{"A 1 -> 1", "A 2 -> 2", "  A 3 -> 3", "B 1 -> 5",
                                           "B 2 -> 6", "  B 3 -> 7"}));
    // The second "intro" is renamed, and the second file's link follows it.
    QCOMPARE(destinationsOf(path), (QStringList{"intro -> 3", "intro-2 -> 7"}));
    const PDFInfo info(path);
    for (const auto& [page, name] : {std::pair{0, "u:intro"}, std::pair{4, "u:intro-2"}}) {
        const QJsonArray annots = info.resolve(info.pageDict(page).value("/Annots")).toArray();
        QCOMPARE(annots.size(), 3);
        const QJsonObject internal = info.resolve(annots.at(1)).toObject();
        QCOMPARE(info.resolve(internal.value("/Dest")).toArray().at(0).toString(),
                 info.page(page + 1).value("object").toString());
        const QJsonObject named = info.resolve(annots.at(2)).toObject();
        QCOMPARE(info.resolve(named.value("/A")).toObject().value("/D").toString(),
                 QString::fromLatin1(name));
    }
}

void TestPDFTools::splitDropsLinksToOtherPages() {
    QTemporaryDir out;
    const QString source = out.filePath("Nav.pdf");
    QVERIFY(writeFile(source, navigationPdf("A")));
    const QUrl folder = PDFTools::split(url(source), url(out.path()));
    const QString first = folder.toLocalFile() + "/Nav - trang 1.pdf";
    const PDFInfo info(first);
    QCOMPARE(info.pageCount(), 1);
    // Only the web link is left: the others lead to pages 2 and 3.
    const QJsonArray annots = info.resolve(info.pageDict(0).value("/Annots")).toArray();
    QCOMPARE(annots.size(), 1);
    QCOMPARE(info.resolve(info.resolve(annots.at(0)).toObject().value("/A"))
                 .toObject()
                 .value("/S")
                 .toString(),
             QStringLiteral("/URI"));
}

void TestPDFTools::splitNumbersPages_data() {
    QTest::addColumn<int>("pages");
    QTest::addColumn<bool>("folderTaken");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::newRow("9 pages") << 9 << false << "1"
                             << "9";
    QTest::newRow("12 pages, folder taken") << 12 << true << "01"
                                            << "12";
    QTest::newRow("100 pages") << 100 << false << "001"
                               << "100";
}

void TestPDFTools::splitNumbersPages() {
    QFETCH(int, pages);
    QFETCH(bool, folderTaken);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QTemporaryDir out;
    const QString source = out.filePath("Report.pdf");
    QVERIFY(writeFile(source, textPdf(pages)));
    if (folderTaken)
        QVERIFY(QDir(out.path()).mkdir("Report - các trang"));

    const QUrl folder = PDFTools::split(url(source), url(out.path()));
    const QString expected = folderTaken ? "Report - các trang (1)" : "Report - các trang";
    QCOMPARE(folder, url(out.filePath(expected)));
    const QStringList files = entries(folder.toLocalFile());
    QCOMPARE(files.size(), pages);
    QCOMPARE(files.first(), "Report - trang " + first + ".pdf");
    QCOMPARE(files.last(), "Report - trang " + last + ".pdf");
    for (int i = 0; i < pages; ++i) {
        const QString name =
            QStringLiteral("Report - trang %1.pdf").arg(i + 1, first.size(), 10, QLatin1Char('0'));
        const PDFInfo page(folder.toLocalFile() + '/' + name);
        QCOMPARE(page.pageCount(), 1);
        QCOMPARE(page.pageWidth(0), 201.0 + i);
    }
    if (folderTaken)
        QCOMPARE(entries(out.filePath("Report - các trang")), QStringList());
}

void TestPDFTools::splitMakesMissingFolders() {
    QTemporaryDir out;
    const QString source = out.filePath("Report.pdf");
    QVERIFY(writeFile(source, textPdf(2)));
    const QString into = out.filePath("gone/deeper");
    const QUrl folder = PDFTools::split(url(source), url(into));
    QCOMPARE(folder, url(into + "/Report - các trang"));
    QCOMPARE(entries(folder.toLocalFile()).size(), 2);
}

void TestPDFTools::splitNoPages() {
    QTemporaryDir out;
    const QUrl folder = PDFTools::split(url(fixture("Empty.pdf")), url(out.path()));
    QCOMPARE(folder, url(out.filePath("Empty - các trang")));
    QVERIFY(QFileInfo(folder.toLocalFile()).isDir());
    QCOMPARE(entries(folder.toLocalFile()), QStringList());
}

void TestPDFTools::splitPagesCarryOnlyTheirOwn() {
    // 100 pages that share one inherited resource dictionary naming all 100
    // images; each page draws one of them.
    PDFBuilder pdf;
    const int catalog = pdf.reserve(), tree = pdf.reserve();
    QByteArray xobjects, kids;
    QByteArray noise(50 * 50 * 3, '\0');
    for (int i = 0; i < 100; ++i) {
        for (char& c : noise)
            c = char(QRandomGenerator::global()->generate());
        const int image = pdf.addStream(
            "/Type /XObject /Subtype /Image /Width 50 /Height 50 "
            "/ColorSpace /DeviceRGB /BitsPerComponent 8",
            noise);
        xobjects += "/Im" + QByteArray::number(i) + ' ' + PDFBuilder::ref(image) + ' ';
        const int contents =
            pdf.addStream({}, "q 100 0 0 100 0 0 cm /Im" + QByteArray::number(i) + " Do Q");
        kids += PDFBuilder::ref(pdf.add("<< /Type /Page /Parent " + PDFBuilder::ref(tree) +
                                        " /Contents " + PDFBuilder::ref(contents) + " >>")) +
                ' ';
    }
    pdf.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count 100 /MediaBox [0 0 100 100] " +
                      "/Resources << /XObject << " + xobjects + ">> >> >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + PDFBuilder::ref(tree) + " >>");
    QTemporaryDir out;
    const QString source = out.filePath("Scan.pdf");
    QVERIFY(writeFile(source, pdf.build(catalog)));

    const QString folder = PDFTools::split(url(source), url(out.path())).toLocalFile();
    const QStringList files = entries(folder);
    QCOMPARE(files.size(), 100);
    const qint64 share = QFileInfo(source).size() / 100;
    for (const QString& file : {files.first(), files.at(41), files.last()}) {
        const QString path = folder + '/' + file;
        QVERIFY2(QFileInfo(path).size() < share * 3 / 2,
                 qPrintable(QString("%1: %2 bytes, source share %3")
                                .arg(file)
                                .arg(QFileInfo(path).size())
                                .arg(share)));
        QCOMPARE(PDFInfo(path).images(0).size(), 1);
        QVERIFY(passesCheck(path));
    }
}

void TestPDFTools::openFailures_data() {
    QTest::addColumn<bool>("split");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message");
    for (const bool split : {true, false}) {
        const char* op = split ? "split" : "compress";
        QTest::addRow("%s, locked", op) << split << "Locked.pdf"
                                        << "PDF có mật khẩu, hãy mở khoá trước";
        QTest::addRow("%s, not a PDF", op) << split << "Broken.pdf"
                                           << "Không mở được PDF";
        QTest::addRow("%s, truncated", op) << split << "Truncated.pdf"
                                           << "Không mở được PDF";
        QTest::addRow("%s, missing", op) << split << "Missing.pdf"
                                         << "Không mở được PDF";
    }
}

void TestPDFTools::openFailures() {
    QFETCH(bool, split);
    QFETCH(QString, source);
    QFETCH(QString, message);
    QTemporaryDir out;
    try {
        if (split)
            PDFTools::split(url(fixture(source)), url(out.path()));
        else
            PDFTools::compress(url(fixture(source)), url(out.filePath("Out.pdf")));
        QFAIL("no failure");
    } catch (const ConvertError& e) {
        QCOMPARE(e.message(), message);
    }
    QCOMPARE(entries(out.path()), QStringList());
}

void TestPDFTools::splitWithFailedPagesPublishesFolder() {
    QTemporaryDir out;
    const QString source = out.filePath("Report.pdf");
    QVERIFY(writeFile(source, textPdf(3)));
    try {
        const FileSizeLimit full(100);
        PDFTools::split(url(source), url(out.path()));
        QFAIL("split succeeded");
    } catch (const ConvertError& e) {
        QCOMPARE(e.message(), QStringLiteral("Không tách được 3 trang. Các trang còn lại nằm "
                                             "trong thư mục Report - các trang."));
    }
    QCOMPARE(entries(out.path()), (QStringList{"Report - các trang", "Report.pdf"}));
    QCOMPARE(entries(out.filePath("Report - các trang")), QStringList());
}

// ---- compress -------------------------------------------------------------------

void TestPDFTools::compressScan() {
    // The 1000-pixel image shown 2 inches wide (500 dpi), on three pages.
    const QString source = noisePdf("Scan.pdf", "q 144 0 0 144 100 400 cm /Im0 Do Q", 3);
    QTemporaryDir out;
    const QUrl to = url(out.filePath("Scan.pdf"));
    const auto result = PDFTools::compress(url(source), to);
    QVERIFY(result);
    QCOMPARE(result->output, to);
    QCOMPARE(result->size, QFileInfo(to.toLocalFile()).size());
    QVERIFY2(result->size < QFileInfo(source).size() / 4,
             qPrintable(QString("%1 of %2").arg(result->size).arg(QFileInfo(source).size())));
    QCOMPARE(entries(out.path()), QStringList{"Scan.pdf"});

    const PDFInfo info(to.toLocalFile());
    QCOMPARE(info.pageCount(), 3);
    QVERIFY(passesCheck(to.toLocalFile()));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(info.contents(i).contains("(Hello scan) Tj"));
        const QJsonArray annots = info.resolve(info.pageDict(i).value("/Annots")).toArray();
        QCOMPARE(annots.size(), 1);
        const QJsonObject link = info.resolve(annots.at(0)).toObject();
        QCOMPARE(info.resolve(link.value("/A")).toObject().value("/URI").toString(),
                 QStringLiteral("u:https://example.com/scan"));
    }
    const QJsonObject image = info.images(0).at(0).toObject();
    QCOMPARE(image.value("width").toInt(), 300);  // 150 dpi over 2 inches
    QCOMPARE(image.value("filter").toArray().at(0).toString(), QStringLiteral("/DCTDecode"));
    QCOMPARE(info.page(0).value("outlines").toArray().size(), 1);
}

void TestPDFTools::compressUsesLargestPlacement_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("width");
    QTest::newRow("2 inches") << QByteArray("q 144 0 0 144 0 0 cm /Im0 Do Q") << 300;
    QTest::newRow("1 and 4 inches")
        << QByteArray("q 72 0 0 72 0 0 cm /Im0 Do Q q 288 0 0 288 0 0 cm /Im0 Do Q") << 600;
    QTest::newRow("turned, 2 inches") << QByteArray("q 0 144 -144 0 300 0 cm /Im0 Do Q") << 300;
    QTest::newRow("1 inch in a form scaled twice") << QByteArray("/Fm0 Do") << 300;
    QTest::newRow("scaled by the page, then 1 inch")
        << QByteArray("q 2 0 0 2 0 0 cm q 72 0 0 72 0 0 cm /Im0 Do Q Q") << 300;
    QTest::newRow("already 150 dpi") << QByteArray("q 480 0 0 480 0 0 cm /Im0 Do Q") << 1000;
}

void TestPDFTools::compressUsesLargestPlacement() {
    QFETCH(QByteArray, contents);
    QFETCH(int, width);
    const QString source = noisePdf("Placed.pdf", contents);
    QTemporaryDir out;
    const QUrl to = url(out.filePath("Placed.pdf"));
    const auto result = PDFTools::compress(url(source), to);
    QVERIFY(result);
    const QJsonObject image = PDFInfo(to.toLocalFile()).images(0).at(0).toObject();
    QCOMPARE(image.value("width").toInt(), width);
    QCOMPARE(image.value("height").toInt(), width);
}

void TestPDFTools::compressLeavesNothingWhenNotSmaller() {
    // A text PDF already packed as tightly as qpdf can.
    const QString plain = fixture("Text-plain.pdf");
    QVERIFY(writeFile(plain, textPdf(20)));
    const QString packed = fixture("Text.pdf");
    run("qpdf", {"--object-streams=generate", "--recompress-flate", "--compression-level=9", plain,
                 packed});
    QTemporaryDir out;
    QVERIFY(!PDFTools::compress(url(packed), url(out.filePath("Text.pdf"))));
    QCOMPARE(entries(out.path()), QStringList());
}

void TestPDFTools::compressNeedsFilter_data() {
    QTest::addColumn<QByteArray>("filter");
    QTest::addColumn<bool>("exists");
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("not a filter") << QByteArray("\x89PNG garbage\n") << true;
    QTest::newRow("key missing") << QByteArray("[images]\ntarget-dpi = 150\n") << true;
    QTest::newRow("value out of range")
        << readFile(QStringLiteral(TOVIRA_SOURCE_DIR "/resources/pdf/reduce-file-size.ini"))
               .replace("jpeg-quality = ", "jpeg-quality = 1000")
        << true;
}

void TestPDFTools::compressNeedsFilter() {
    QFETCH(QByteArray, filter);
    QFETCH(bool, exists);
    QTemporaryDir out;
    const QString path = out.filePath("filter.ini");
    if (exists)
        QVERIFY(writeFile(path, filter));
    PDFTools::setFilterFilePath(path);
    QTemporaryDir target;
    try {
        PDFTools::compress(url(fixture("A.pdf")), url(target.filePath("A.pdf")));
        QFAIL("compress succeeded");
    } catch (const ConvertError& e) {
        QCOMPARE(e.message(), QStringLiteral("Máy không có bộ lọc nén PDF"));
    }
    QCOMPARE(entries(target.path()), QStringList());
}

// ---- cancel -----------------------------------------------------------------------

void TestPDFTools::cancelLeavesNothing_data() {
    QTest::addColumn<int>("operation");
    QTest::newRow("merge") << 0;
    QTest::newRow("split") << 1;
    QTest::newRow("compress") << 2;
}

void TestPDFTools::cancelLeavesNothing() {
    QFETCH(int, operation);
    const QString scan = noisePdf("Cancel.pdf", "q 144 0 0 144 0 0 cm /Im0 Do Q", 2);
    QTemporaryDir out;
    const CancelFlag cancel{true};
    try {
        if (operation == 0)
            PDFTools::merge({url(scan), url(fixture("B.jpg"))}, url(out.filePath("M.pdf")),
                            &cancel);
        else if (operation == 1)
            PDFTools::split(url(scan), url(out.path()), &cancel);
        else
            PDFTools::compress(url(scan), url(out.filePath("C.pdf")), &cancel);
        QFAIL("not cancelled");
    } catch (const ConvertError& e) {
        QCOMPARE(e.message(), QStringLiteral("Đã huỷ"));
    }
    QCOMPARE(entries(out.path()), QStringList());
}

QTEST_GUILESS_MAIN(TestPDFTools)
#include "TestPDFTools.moc"
