// Faults while a batch writes, with the program as users run it (tovira-cli
// and its converter process): interrupted during each kind of conversion,
// the output folder deleted or made read-only between two files, a source
// deleted, replaced or cut short while it converts. Whatever happens, nothing
// half-written is left under any name, the sources stay as they were, and
// every output that is reported is whole.
#include "support/OpenFiles.h"
#include "support/PDFObjects.h"
#include "support/Programs.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace TestFiles;

const QString cancelled = QStringLiteral("Đã huỷ");
constexpr uid_t nobody = 65534;

// A whole conversion by the program may take minutes on a busy machine.
bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    return Programs::run(program, args, out, {.timeout = std::chrono::minutes(5)});
}

QByteArray digest(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// A PDF of `count` text pages.
QByteArray textPdf(int count) {
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                              {},
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    QByteArray kids;
    for (int i = 1; i <= count; ++i) {
        const QByteArray text = "BT /F1 24 Tf 72 700 Td (Page " + QByteArray::number(i) + ") Tj ET";
        objects << PdfObjects::stream({}, text);
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
                   "<< /F1 3 0 R >> >> /Contents " +
                       QByteArray::number(objects.size()) + " 0 R >>";
        kids += QByteArray::number(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>";
    return PdfObjects::file(objects);
}

// An output that opens whole with the tools of its kind.
bool isWhole(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) {
        const QStringList pages = QDir(path).entryList(QDir::Files | QDir::Hidden);
        return !pages.isEmpty() &&
               std::all_of(pages.cbegin(), pages.cend(), [&path](const QString& page) {
                   return !page.startsWith(u'.') && isWhole(path + u'/' + page);
               });
    }
    const QString ext = info.suffix().toLower();
    if (ext == u"pdf")
        return run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    if (ext == u"mp4") {
        return run(QStringLiteral("ffmpeg"),
                   {"-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    }
    return run(QStringLiteral("vips"), {QStringLiteral("avg"), path});
}

// Lines of tovira-cli's standard output: status, source, output, text.
QList<QStringList> lines(const QByteArray& out) {
    QList<QStringList> result;
    for (const QString& line : QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts))
        result << line.split(u'\t');
    return result;
}

// Whether the process is gone, or a zombie that nobody has waited for yet.
bool ended(pid_t program) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(program));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype name = line.lastIndexOf(')');
    return name < 0 || line.mid(name + 2, 1) == "Z";
}

// Waits until the writer is at work in `folder`, or `timeoutMs` passes, or
// the program ends without having been seen at work: something hidden (a
// temporary file or folder) is created there, which inotify reports at once,
// or a process of the program holds a file open there (a file without a name
// makes no entry at all), which is looked for every few milliseconds.
class WritingWatch {
public:
    explicit WritingWatch(const QString& folder)
        : folder_(folder), fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ >= 0)
            inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_CREATE);
    }
    ~WritingWatch() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WritingWatch(const WritingWatch&) = delete;
    WritingWatch& operator=(const WritingWatch&) = delete;

    bool waitForWriting(pid_t program, int timeoutMs) {
        const QDeadlineTimer deadline(timeoutMs);
        pollfd p{fd_, POLLIN, 0};
        while (!deadline.hasExpired()) {
            if (::poll(&p, 1, 2) > 0) {
                alignas(inotify_event) char buffer[4096];
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    if (event->len > 0 && event->name[0] == '.')
                        return true;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            if (OpenFiles::writingIn(program, folder_))
                return true;
            if (ended(program))
                return false;
        }
        return false;
    }

private:
    QString folder_;
    int fd_;
};

}  // namespace

class TestWriteFaults : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Root writes into read-only folders. When the tests run as root, the
    // program runs as the user "nobody" from a copy that user can reach.
    QTemporaryDir bin_;
    QString cli_ = QStringLiteral(TOVIRA_CLI_PATH);
    bool asNobody_ = false;

    QString fixture(const QString& name) const { return dir_.filePath("fixtures/" + name); }

    // A fresh folder for one case, holding copies of the named fixtures.
    QString caseFolder(const QStringList& fixtures, QStringList* sources) {
        const QString folder = dir_.filePath(
            "case-" + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        for (const QString& name : fixtures) {
            const QString copy = folder + u'/' + name;
            if (!QFile::copy(fixture(name), copy))
                qWarning() << "cannot copy" << name;
            *sources << copy;
        }
        return folder;
    }

    void startCli(QProcess& process, const QStringList& args) {
        if (!asNobody_) {
            process.start(cli_, QStringList{"--lang", "vi"} + args);
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The leak check would read suppressions that "nobody" may not reach;
        // this test is about files, and the other tests check for leaks.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("setpriv"),
                      QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", cli_,
                                  "--lang", "vi"} +
                          args);
    }

    QByteArray readLine(QProcess& process) {
        while (!process.canReadLine() && process.waitForReadyRead(300000)) {
        }
        return process.readLine();
    }

