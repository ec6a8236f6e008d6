// What `cmake --install` delivers: every file in its standard place, the
// desktop entry and metainfo as the desktop tools accept them, a MimeType
// list that matches the files the program takes, icons of the sizes their
// folders promise, and manual pages that keep up with the command line.
//
// The build tree is installed once into a temporary prefix; the checks read
// that tree, so they see what a package would ship.
#include "Types.h"

#include "support/Programs.h"

#include <QDir>
#include <QDomDocument>
#include <QImageReader>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

namespace {

using namespace Programs;

// The id names the desktop entry, the metainfo file and the icons, so the paths below are built
// from it, and the metainfo's own id element is compared with it.
const QString kAppId = QStringLiteral("io.github.tovira.Tovira");

// The text of a gzip-compressed manual page (or of a plain one).
QString readManualPage(const QString& path) {
    // gzopen also reads a file that is not compressed and passes it through unchanged, which is
    // why a plain page works here too.
    gzFile file = gzopen(QFile::encodeName(path).constData(), "rb");
    // A page that cannot be opened gives a null string instead of an error, so a caller notices it
    // only by the text it then fails to find.
    if (!file)
        return {};
    QByteArray text;
    char buffer[16384];
    int n = 0;
    // gzread returns the number of bytes after decompression, 0 at the end and a negative number
    // on error, so the last two both end the loop. A page longer than 16384 bytes arrives in
    // several rounds.
    while ((n = gzread(file, buffer, sizeof buffer)) > 0)
        text.append(buffer, n);
    gzclose(file);
    // Decoding waits until all bytes are collected, because a UTF-8 character of several bytes may
    // be split between two rounds of the buffer.
    return QString::fromUtf8(text);
}

// The paragraphs of a Debian control-style file: field name -> value, with
// continuation lines joined by newlines (" ." stands for an empty line).
QList<QMap<QString, QString>> readParagraphs(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QMap<QString, QString>> paragraphs;
    QMap<QString, QString> current;
    QString field;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // A blank line closes the paragraph. Several blank lines in a row add nothing, because
        // current is empty again after the first.
        if (line.trimmed().isEmpty()) {
            if (!current.isEmpty())
                paragraphs << current;
            current.clear();
        } else if (line.startsWith(u' ') || line.startsWith(u'\t')) {
            if (field.isEmpty())
                return {};  // a continuation with no field before it
            const QString text = line.trimmed();
            current[field] += u'\n' + (text == QLatin1String(".") ? QString() : text);
        } else {
            // The test for colon <= 0 refuses both a line with no colon (-1) and one with an empty
            // field name (0). Either one rejects the whole file, so a caller never sees half of a
            // malformed one.
            const qsizetype colon = line.indexOf(u':');
            if (colon <= 0)
                return {};
            field = line.left(colon);
            current[field] = line.mid(colon + 1).trimmed();
        }
    }
    // The last paragraph needs this when the file does not end with a newline, since no blank
    // piece then follows it in the loop.
    if (!current.isEmpty())
        paragraphs << current;
    return paragraphs;
}

}  // namespace

// initTestCase fills prefix_ once and the tests only read it, so they do not depend on each
// other's order. Each slot ending in _data supplies the rows for the slot of the same name without
// that ending.
class TestPackaging : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void publisherToolIsNotInstalled();
    void desktopToolsAcceptTheTree_data();
    void desktopToolsAcceptTheTree();
    void desktopEntryOffersTovira_data();
    void desktopEntryOffersTovira();
    void desktopEntryListsOnlyTakenTypes();
    void icons_data();
    void icons();
    void metainfoNewestReleaseIsTheVersion();
    void metainfoScreenshotsExist();
    void installedCliRuns();
    void licenceTextIsTheGpl3();
    void copyrightFileIsMachineReadable();
    void everyPlaceNamesTheSameLicence();
    void manualPagesFormatCleanly_data();
    void manualPagesFormatCleanly();
    void manualPageHasEveryOption();

private:
    // Only builds the path; whether the file exists is left to the caller.
    QString installed(const QString& relative) const { return prefix_.filePath(relative); }
    QStringList desktopMimeTypes() const;

    // The installed tree is deleted together with this object, so it stays available through all
    // tests.
    QTemporaryDir prefix_;
};

