// tovira-cli run as a program: lines, JSON, exit statuses and interrupts.
#include "support/OpenFiles.h"
#include "support/PDFObjects.h"
#include "support/Programs.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <unistd.h>

namespace {

using namespace Programs;
using namespace TestFiles;

// Puts the language option before the case's own arguments, so expected messages can be written in
// Vietnamese. The mode stays inside args, which lets a case still put another global option such
// as --json ahead of it.
Ran cli(const QStringList& args, const QString& workDir = QString()) {
    return capture(QStringLiteral(TOVIRA_CLI_PATH), QStringList{"--lang", "vi"} + args,
                   {.workDir = workDir});
}

// The pipes a process holds above the standard three, by their link text
// ("pipe:[inode]").
QSet<QString> pipesAboveStdio(qint64 pid) {
    // Stays empty when the process is gone or its descriptor folder can't be listed, so a caller
    // that relies on finding pipes has to check for that.
    QSet<QString> pipes;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    // QDir::System is needed because a descriptor that leads to a pipe isn't a regular file, and
    // QDir::Files alone would leave it out.
    const QStringList fds = QDir(fdDir).entryList(QDir::Files | QDir::System);
    for (const QString& fd : fds) {
        // Qt returns the link target as an absolute path, so "pipe:[123]" comes back as
        // "/proc/<pid>/fd/pipe:[123]". Taking only the file name below drops the part that differs
        // by process, and the same pipe then compares equal for two processes.
        const QString target = QFile::symLinkTarget(fdDir + u'/' + fd);
        if (fd.toInt() > 2 && target.contains(QLatin1String("pipe:")))
            pipes.insert(QFileInfo(target).fileName());
    }
    return pipes;
}

}  // namespace

// Each case starts the real program and checks what a caller can observe: the exit status, the
// tab-separated or JSON lines on standard output, the messages on standard error and the files
// left on disk. The cases share one temporary folder, so each uses its own file or subfolder
// names; an output left by one case would otherwise show up in another's listing or change the
// name it gets.
class TestCli : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Makes the picture on first use and returns the existing file after that, so width and height
    // count only for the first call with a given name. A name may hold a subfolder, which has to
    // exist already. The file's extension decides the format vips writes.
    QString photo(const QString& name, int width = 64, int height = 48) {
        const QString path = dir_.filePath(name);
        if (!QFile::exists(path)) {
            run(QStringLiteral("vips"),
                {"xyz", path, QString::number(width), QString::number(height)});
        }
        return path;
    }