private Q_SLOTS:
    void initTestCase();
    void interruptedDuringEachKind_data();
    void interruptedDuringEachKind();
    void outputFolderBreaksBetweenFiles_data();
    void outputFolderBreaksBetweenFiles();
    void sourceChangesWhileItConverts_data();
    void sourceChangesWhileItConverts();
    void splitKeepsThePagesItWrote();
};

void TestWriteFaults::initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY(QDir().mkpath(fixture({})));
    const auto noise = [this](const QString& name, int width, int height) {
        const QString grey = dir_.filePath("grey.v");
        return run("vips", {"gaussnoise", grey, QString::number(width), QString::number(height),
                            "--sigma", "60"}) &&
               run("vips",
                   {"bandjoin", grey + u' ' + grey + u' ' + grey, dir_.filePath("rgb.v")}) &&
               run("vips", {"copy", dir_.filePath("rgb.v"), fixture(name) + "[Q=95]"});
    };
    // Slow enough that a signal arrives while they are written.
    QVERIFY(noise("photo.jpg", 4000, 3000));
    QVERIFY(noise("p01.png", 1600, 1600));
    for (int i = 2; i <= 10; ++i)
        QVERIFY(QFile::copy(fixture("p01.png"),
                            fixture(QStringLiteral("p%1.png").arg(i, 2, 10, QChar(u'0')))));
    QVERIFY(writeFile(fixture("pages.pdf"), textPdf(800)));
    QVERIFY(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30",
                           "-t", "20", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                           "yuv420p", fixture("clip.mov")}));
    // A scanned document: large photos, placed small, which compression
    // shrinks.
    QVERIFY(noise("scan.jpg", 2400, 3300));
    QVERIFY(run("qpdf", {"--version"}));
    {
        QByteArray out;
        QStringList scans;
        for (int i = 1; i <= 6; ++i) {
            scans << fixture(QStringLiteral("scan%1.jpg").arg(i));
            QVERIFY(QFile::copy(fixture("scan.jpg"), scans.last()));
        }
        QVERIFY(run(cli_, QStringList{"--lang", "vi", "pdf", "merge"} + scans, &out));
        const QList<QStringList> merged = lines(out);
        QVERIFY(!merged.isEmpty() && merged.first().size() == 4);
        QVERIFY(QFile::rename(merged.first()[2], fixture("scans.pdf")));
    }
    // For the batches of three: each file takes long enough (a few tenths
    // of a second) that the test changes the output folder before the next
    // one is done.
    QVERIFY(noise("medium.jpg", 2400, 1800));
    QVERIFY(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30",
                           "-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                           "yuv420p", fixture("short.mov")}));
    QVERIFY(writeFile(fixture("medium.pdf"), textPdf(200)));

    if (::geteuid() == 0) {
        asNobody_ = true;
        QVERIFY(bin_.isValid());
        QVERIFY(::chmod(QFile::encodeName(bin_.path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(dir_.path()).constData(), 0755) == 0);
        // Laid out as installed, since the build and source trees may lie
        // where "nobody" cannot read.
        QVERIFY(QDir().mkpath(bin_.filePath("bin")));
        QVERIFY(QDir().mkpath(bin_.filePath("share/tovira/pdf")));
        const QString worker = QFileInfo(QStringLiteral(TOVIRA_WORKER_PATH)).fileName();
        QVERIFY(QFile::copy(cli_, bin_.filePath("bin/tovira-cli")));
        QVERIFY(QFile::copy(QStringLiteral(TOVIRA_WORKER_PATH), bin_.filePath("bin/" + worker)));
        QVERIFY(QFile::copy(QStringLiteral(TOVIRA_PDF_FILTER_PATH),
                            bin_.filePath("share/tovira/pdf/reduce-file-size.ini")));
        cli_ = bin_.filePath("bin/tovira-cli");
    }
}

// tovira-cli stopped by SIGTERM while each kind of conversion is writing its
// output: the file in work ends "Đã huỷ" with nothing left of it, or, when it
// was already past its last stop, is published whole.
void TestWriteFaults::interruptedDuringEachKind_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("fixtures");
    QStringList pages;
    for (int i = 1; i <= 10; ++i)
        pages << QStringLiteral("p%1.png").arg(i, 2, 10, QChar(u'0'));
    QTest::newRow("image to HEIC")
        << QStringList{"image", "--format", "heic"} << QStringList{"photo.jpg"};
    QTest::newRow("image to PNG") << QStringList{"image", "--format", "png"}
                                  << QStringList{"photo.jpg"};
    QTest::newRow("PDF merge") << QStringList{"pdf", "merge"} << pages;
    QTest::newRow("PDF split") << QStringList{"pdf", "split"} << QStringList{"pages.pdf"};
    QTest::newRow("PDF compress") << QStringList{"pdf", "compress"} << QStringList{"scans.pdf"};
    QTest::newRow("video") << QStringList{"video", "--quality", "720p"} << QStringList{"clip.mov"};
}