// Qt Test runs this before the other slots and skips them all if it fails, so the later tests may
// take the installed tree for granted.
void TestPackaging::initTestCase() {
    QVERIFY(prefix_.isValid());
    // The --prefix argument overrides the prefix chosen at configure time, so the files land in
    // the temporary folder and the system is not needed as a target.
    const Ran install = capture(QStringLiteral(TOVIRA_CMAKE_COMMAND),
                                {QStringLiteral("--install"), QStringLiteral(TOVIRA_BINARY_DIR),
                                 QStringLiteral("--prefix"), prefix_.path()});
    QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
}

// Each row is named after its path, so a failure report says directly which file was not
// delivered.
void TestPackaging::installedFiles_data() {
    QTest::addColumn<QString>("path");
    const QStringList paths{
        QStringLiteral("bin/tovira"),
        QStringLiteral("bin/tovira-cli"),
        QStringLiteral("share/applications/%1.desktop").arg(kAppId),
        QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId),
        QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(kAppId),
        QStringLiteral("share/man/man1/tovira.1.gz"),
        QStringLiteral("share/man/man1/tovira-cli.1.gz"),
        QStringLiteral("share/tovira/pdf/reduce-file-size.ini"),
        QStringLiteral("share/doc/tovira/copyright"),
    };
    for (const QString& path : paths)
        QTest::newRow(qPrintable(path)) << path;
    // The worker is expected only in a build that has it; without this condition the row would
    // fail in every other build.
    if (TOVIRA_HAS_WORKER)
        QTest::newRow("worker") << QStringLiteral("libexec/tovira/tovira-worker");
}

void TestPackaging::installedFiles() {
    QFETCH(QString, path);
    const QFileInfo file(installed(path));
    QVERIFY2(file.isFile(), qPrintable(path));
    // An empty file would pass the existence check, so the size is checked as well.
    QVERIFY(file.size() > 0);
    // Programs need the execute bit, which an install rule meant for plain files would not set.
    // Data files are not checked for it.
    if (path.startsWith(QLatin1String("bin/")) || path.startsWith(QLatin1String("libexec/")))
        QVERIFY(file.isExecutable());
}

void TestPackaging::publisherToolIsNotInstalled() {
    // This file must be present first: if the test looked in the wrong folder, the absence checked
    // on the next line would hold without proving anything.
    QVERIFY(QFileInfo(installed(QStringLiteral("bin/tovira-cli"))).isFile());
    QVERIFY(!QFileInfo::exists(installed(QStringLiteral("bin/tovira-feed"))));
}

// The argument lists are built from installed(), which works because data slots run after
// initTestCase.
void TestPackaging::desktopToolsAcceptTheTree_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("desktop-file-validate")
        << QStringLiteral("desktop-file-validate")
        << QStringList{installed(QStringLiteral("share/applications/%1.desktop").arg(kAppId))};
    // validate-tree also checks that the metainfo's launchable names an
    // installed desktop entry; warnings count as failures.
    QTest::newRow("appstreamcli validate-tree")
        << QStringLiteral("appstreamcli")
        << QStringList{QStringLiteral("validate-tree"), QStringLiteral("--no-net"),
                       QStringLiteral("--no-color"), prefix_.path()};
}

void TestPackaging::desktopToolsAcceptTheTree() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    // A tool that is not found fails the test instead of skipping it, so the checks cannot
    // silently drop out on a machine without it.
    const QString path = QStandardPaths::findExecutable(program);
    QVERIFY2(!path.isEmpty(), qPrintable(program + QStringLiteral(" is not installed")));
    const Ran check = capture(path, arguments);
    QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
    // desktop-file-validate exits 0 with hints and warnings too.
    if (program == QLatin1String("desktop-file-validate"))
        QVERIFY2(check.out.trimmed().isEmpty(), qPrintable(check.out));
}