private Q_SLOTS:
    // Qt Test runs this before the other slots and skips them if it fails, so no case works with
    // an invalid folder.
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void imageBatchPrintsOneLinePerFile() {
        const QString a = photo("a.jpg", 400, 300);
        const QString b = photo("b.png", 300, 400);
        const QString broken = dir_.filePath("c.jpg");
        // The name ends in .jpg but the content is plain text, so the file is taken as an image
        // input and fails only when it is read.
        QVERIFY(writeFile(broken, "not an image"));
        const QString out = dir_.filePath("out1");
        // The folder is created first because an output folder that can't be used is refused with
        // status 2 before any file is converted.
        QDir().mkpath(out);

        const Ran r = cli({"image", "--max-pixel", "200", "--output-dir", out, a, b, broken});
        // One failed file is enough for status 1, even though the other two were converted.
        QCOMPARE(r.exitCode, 1);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        const QStringList first = lines[0].split('\t');
        // The four fields are status, source, output and text.
        QCOMPARE(first.size(), 4);
        QCOMPARE(first[0], QStringLiteral("done"));
        QCOMPARE(first[1], a);
        QCOMPARE(first[2], out + "/a.jpg");
        QVERIFY(QFile::exists(out + "/a.jpg"));
        QVERIFY(QFile::exists(out + "/b.jpg"));
        // A failed line keeps its empty output field, hence the two tabs in a row; a reader can
        // still find the reason in the fourth field.
        QCOMPARE(lines[2], QStringLiteral("failed\t%1\t\tKhông đọc được ảnh").arg(broken));
        // The summary goes to standard error and points at the lines above,
        // not at the window's rows; no progress line when standard error is
        // not a terminal.
        QVERIFY2(r.err.contains(QStringLiteral("2 file xong; 1 file không chuyển được. Lý do và "
                                               "ghi chú nằm ở các dòng phía trên.")),
                 qPrintable(r.err));
        QVERIFY2(!r.err.contains(QStringLiteral("Rê chuột")), qPrintable(r.err));
        QVERIFY(!r.err.contains('\r'));
        // The exact listing also shows that the broken input left nothing behind, and that b.png
        // became a .jpg because that is the default format.
        QCOMPARE(entries(out), (QStringList{"a.jpg", "b.jpg"}));
    }

    void jsonLinesAndNoReplace() {
        const QString a = photo("Holiday.jpg");
        // With no --output-dir the result goes beside the source. A JPEG turned into a JPEG would
        // then have the same name as its source, which is the clash this case is after.
        const Ran r = cli({"--json", "image", a});
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        // Text that isn't valid JSON gives an empty object here, so the status comparison below
        // fails rather than the parse.
        const QJsonObject line = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        QCOMPARE(line.value("status").toString(), QStringLiteral("done"));
        QCOMPARE(line.value("source").toString(), a);
        // Next to itself, never replacing the source.
        QCOMPARE(line.value("output").toString(), dir_.filePath("Holiday (1).jpg"));
        QVERIFY(!line.value("text").toString().isEmpty());
    }

    // --max-size reaches the engines through the converter: what is written
    // fits, and a limit that cannot be met writes nothing.
    void sizeLimit_data() {
        QTest::addColumn<QStringList>("mode");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("fits");
        // Units are decimal: 150kB is 150 * 1000 = 150,000 bytes, not 150 * 1024 = 153,600. A file
        // of 152,000 bytes would therefore fail this row.
        QTest::newRow("image") << QStringList{"image"} << "150kB" << qint64(150'000) << true;
        QTest::newRow("image, too small")
            << QStringList{"image"} << "1kB" << qint64(1'000) << false;
        QTest::newRow("pdf merge")
            << QStringList{"pdf", "merge"} << "0.3MB" << qint64(300'000) << true;
    }

    void sizeLimit() {
        QFETCH(QStringList, mode);
        QFETCH(QString, limit);
        QFETCH(qint64, bytes);
        QFETCH(bool, fits);
        // Noise keeps the file large at every quality, so the limit bites.
        const QString noise = dir_.filePath("noise.jpg");
        // The noise picture is made by the first row that runs and reused by the others.
        if (!QFile::exists(noise)) {
            QVERIFY(
                run(QStringLiteral("vips"), {"gaussnoise", noise, "1200", "900", "--sigma", "60"}));
        }
        // The source has to be over the limit to begin with, or a row could pass although the
        // limit was ignored.
        QVERIFY(QFileInfo(noise).size() > bytes);
        // A folder per row, named after its tag, keeps one row's output out of the listing of the
        // next.
        const QString out = dir_.filePath("limit-" + QString(QTest::currentDataTag()));
        QDir().mkpath(out);

        // The order matters: --json is global and goes before the mode, which is one word for
        // images and two for a PDF merge, and the mode's own options follow.
        const Ran r = cli(QStringList{"--json"} + mode +
                          QStringList{"--max-size", limit, "--output-dir", out, noise});
        QCOMPARE(r.exitCode, fits ? 0 : 1);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        const QJsonObject line = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        QCOMPARE(line.value("status").toString(),
                 fits ? QStringLiteral("done") : QStringLiteral("failed"));
        const QStringList written = entries(out);
        if (!fits) {
            // isNull() is false for a missing key, so this asks for an "output" key that is
            // present and null, not just left out.
            QVERIFY(line.value("output").isNull());
            QCOMPARE(written, QStringList());
            return;
        }
        QCOMPARE(written.size(), 1);
        const qint64 size = QFileInfo(out + u'/' + written[0]).size();
        // The limit is inclusive: a file of exactly the given number of bytes fits.
        QVERIFY2(size <= bytes, qPrintable(QString::number(size)));
        QCOMPARE(line.value("output").toString(), out + u'/' + written[0]);
    }

    // A source that is not there fails as not found, not as unreadable.
    void missingSourceIsNotFound_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("a typo") << "Holliday.jpg";
        // QProcess starts the program without a shell, so the pattern arrives as typed, just as a
        // shell passes on one that matched nothing.
        QTest::newRow("a shell pattern that matched nothing") << "*.heic";
    }
    void missingSourceIsNotFound() {
        QFETCH(QString, name);
        const QString a = photo("there.jpg");
        const QString missing = dir_.filePath(name);
        const QString out = dir_.filePath("out-missing");
        QDir().mkpath(out);
        const Ran r = cli({"image", "--output-dir", out, a, missing});
        // A missing source counts as a failed file (1), not as a refused command line (2), and the
        // file before it is still converted.
        QCOMPARE(r.exitCode, 1);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith("done\t" + a));
        // The source field repeats the whole path, while the message names only the file. Both
        // values go into one arg() call, so a percent sign in the first is not taken for a
        // placeholder by the second.
        QCOMPARE(lines[1], QStringLiteral("failed\t%1\t\tKhông tìm thấy file %2")
                               .arg(missing, QFileInfo(missing).fileName()));
        QVERIFY2(r.err.contains(QStringLiteral("1 file xong; 1 file không chuyển được.")),
                 qPrintable(r.err));
    }

    // A file done with warnings: its line carries them (JSON: a list beside
    // the row's text), and the summary counts it apart from plain done files.
    void warningsReachTheLines_data() {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("json") << true;
    }
    void warningsReachTheLines() {
        QFETCH(bool, json);
        // Each row gets its own folder, because both merges write the same file name next to their
        // inputs and the second would find it taken.
        const QString folder = dir_.filePath(json ? "notes-json" : "notes-text");
        QDir().mkpath(folder);
        const QString plain = folder + "/plain.pdf";
        QVERIFY(writeFile(
            plain, PdfObjects::file({"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"})));
        // Opens without a password; the owner password and permissions are
        // what a merge cannot keep.
        const QString locked = folder + "/Protected.pdf";
        // qpdf reads the plain file and writes a protected copy, so plain.pdf has to be written
        // first. The "--" ends the encryption options.
        QVERIFY(
            run("qpdf", {"--encrypt", "", "owner", "256", "--modify=none", "--", plain, locked}));
        const QString warning =
            QStringLiteral("Bản gộp không giữ mật khẩu chủ và quyền hạn của Protected.pdf");
        const QString merged = folder + QStringLiteral("/Đã gộp.pdf");

        QStringList args{"pdf", "merge", locked, plain};
        if (json)
            args.prepend("--json");
        const Ran r = cli(args);
        // Warnings don't change the exit status: the merge counts as a success.
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        // A merge writes one file but still prints a line for each source. The protected file was
        // typed first, so its line is lines[0].
        QCOMPARE(lines.size(), 2);
        const QString text = QStringLiteral("Đã gộp vào Đã gộp.pdf, có ghi chú");
        if (json) {
            const QJsonObject line = QJsonDocument::fromJson(lines[0].toUtf8()).object();
            QCOMPARE(line.value("status").toString(), QStringLiteral("done"));
            QCOMPARE(line.value("output").toString(), merged);
            QCOMPARE(line.value("text").toString(), text);
            // In JSON the warning stands only in the list and the text ends at "có ghi chú"; the
            // plain line has no field for it and appends it after a colon.
            QCOMPARE(line.value("warnings").toArray(), QJsonArray{warning});
        } else {
            QCOMPARE(lines[0],
                     QStringLiteral("done\t%1\t%2\t%3: %4").arg(locked, merged, text, warning));
        }
        // Both sources are counted as done with notes, although the warning names only one of
        // them.
        QVERIFY2(r.err.contains(QStringLiteral("2 file xong, có ghi chú. Lý do và ghi chú nằm ở "
                                               "các dòng phía trên.")),
                 qPrintable(r.err));
    }

    // Files named on the command line keep the order typed; a folder's files
    // take its place in natural order; a path named twice counts once.
    void commandLineOrder() {
        const QString folder = dir_.filePath("order");
        // Creates the parent folder as well, which photo() needs before it can write into either.
        QDir().mkpath(folder + "/scans");
        const QString z = photo("order/z.jpg");
        const QString a = photo("order/a.jpg");
        // b10 is created before b2, and plain text order would also put it first since "1" sorts
        // before "2". Only a comparison of 10 and 2 as numbers gives the expected order.
        const QString b10 = photo("order/scans/b10.jpg");
        const QString b2 = photo("order/scans/b2.jpg");
        const QString out = folder + "/out";
        QDir().mkpath(out);
        // z.jpg is typed first and last; the repeat is dropped and the first position stands.
        const Ran r = cli({"image", "--output-dir", out, z, a, folder + "/scans", z});
        QCOMPARE(r.exitCode, 0);
        QStringList sources;
        // value(1) yields an empty string for a line without a source field, so a malformed line
        // shows up in the comparison instead of stopping the test program.
        for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts))
            sources << line.split('\t').value(1);
        QCOMPARE(sources, (QStringList{z, a, b2, b10}));
    }

    void refusals_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("stderrHas");
        QTest::newRow("usage") << QStringList{"image", "--quality", "2"} << "0.3 to 1.0";
        // PHOTO, TEXT and OUTDIR are placeholders that the test replaces with real paths before
        // the run.
        QTest::newRow("missing output folder")
            << QStringList{"image", "--output-dir", "/nonexistent/folder", "PHOTO"}
            << "Không dùng được thư mục lưu";
        // The photo exists and is readable, but it is no input for video mode. With its only input
        // skipped the run has nothing to do, which counts as a refusal.
        QTest::newRow("nothing to convert") << QStringList{"video", "PHOTO"} << "Bỏ qua 1 file";
        QTest::newRow("only unsupported")
            << QStringList{"image", "TEXT"} << "Bỏ qua 1 file không phải ảnh";
        // Not two more inputs skipped as unsupported files.
        QTest::newRow("short option")
            << QStringList{"pdf", "merge", "-o", "OUTDIR", "PHOTO"} << "unknown option \"-o\"";
    }
    void refusals() {
        QFETCH(QStringList, args);
        QFETCH(QString, stderrHas);
        const QString p = photo("r.jpg");
        const QString text = dir_.filePath("notes.txt");
        QVERIFY(writeFile(text, "hello"));
        args.replaceInStrings("PHOTO", p);
        args.replaceInStrings("TEXT", text);
        args.replaceInStrings("OUTDIR", dir_.path());
        const Ran r = cli(args);
        // Status 2 means nothing was started, as opposed to 1, where at least one file failed.
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(stderrHas), qPrintable(r.err));
        // A refusal speaks on standard error only, so a script reading the result lines gets none.
        QVERIFY(r.out.isEmpty());
    }

    // SIGTERM during an export stops it, removes its partial output and
    // keeps what was done before.
    void interruptLeavesNoPartialFile() {
        const QString folder = dir_.filePath("interrupt");
        QDir().mkpath(folder);
        const QString clip = folder + "/long.mov";
        // 20 seconds at 30 frames per second make 600 frames of 1280x720, which gives the signal
        // time to arrive while the export is still running. The ultrafast preset keeps making the
        // clip itself cheap.
        QVERIFY(run(QStringLiteral("ffmpeg"),
                    {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t",
                     "20", "-c:v", "libx264", "-preset", "ultrafast", clip}));
        const QString done = photo("interrupt/first.jpg");
        // rename() doesn't overwrite, so an existing a-first.jpg is accepted as well. This file is
        // not passed to the program; it stands for earlier work in the same folder that must
        // survive.
        QVERIFY(QFile::rename(done, folder + "/a-first.jpg") ||
                QFile::exists(folder + "/a-first.jpg"));

        // Started directly rather than through cli(), because the case needs the process id while
        // the program is still running.
        QProcess process;
        process.start(QStringLiteral(TOVIRA_CLI_PATH),
                      {"--lang", "vi", "video", "--quality", "high", clip});
        QVERIFY(process.waitForStarted());
        // Wait until the export is writing its output.
        QTRY_VERIFY_WITH_TIMEOUT(OpenFiles::writingIn(pid_t(process.processId()), folder), 20000);
        // The pipe that carries signals into the event loop stays with the
        // command line: the converter it started holds none of its pipes.
        // (Pipes that this test process holds were inherited from it.)
        const QSet<QString> ownPipes =
            pipesAboveStdio(process.processId()) - pipesAboveStdio(::getpid());
        // If no pipe were found, the check on the converters below would pass without proving
        // anything.
        QVERIFY(!ownPipes.isEmpty());
        const QList<pid_t> family = OpenFiles::withDescendants(pid_t(process.processId()));
        QVERIFY(family.size() > 1);  // the command line and its converter
        // The list starts with the command line itself, so mid(1) leaves just the processes below
        // it.
        for (pid_t converter : family.mid(1))
            QVERIFY(!pipesAboveStdio(converter).intersects(ownPipes));
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(20000));
        // SIGTERM is 15, so the status is 143. The program catches the signal, cleans up and exits
        // with this number itself, following the shell convention.
        QCOMPARE(process.exitCode(), 128 + SIGTERM);
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
                 QStringLiteral("failed\t%1\t\tĐã huỷ\n").arg(clip));
        // The source clip and the earlier file are all that remain; a partial export would appear
        // here as an extra name.
        QCOMPARE(entries(folder), (QStringList{"a-first.jpg", "long.mov"}));
    }

    void versionAndHelp() {
        // Neither flag needs a mode or a path.
        for (const char* flag : {"--version", "--help"}) {
            QProcess p;
            p.start(QStringLiteral(TOVIRA_CLI_PATH), {QString::fromLatin1(flag)});
            QVERIFY(p.waitForFinished());
            QCOMPARE(p.exitCode(), 0);
            // Wrapping one side in QByteArray compares the text; two plain char pointers would be
            // compared by address.
            QVERIFY(p.readAllStandardOutput().startsWith(
                flag == QByteArray("--version") ? "tovira-cli " : "Usage:"));
        }
    }
};

// Runs the cases with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestCli)
#include "TestCli.moc"
