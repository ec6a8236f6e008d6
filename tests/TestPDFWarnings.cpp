// What PDF mode delivers with something missing, and says so: pages of a
// damaged source that come out blank, a source's bookmarks and named links
// that a merge cannot carry, the protection a merge drops; and the
// protection that split and compress keep. Fixtures are hand-made PDFs and
// the qpdf command's encryption; outputs are read back with the qpdf command.
#include "PDFTools.h"

#include "support/PDFObjects.h"
#include "support/Programs.h"
#include "support/TestFiles.h"

#include "ImageConverter.h"
#include "Lang.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

using namespace Programs;
using namespace TestFiles;

// Four text pages: catalog 1, page tree 2, font 3, then each page (4, 6, 8,
// 10) followed by its contents (5, 7, 9, 11). `padding` makes every page's
// contents that much longer, uncompressed.
QByteArray fourPagePdf(int padding = 0) {
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R 10 0 R] /Count 4 /MediaBox [0 0 595 842] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    for (int i = 0; i < 4; ++i) {
        objects << "<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(5 + 2 * i) +
                       " 0 R /Resources << /Font << /F1 3 0 R >> >> >>";
        QByteArray text = "BT /F1 48 Tf 72 700 Td (Trang " + QByteArray::number(i + 1) + ") Tj ET";
        for (int n = 0; n < padding / 16; ++n)
            text += "\n0 0 m 10 10 l S";
        objects << PdfObjects::stream({}, text);
    }
    return PdfObjects::file(objects);
}

// The file with the objects `lost` (numbers) made unreadable, and its
// startxref pointing past the table, so that qpdf rebuilds the table from
// the objects it finds and those are missing.
QByteArray withLostObjects(QByteArray pdf, const QList<int>& lost) {
    for (const int object : lost) {
        const QByteArray header = '\n' + QByteArray::number(object) + " 0 obj\n";
        pdf.replace(header, '\n' + QByteArray::number(object) + " 0 obX\n");
    }
    const qsizetype at = pdf.lastIndexOf("startxref\n");
    return pdf.left(at) + "startxref\n9\n%%EOF\n";
}

// A one-page PDF whose named destinations are `dests` (the inside of the
// /Dests dictionary, "@P" for its page and "@T" for its page tree), whose
// page holds a link to the name `link` and whose one bookmark goes there too.
QByteArray namedPdf(const QByteArray& dests, const QByteArray& link) {
    QByteArray names = dests;
    names.replace("@P", "3 0 R").replace("@T", "2 0 R");
    return PdfObjects::file({
        "<< /Type /Catalog /Pages 2 0 R /Dests << " + names + " >> /Outlines 5 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [7 0 R] >>",
        PdfObjects::stream({}, "0 0 m 100 100 l S"),
        "<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >>",
        "<< /Title (Mark) /Parent 5 0 R /Dest /" + link + " >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Dest /" + link + " >>",
    });
}

// The objects of a PDF as the qpdf command shows them, by "N 0 R".
QJsonObject objectsOf(const QString& path) {
    const QJsonObject json =
        QJsonDocument::fromJson(capture("qpdf", {"--json", "--json-key=qpdf", path}).out.toUtf8())
            .object();
    return json.value("qpdf").toArray().at(1).toObject();
}

QJsonValue valueOf(const QJsonObject& objects, const QJsonValue& ref) {
    return objects.value("obj:" + ref.toString()).toObject().value("value");
}

// The encryption parameters the qpdf command shows, opened without a password.
QByteArray encryptionOf(const QString& path) {
    const Ran shown = capture("qpdf", {"--show-encryption", path});
    return shown.exitCode == 0 ? shown.out.toUtf8() : QByteArray("<failed>");
}

// The major version of qpdf, read from its command, which comes from the
// same package as the library the engine uses.
int qpdfMajorVersion() {
    const QRegularExpressionMatch version =
        QRegularExpression(QStringLiteral("qpdf version (\\d+)"))
            .match(capture("qpdf", {"--version"}).out);
    return version.hasMatch() ? version.captured(1).toInt() : 0;
}

}  // namespace