// Returns the type names in the order of the entry, or an empty list when the file cannot be
// opened or has no such line. desktopEntryListsOnlyTakenTypes catches the empty case by its
// minimum size.
QStringList TestPackaging::desktopMimeTypes() const {
    // A desktop entry is not quite INI (";" lists, "[vi]" in key names), so
    // the one line is read by hand.
    QFile entry(installed(QStringLiteral("share/applications/%1.desktop").arg(kAppId)));
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // The equals sign belongs to the prefix, so only the plain key matches and not a longer key
    // that begins with the same letters.
    const QString prefix = QStringLiteral("MimeType=");
    for (const QString& line : QString::fromUtf8(entry.readAll()).split(u'\n')) {
        // The list normally ends with a semicolon, and skipping empty parts keeps that from adding
        // an empty name: "image/png;image/jpeg;" gives two entries.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).split(u';', Qt::SkipEmptyParts);
    }
    return {};
}

// The rows that expect false matter as much as the others: they show that the entry does not claim
// files the program refuses.
void TestPackaging::desktopEntryOffersTovira_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("offered");
    QTest::newRow("jpeg") << QStringLiteral("IMG_0001.jpg") << true;
    QTest::newRow("heic, upper case") << QStringLiteral("IMG_0002.HEIC") << true;
    QTest::newRow("png") << QStringLiteral("scan.png") << true;
    QTest::newRow("camera raw") << QStringLiteral("DSC_0003.nef") << true;
    QTest::newRow("webp") << QStringLiteral("sticker.webp") << true;
    QTest::newRow("pdf") << QStringLiteral("contract.pdf") << true;
    QTest::newRow("quicktime") << QStringLiteral("clip.mov") << true;
    QTest::newRow("mp4") << QStringLiteral("clip.mp4") << true;
    QTest::newRow("matroska") << QStringLiteral("film.mkv") << true;
    QTest::newRow("3gp") << QStringLiteral("phone.3gp") << true;
    QTest::newRow("mp3") << QStringLiteral("song.mp3") << false;
    QTest::newRow("text") << QStringLiteral("notes.txt") << false;
    QTest::newRow("word") << QStringLiteral("letter.docx") << false;
    QTest::newRow("zip") << QStringLiteral("photos.zip") << false;
    // ".ts" names a Qt Linguist file first, and so is refused.
    QTest::newRow("ts") << QStringLiteral("broadcast.ts") << false;
}

void TestPackaging::desktopEntryOffersTovira() {
    QFETCH(QString, fileName);
    QFETCH(bool, offered);
    // The row must agree with the program before it can say anything about
    // the entry.
    QCOMPARE(fileKindForName(fileName) != FileKind::other, offered);
    // The lookup goes by the name alone, so none of the files in the rows has to exist.
    const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(fileName);
    // Without a match, first() below would be called on an empty list.
    QVERIFY(!types.isEmpty());
    // This works in both directions: the type of a taken file must be listed, and the type of a
    // refused one must not be. For "song.mp3" the row passes only if its type is missing from the
    // entry.
    QCOMPARE(desktopMimeTypes().contains(types.first().name()), offered);
}

void TestPackaging::desktopEntryListsOnlyTakenTypes() {
    // Every listed type must be what some file name the program takes is
    // recognised as; otherwise the file manager would offer Tovira for files
    // it then refuses.
    const QMimeDatabase database;
    const QStringList listed = desktopMimeTypes();
    // An empty or badly read list would let the loop below pass without checking anything.
    QVERIFY(listed.size() > 20);
    for (const QString& name : listed) {
        const QMimeType type = database.mimeTypeForName(name);
        // A misspelt name, or one the MIME database does not know, gives an invalid type and fails
        // here.
        QVERIFY2(type.isValid(), qPrintable(name));
        bool taken = false;
        // One suffix that works is enough. For "image/jpeg" the suffix "jpg" gives "x.jpg", which
        // the program must take and the database must recognise first as that very type. A type
        // without suffixes leaves taken false and fails.
        for (const QString& suffix : type.suffixes()) {
            const QString fileName = QStringLiteral("x.") + suffix;
            const QList<QMimeType> matches = database.mimeTypesForFileName(fileName);
            // Comparing with the first match matters because several types can share a suffix, and
            // the one listed might not be the one a file of that name is given.
            if (fileKindForName(fileName) != FileKind::other && !matches.isEmpty() &&
                matches.first() == type) {
                taken = true;
                break;
            }
        }
        QVERIFY2(taken, qPrintable(name));
    }
}