void TestWriteFaults::interruptedDuringEachKind() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, fixtures);
    QStringList sources;
    QString folder;
    QList<QByteArray> before;
    std::unique_ptr<QProcess> started;
    // A short write can pass unseen when the machine is busy and the watch
    // gets no processor for a while: a conversion that ended before it was
    // seen writing is run again on a fresh copy.
    bool seen = false;
    for (int attempt = 0; attempt < 3 && !seen; ++attempt) {
        sources.clear();
        before.clear();
        folder = caseFolder(fixtures, &sources);
        for (const QString& source : sources)
            before << digest(source);
        if (asNobody_)
            QVERIFY(::chown(QFile::encodeName(folder).constData(), nobody, nobody) == 0);

        WritingWatch watch(folder);
        started = std::make_unique<QProcess>();
        startCli(*started, args + sources);
        QVERIFY(started->waitForStarted());
        const auto pid = static_cast<pid_t>(started->processId());
        // A conversion seen only as it ended is not interrupted either.
        seen = watch.waitForWriting(pid, 300000) && !ended(pid);
        // At once: even closing the watch can take long enough for a short
        // write to end.
        if (seen)
            ::kill(pid, SIGTERM);
        else
            QVERIFY(started->waitForFinished(120000));
    }
    QVERIFY2(seen, "the conversion was never seen writing");
    QProcess& process = *started;
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 128 + SIGTERM);

    QStringList expected;
    for (const QString& source : sources)
        expected << QFileInfo(source).fileName();
    const QList<QStringList> reported = lines(process.readAllStandardOutput());
    QVERIFY(!reported.isEmpty());
    qInfo() << reported.last();
    for (const QStringList& line : reported) {
        QCOMPARE(line.size(), 4);
        if (line[0] == u"done") {
            QVERIFY2(isWhole(line[2]), qPrintable(line[2]));
            expected << QFileInfo(line[2]).fileName();
        } else {
            QCOMPARE(line[0], QStringLiteral("failed"));
            QCOMPARE(line[3], cancelled);
        }
    }
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(entries(folder), expected);
    for (qsizetype i = 0; i < sources.size(); ++i)
        QCOMPARE(digest(sources[i]), before[i]);
}

// Three files into one output folder; once the first is done, the folder is
// deleted or made read-only. The other two fail with a message and the batch
// runs to its end, with nothing left behind; only a split, which makes its
// folder with any missing folders above it, brings a deleted one back.
void TestWriteFaults::outputFolderBreaksBetweenFiles_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("fault");
    const QList<std::tuple<QString, QStringList, QString>> modes{
        {"image", {"image"}, "medium.jpg"},
        {"video", {"video", "--quality", "540p"}, "short.mov"},
        {"PDF compress", {"pdf", "compress"}, "scans.pdf"},
        {"PDF split", {"pdf", "split"}, "medium.pdf"},
    };
    for (const auto& [mode, args, fixture] : modes) {
        for (const char* fault : {"deleted", "read-only"})
            QTest::addRow("%s, %s", qPrintable(mode), fault) << args << fixture << fault;
    }
}