class TestPDFWarnings : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
        ImageConverter::initialize();
    }

    void init() {
        QDir(path("out")).removeRecursively();
        QVERIFY(QDir().mkpath(path("out")));
    }

    // Every operation says which pages of a damaged source come out blank;
    // a sound source gives no warning.
    void blankPagesAreTold_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QList<int>>("lost");  // contents objects made unreadable
        QTest::addColumn<QString>("warning");  // empty: none
        for (const QString& op :
             {QStringLiteral("merge"), QStringLiteral("split"), QStringLiteral("compress")}) {
            const QByteArray name = op.toLatin1();
            const QString prefix = op == u"merge" ? QStringLiteral("Damaged.pdf: ") : QString();
            QTest::addRow("%s, sound", name.constData()) << op << QList<int>{} << QString();
            QTest::addRow("%s, page 2 lost", name.constData())
                << op << QList<int>{7} << prefix + "Trang 2 ra trắng vì nội dung bị hỏng";
            QTest::addRow("%s, pages 2 and 4 lost", name.constData())
                << op << QList<int>{7, 11}
                << prefix + "Các trang 2, 4 ra trắng vì nội dung bị hỏng";
        }
    }
    void blankPagesAreTold() {
        QFETCH(QString, op);
        QFETCH(QList<int>, lost);
        QFETCH(QString, warning);
        if (!lost.isEmpty() && qpdfMajorVersion() >= 12)
            QSKIP(
                "qpdf 12 rebuilds this file's table without the lost objects and reads "
                "references to them as no contents at all: the pages cannot be told from "
                "blank ones");
        const QString source = path("Damaged.pdf");
        const QByteArray sound = fourPagePdf(4000);
        QVERIFY(writeFile(source, lost.isEmpty() ? sound : withLostObjects(sound, lost)));

        ConvertWarnings warnings;
        const QUrl out = url(path("out"));
        if (op == "merge")
            PDFTools::merge({url(source)}, url(path("out/Merged.pdf")), nullptr, &warnings);
        else if (op == "split")
            PDFTools::split(url(source), out, nullptr, &warnings);
        else
            PDFTools::compress(url(source), url(path("out/Small.pdf")), nullptr, &warnings);
        QCOMPARE(warnings.take(), warning.isEmpty() ? QStringList() : QStringList{warning});
    }

    // A.pdf and B.pdf both name a destination "a"; B's other name is its
    // page tree, which qpdf cannot copy. B's navigation is left out whole:
    // no renamed "a" of B's stays behind, B's link and bookmark do not lead
    // to A's page, and the user is told.
    void mergeLeavesOutNavigationItCannotCopy() {
        if (qpdfMajorVersion() >= 12)
            QSKIP("qpdf 12 copies this file's page tree as a destination without failing");
        QVERIFY(writeFile(path("A.pdf"), namedPdf("/a [@P /Fit]", "a")));
        QVERIFY(writeFile(path("B.pdf"), namedPdf("/a [@P /Fit] /b @T", "a")));
        ConvertWarnings warnings;
        const QUrl merged = PDFTools::merge({url(path("A.pdf")), url(path("B.pdf"))},
                                            url(path("out/Merged.pdf")), nullptr, &warnings);
        QCOMPARE(warnings.take(), QStringList{"Không giữ được mục lục và liên kết trong B.pdf"});

        const QJsonObject objects = objectsOf(merged.toLocalFile());
        QJsonObject catalog;
        for (const QJsonValue entry : objects) {
            const QJsonObject value = entry.toObject().value("value").toObject();
            if (value.value("/Type") == "/Catalog")
                catalog = value;
        }
        QVERIFY(!catalog.isEmpty());
        const QJsonObject dests = valueOf(objects, catalog.value("/Dests")).toObject();
        QCOMPARE(dests.keys(), QStringList{"/a"});
        const QJsonArray kids =
            valueOf(objects, catalog.value("/Pages")).toObject().value("/Kids").toArray();
        QCOMPARE(kids.size(), 2);
        // A's link still leads to its page; B's leads nowhere.
        const auto linkOf = [&](int page) {
            const QJsonObject dict = valueOf(objects, kids.at(page)).toObject();
            return valueOf(objects, dict.value("/Annots").toArray().at(0)).toObject();
        };
        QCOMPARE(linkOf(0).value("/Dest").toString(), QStringLiteral("/a"));
        QVERIFY(!linkOf(1).contains("/Dest"));
        // Only A's bookmark is there.
        const QJsonObject outlines = valueOf(objects, catalog.value("/Outlines")).toObject();
        QCOMPARE(outlines.value("/First"), outlines.value("/Last"));
        QCOMPARE(valueOf(objects, outlines.value("/First")).toObject().value("/Title").toString(),
                 QStringLiteral("u:Mark"));
    }

    // A file that opens without a password but has an owner password and
    // permissions keeps them through compress and split, and still opens
    // without a password; a merge drops them and says so.
    void protectionKept_data() {
        QTest::addColumn<QStringList>("encrypt");
        QTest::newRow("AES-128") << QStringList{"128", "--modify=none", "--use-aes=y"};
        QTest::newRow("RC4-128") << QStringList{"128", "--modify=none"};
        QTest::newRow("RC4-40") << QStringList{"40", "--modify=n", "--print=n"};
    }
    void protectionKept() {
        QFETCH(QStringList, encrypt);
        QVERIFY(writeFile(path("plain.pdf"), fourPagePdf(4000)));
        const QString source = path("Protected.pdf");
        QFile::remove(source);
        // Uncompressed, so that compressing makes it smaller.
        const Ran made =
            capture("qpdf", QStringList{"--allow-weak-crypto", "--compress-streams=n",
                                        "--object-streams=disable", "--encrypt", "", "owner"} +
                                encrypt + QStringList{"--", path("plain.pdf"), source});
        QCOMPARE(made.exitCode, 0);
        const QByteArray protection = encryptionOf(source);
        QVERIFY2(protection.contains("modify"), protection.constData());

        ConvertWarnings warnings;
        const std::optional<PDFTools::Compressed> small =
            PDFTools::compress(url(source), url(path("out/Small.pdf")), nullptr, &warnings);
        QVERIFY(small);
        QCOMPARE(encryptionOf(small->output.toLocalFile()), protection);

        const QUrl folder = PDFTools::split(url(source), url(path("out")), nullptr, &warnings);
        const QStringList pages = QDir(folder.toLocalFile()).entryList(QDir::Files);
        QCOMPARE(pages.size(), 4);
        for (const QString& page : pages)
            QCOMPARE(encryptionOf(folder.toLocalFile() + u'/' + page), protection);
        QCOMPARE(warnings.take(), QStringList());

        const QUrl merged = PDFTools::merge({url(source), url(path("plain.pdf"))},
                                            url(path("out/Merged.pdf")), nullptr, &warnings);
        QCOMPARE(warnings.take(),
                 QStringList{"Bản gộp không giữ mật khẩu chủ và quyền hạn của Protected.pdf"});
        // qpdf --is-encrypted: 0 encrypted, 2 not.
        QCOMPARE(capture("qpdf", {"--is-encrypted", merged.toLocalFile()}).exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(TestPDFWarnings)
#include "TestPDFWarnings.moc"