// A new icon size has to be added here too, or its folder goes unchecked.
void TestPackaging::icons_data() {
    QTest::addColumn<int>("size");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

void TestPackaging::icons() {
    QFETCH(int, size);
    // The first placeholder stands twice and both are filled by the same number: 48 gives the
    // folder "48x48".
    const QString path =
        installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId));
    QImageReader reader(path);
    QVERIFY2(reader.canRead(), qPrintable(path));
    // The pixel size must equal the folder's, otherwise a desktop would scale an icon it believes
    // to be exact.
    QCOMPARE(reader.size(), QSize(size, size));
    const QImage image = reader.read();
    // An image without an alpha channel reads as opaque everywhere, so this names the cause before
    // the corner is looked at.
    QVERIFY(image.hasAlphaChannel());
    // Transparent corners around an opaque tile: a real rendering, not a
    // blank or a square.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    // Halving the size gives a pixel near the middle, for example (8, 8) in the icon of 16.
    QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
}

// Raising the program's version without adding a release entry to the metainfo makes this test
// fail.
void TestPackaging::metainfoNewestReleaseIsTheVersion() {
    QFile file(installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QDomDocument document;
    QVERIFY(document.setContent(&file));
    const QDomElement component = document.documentElement();
    QCOMPARE(component.firstChildElement(QStringLiteral("id")).text(), kAppId);
    // This takes the first release in document order, so the newest one has to stand at the top of
    // the list. A missing element gives a null one with empty text and attributes, which fails the
    // comparisons below instead of crashing.
    const QDomElement newest = component.firstChildElement(QStringLiteral("releases"))
                                   .firstChildElement(QStringLiteral("release"));
    QCOMPARE(newest.attribute(QStringLiteral("version")), QStringLiteral(TOVIRA_VERSION));
    // A release entry with no words about what changed is refused too.
    QVERIFY(!newest.firstChildElement(QStringLiteral("description")).text().trimmed().isEmpty());
}

void TestPackaging::metainfoScreenshotsExist() {
    // The metainfo points at the repository's docs/screenshots; a renamed
    // or dropped picture would leave a dead link in software centres.
    QFile file(installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QDomDocument document;
    QVERIFY(document.setContent(&file));
    // The search covers the whole document at any depth, so an image element added elsewhere in
    // the metainfo must meet the same rules.
    const QDomNodeList images = document.elementsByTagName(QStringLiteral("image"));
    // The minimum also keeps the loop below from passing on an empty list.
    QVERIFY(images.size() >= 3);
    const QDir screenshots(QStringLiteral(TOVIRA_SOURCE_DIR "/docs/screenshots"));
    for (int i = 0; i < images.size(); ++i) {
        const QString url = images.at(i).toElement().text().trimmed();
        QVERIFY2(url.startsWith(QLatin1String("https://")), qPrintable(url));
        const QString name = url.section(u'/', -1);
        QImageReader reader(screenshots.filePath(name));
        QVERIFY2(reader.canRead(), qPrintable(name));
        const QDomElement image = images.at(i).toElement();
        // The declared size must be that of the picture. A missing or unreadable attribute becomes
        // 0 and so cannot match.
        QCOMPARE(reader.size(), QSize(image.attribute(QStringLiteral("width")).toInt(),
                                      image.attribute(QStringLiteral("height")).toInt()));
    }
}

void TestPackaging::installedCliRuns() {
    const Ran version = capture(installed(QStringLiteral("bin/tovira-cli")), {"--version"});
    QCOMPARE(version.exitCode, 0);
    // Only the first line is compared, because --version prints more, such as the licence line
    // that everyPlaceNamesTheSameLicence looks for.
    QCOMPARE(version.out.section(u'\n', 0, 0), QStringLiteral("tovira-cli " TOVIRA_VERSION));
    // A build without the worker stops here and passes on the version check alone.
    if (!TOVIRA_HAS_WORKER)
        return;
    // The tree is installed under a prefix of its own: the program must find
    // its converter there, not under the configured prefix.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString photo = dir.filePath(QStringLiteral("photo.png"));
    // vips makes a small 32 by 24 picture to convert, so this test needs that program on the
    // machine.
    QVERIFY(capture(QStringLiteral("vips"), {"black", photo, "32", "24"}).exitCode == 0);
    const Ran convert =
        capture(installed(QStringLiteral("bin/tovira-cli")), {"--lang", "vi", "image", photo});
    // The messages of the program are shown on failure, since the exit code alone does not tell
    // why a conversion failed.
    QVERIFY2(convert.exitCode == 0, qPrintable(convert.out + convert.err));
    // No output name was given, so the result is expected beside the source under the same base
    // name: photo.png becomes photo.jpg.
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("photo.jpg"))));
}