void TestWriteFaults::outputFolderBreaksBetweenFiles() {
    QFETCH(QStringList, args);
    QFETCH(QString, fixture);
    QFETCH(QString, fault);
    const bool deleted = fault == u"deleted";
    const bool comesBack = deleted && args.contains(u"split");
    QStringList sources;
    const QString folder = caseFolder({}, &sources);
    const QString ext = QFileInfo(fixture).suffix();
    for (const char* name : {"a", "b", "c"}) {
        sources << folder + u'/' + QLatin1String(name) + u'.' + ext;
        QVERIFY(QFile::copy(this->fixture(fixture), sources.last()));
    }
    const QString out = folder + "/out";
    QVERIFY(QDir().mkpath(out));
    if (asNobody_) {
        QVERIFY(::chown(QFile::encodeName(folder).constData(), nobody, nobody) == 0);
        QVERIFY(::chown(QFile::encodeName(out).constData(), nobody, nobody) == 0);
    }

    QProcess process;
    startCli(process, QStringList{"--output-dir", out} + args + sources);
    QVERIFY(process.waitForStarted());
    const QList<QStringList> first = lines(readLine(process));
    QCOMPARE(first.size(), 1);
    QCOMPARE(first[0].value(0), QStringLiteral("done"));
    QCOMPARE(first[0].value(1), sources[0]);
    QStringList outputs;
    const QString trash = folder + "/trash";
    if (deleted) {
        // In one step, as a file manager moves a folder to the trash.
        QVERIFY(QDir().rename(out, trash));
    } else {
        QVERIFY(::chmod(QFile::encodeName(out).constData(), 0555) == 0);
        outputs << QFileInfo(first[0].value(2)).fileName();
    }

    QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(300000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(!deleted || QDir(trash).removeRecursively());
    const QList<QStringList> rest = lines(process.readAllStandardOutput());
    QCOMPARE(rest.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QStringList& line = rest[i];
        qInfo() << line;
        QCOMPARE(line.value(1), sources[i + 1]);
        if (line.value(0) == u"done" && comesBack) {
            QVERIFY(isWhole(line.value(2)));
            outputs << QFileInfo(line.value(2)).fileName();
        } else {
            QCOMPARE(line.value(0), QStringLiteral("failed"));
            QVERIFY(!line.value(3).isEmpty());
        }
    }
    // The last file starts after the folder is gone.
    if (comesBack)
        QCOMPARE(rest[1].value(0), QStringLiteral("done"));
    // A split whose next file starts only after the folder is gone makes it
    // again, and then every file is done.
    const bool anyFailed = std::any_of(rest.cbegin(), rest.cend(), [](const QStringList& line) {
        return line.value(0) == u"failed";
    });
    QCOMPARE(process.exitCode(), anyFailed ? 1 : 0);
    QVERIFY(anyFailed || comesBack);
    outputs.sort();
    QStringList expected{"a." + ext, "b." + ext, "c." + ext};
    if (deleted && !comesBack) {
        QVERIFY(!QFileInfo::exists(out));
    } else if (deleted) {
        QCOMPARE(entries(out), outputs);
    } else {
        // A file that made its hidden temporary file just before the folder
        // turned read-only can no longer remove it: the folder forbids that
        // too. Such a file never gets a final name.
        QStringList visible;
        for (const QString& name : entries(out)) {
            if (name.startsWith(u'.'))
                QVERIFY2(name.contains(QLatin1String(".tovira-")), qPrintable(name));
            else
                visible << name;
        }
        QCOMPARE(visible, outputs);
    }
    if (QFileInfo::exists(out))
        expected << "out";
    QCOMPARE(entries(folder), expected);
}

// A video whose source is deleted, replaced by another file, or cut short in
// place while it converts. An open source reads on as it was when it was
// opened; a cut one ends early or fails. Either way, nothing half-written.
void TestWriteFaults::sourceChangesWhileItConverts_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("mustFinish");
    QTest::newRow("deleted") << "deleted" << true;
    QTest::newRow("replaced") << "replaced" << true;
    QTest::newRow("cut short in place") << "cut" << false;
}

void TestWriteFaults::sourceChangesWhileItConverts() {
    QFETCH(QString, change);
    QFETCH(bool, mustFinish);
    QStringList sources;
    const QString folder = caseFolder({"clip.mov"}, &sources);
    const QString source = sources[0];
    if (asNobody_)
        QVERIFY(::chown(QFile::encodeName(folder).constData(), nobody, nobody) == 0);
    const QByteArray other = "another file saved under the same name";

    WritingWatch watch(folder);
    QProcess process;
    startCli(process, {"video", "--quality", "540p", source});
    QVERIFY(process.waitForStarted());
    QVERIFY(watch.waitForWriting(pid_t(process.processId()), 300000));
    if (change == u"deleted") {
        QVERIFY(QFile::remove(source));
    } else if (change == u"replaced") {
        QVERIFY(writeFile(folder + "/new.tmp", other));
        QVERIFY(::rename(QFile::encodeName(folder + "/new.tmp").constData(),
                         QFile::encodeName(source).constData()) == 0);
    } else {
        QVERIFY(::truncate(QFile::encodeName(source).constData(), 4096) == 0);
    }
    QVERIFY(process.waitForFinished(300000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);

    const QList<QStringList> reported = lines(process.readAllStandardOutput());
    QCOMPARE(reported.size(), 1);
    QStringList expected{QFileInfo(source).fileName()};
    if (change == u"deleted")
        expected.clear();
    if (reported[0][0] == u"done") {
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(isWhole(reported[0][2]));
        expected << QFileInfo(reported[0][2]).fileName();
    } else {
        QVERIFY2(!mustFinish, qPrintable(reported[0].join(u' ')));
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(!reported[0].value(3).isEmpty());
    }
    qInfo() << change << reported[0];
    expected.sort();
    QCOMPARE(entries(folder), expected);
    if (change == u"replaced") {
        QFile replaced(source);
        QVERIFY(replaced.open(QIODevice::ReadOnly));
        QCOMPARE(replaced.readAll(), other);
    }
}

// A split whose pages' folder turns read-only once its first page is made:
// every later page fails, the pages already written are published whole in
// the pages' folder under its own name, and the row says how many pages
// failed and where the others are.
void TestWriteFaults::splitKeepsThePagesItWrote() {
    QStringList sources;
    const QString folder = caseFolder({"medium.pdf"}, &sources);
    const QString out = folder + "/out";
    QVERIFY(QDir().mkpath(out));
    if (asNobody_) {
        QVERIFY(::chown(QFile::encodeName(folder).constData(), nobody, nobody) == 0);
        QVERIFY(::chown(QFile::encodeName(out).constData(), nobody, nobody) == 0);
    }
    const int watch = inotify_init1(IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(out).constData(), IN_CREATE) >= 0);
    // The next name created in the watched folders, within 60 s.
    const auto nextCreated = [watch]() -> QByteArray {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0)
            return {};
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        const auto* event = reinterpret_cast<const inotify_event*>(buffer);
        return n > 0 && event->len > 0 ? QByteArray(event->name) : QByteArray();
    };

    QProcess process;
    startCli(process, {"--output-dir", out, "pdf", "split", sources[0]});
    QVERIFY(process.waitForStarted());
    const QByteArray hidden = nextCreated();
    QVERIFY2(hidden.startsWith('.'), hidden.constData());
    const QByteArray pages = QFile::encodeName(out) + '/' + hidden;
    QVERIFY(inotify_add_watch(watch, pages.constData(), IN_CREATE) >= 0);
    // The first page may have come before the watch did.
    if (QDir(QFile::decodeName(pages)).isEmpty())
        QVERIFY(!nextCreated().isEmpty());
    QVERIFY(::chmod(pages.constData(), 0555) == 0);

    QVERIFY(process.waitForFinished(300000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QList<QStringList> reported = lines(process.readAllStandardOutput());
    QCOMPARE(reported.size(), 1);
    qInfo() << reported[0];
    QCOMPARE(reported[0].value(0), QStringLiteral("failed"));
    const QStringList published = entries(out);
    QCOMPARE(published.size(), 1);
    const QString kept = out + u'/' + published[0];
    QVERIFY(!published[0].startsWith(u'.'));
    QVERIFY(isWhole(kept));
    const QStringList written = entries(kept);
    QVERIFY(written.size() < 200);
    // The first pages, in order, each with its one page.
    for (int i = 0; i < written.size(); ++i) {
        QCOMPARE(written[i], QStringLiteral("medium - trang %1.pdf").arg(i + 1, 3, 10, QChar(u'0')));
        QByteArray count;
        QVERIFY(run("qpdf", {"--show-npages", kept + u'/' + written[i]}, &count));
        QCOMPARE(count.trimmed(), QByteArray("1"));
    }
    QCOMPARE(reported[0].value(3),
             QStringLiteral("Không tách được %1 trang. Các trang còn lại nằm trong thư mục %2.")
                 .arg(200 - written.size())
                 .arg(published[0]));
    QVERIFY(::chmod(QFile::encodeName(kept).constData(), 0755) == 0);
}

QTEST_GUILESS_MAIN(TestWriteFaults)
#include "TestWriteFaults.moc"