void TestPackaging::licenceTextIsTheGpl3() {
    QFile licence(QStringLiteral(TOVIRA_SOURCE_DIR "/LICENSE"));
    QVERIFY(licence.open(QIODevice::ReadOnly));
    const QByteArray text = licence.readAll();
    // The match includes the line break and the indentation, so a reflowed text or one with other
    // line endings fails. Together with the closing words below it also catches a text that was
    // cut short.
    QVERIFY(text.contains(
        "GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007"));
    QVERIFY(text.contains("END OF TERMS AND CONDITIONS"));
    // The copyright file points at Debian's copy instead of shipping one;
    // the two must be the same text.
    QFile debian(QStringLiteral("/usr/share/common-licenses/GPL-3"));
    // Systems not derived from Debian usually lack this file, so the comparison is skipped there
    // after the checks above have run.
    if (!debian.open(QIODevice::ReadOnly))
        QSKIP("no /usr/share/common-licenses/GPL-3 on this system");
    QVERIFY(debian.readAll() == text);
}

void TestPackaging::copyrightFileIsMachineReadable() {
    const QList<QMap<QString, QString>> paragraphs =
        readParagraphs(installed(QStringLiteral("share/doc/tovira/copyright")));
    // A header, one Files paragraph and one licence text make three. An unreadable or malformed
    // file gives an empty list and fails here, before first() is called on it.
    QVERIFY(paragraphs.size() >= 3);
    const QMap<QString, QString>& header = paragraphs.first();
    QCOMPARE(header.value(QStringLiteral("Format")),
             QStringLiteral("https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
    QCOMPARE(header.value(QStringLiteral("Upstream-Name")), QStringLiteral("Tovira"));

    // Every Files paragraph names a licence that a stand-alone License
    // paragraph spells out; "*" covers the whole source.
    QMap<QString, QString> licences;
    QStringList used;
    bool everyFile = false;
    // The header is left out, because it has neither a Files field nor a licence text and would
    // fail the checks of the else branch.
    for (const QMap<QString, QString>& p : paragraphs.mid(1)) {
        if (p.contains(QStringLiteral("Files"))) {
            QVERIFY(!p.value(QStringLiteral("Copyright")).isEmpty());
            QVERIFY(!p.value(QStringLiteral("License")).isEmpty());
            // The first line of the field is the short name; lines after it would be the licence
            // text.
            used << p.value(QStringLiteral("License")).section(u'\n', 0, 0);
            everyFile = everyFile || p.value(QStringLiteral("Files")) == QLatin1String("*");
        } else {
            const QString licence = p.value(QStringLiteral("License"));
            // A stand-alone paragraph must carry the text itself, and a newline in the value shows
            // that at least one continuation line followed the short name.
            QVERIFY2(licence.contains(u'\n'), qPrintable(licence));
            licences.insert(licence.section(u'\n', 0, 0), licence.section(u'\n', 1));
        }
    }
    QVERIFY(everyFile);
    // The whole list is compared, so exactly one Files paragraph is allowed; a second one fails
    // here even under the same licence.
    QCOMPARE(used, QStringList{QStringLiteral("GPL-3+")});
    // Line breaks and runs of spaces become single spaces, so the phrases below are found however
    // the text is wrapped. A short name with no text of its own gives an empty string and fails.
    const QString gpl = licences.value(QStringLiteral("GPL-3+")).simplified();
    QVERIFY2(gpl.contains(QLatin1String("either version 3 of the License, or (at your option) "
                                        "any later version")),
             qPrintable(gpl));
    QVERIFY(gpl.contains(QLatin1String("\"/usr/share/common-licenses/GPL-3\"")));
}

void TestPackaging::everyPlaceNamesTheSameLicence() {
    // GPL-3+ in the copyright file is GPL-3.0-or-later in SPDX terms.
    QFile file(installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QDomDocument document;
    QVERIFY(document.setContent(&file));
    QCOMPARE(document.documentElement().firstChildElement(QStringLiteral("project_license")).text(),
             QStringLiteral("GPL-3.0-or-later"));

    const Ran version = capture(installed(QStringLiteral("bin/tovira-cli")), {"--version"});
    QCOMPARE(version.exitCode, 0);
    QVERIFY2(version.out.contains(QLatin1String("License GPL-3.0-or-later")),
             qPrintable(version.out));

    for (const char* page : {"tovira.1.gz", "tovira-cli.1.gz"}) {
        QString text =
            readManualPage(installed(QStringLiteral("share/man/man1/") + QLatin1String(page)));
        // Manual pages write a plain hyphen as "\-", so "GPL\-3.0\-or\-later" has to be turned
        // back before it can be searched for.
        text.replace(QLatin1String("\\-"), QLatin1String("-"));
        const qsizetype section = text.indexOf(QLatin1String("\n.SH COPYRIGHT\n"));
        QVERIFY2(section >= 0, page);
        const QString copyright =
            text.mid(section, text.indexOf(QLatin1String("\n.SH "), section + 1) - section);
        QVERIFY2(copyright.contains(QLatin1String("GPL-3.0-or-later")), page);
        // Only the end of the path is compared, because what stands before "/share" depends on the
        // prefix.
        QVERIFY2(copyright.contains(QLatin1String("/share/doc/tovira/copyright")), page);
    }
}

void TestPackaging::manualPagesFormatCleanly_data() {
    QTest::addColumn<QString>("page");
    QTest::newRow("tovira") << QStringLiteral("tovira.1.gz");
    QTest::newRow("tovira-cli") << QStringLiteral("tovira-cli.1.gz");
}

void TestPackaging::manualPagesFormatCleanly() {
    QFETCH(QString, page);
    const QString text = readManualPage(installed(QStringLiteral("share/man/man1/") + page));
    QVERIFY(!text.contains(u'@'));  // every @VARIABLE@ was filled in
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // groff is given an uncompressed copy, written as UTF-8 to match the -k option below.
    QFile plain(dir.filePath(QStringLiteral("page.1")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write(text.toUtf8());
    // Closing writes out what is still buffered; otherwise groff could read an incomplete page.
    plain.close();
    const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
    QVERIFY2(!groff.isEmpty(), "groff is not installed");
    // All warnings, UTF-8 input through preconv, output thrown away.
    const Ran format = capture(groff, {"-man", "-ww", "-k", "-Tutf8", "-z", plain.fileName()});
    QCOMPARE(format.exitCode, 0);
    // groff can exit with 0 despite warnings, so its error output must be empty as well.
    QCOMPARE(format.err, QString());
}

void TestPackaging::manualPageHasEveryOption() {
    // The help text comes from the program in the build tree and the page from the installed one,
    // so an option added to the program but not to the page fails here.
    const Ran help = capture(QStringLiteral(TOVIRA_CLI_PATH), {"--help"});
    QCOMPARE(help.exitCode, 0);
    QString page = readManualPage(installed(QStringLiteral("share/man/man1/tovira-cli.1.gz")));
    page.replace(QLatin1String("\\-"), QLatin1String("-"));
    // Two dashes must be followed by a lower-case letter, so a bare "--" and short options are not
    // collected. An option mentioned twice is merely checked twice.
    static const QRegularExpression option(QStringLiteral("--[a-z][a-z-]*"));
    QStringList options;
    for (const QRegularExpressionMatch& match : option.globalMatch(help.out))
        options << match.captured();
    // One known option proves that the pattern found something; with an empty list the loop below
    // would pass unchecked.
    QVERIFY(options.contains(QLatin1String("--output-dir")));
    for (const QString& name : std::as_const(options)) {
        // The name must stand alone: without the limits on both sides, "--output-dir" in the page
        // would also satisfy a search for "--output".
        const QRegularExpression whole(QStringLiteral("(?<![a-z-])") +
                                       QRegularExpression::escape(name) +
                                       QStringLiteral("(?![a-z-])"));
        QVERIFY2(page.contains(whole), qPrintable(name));
    }
}

// No window system is needed, as reading images works with a core application.
QTEST_GUILESS_MAIN(TestPackaging)
#include "TestPackaging.moc"
