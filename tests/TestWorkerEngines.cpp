// The engine calls carried out in the converter process: a converter that
// crashes, hangs, burns its CPU time or exhausts its memory fails only its own
// file, leaves nothing partial and is replaced for the next one; a cancel
// stops it; its texts follow the user's language; and what it writes is what
// the engines write in the program itself. The converter runs with its test
// hooks switched on (TestHooks.h); fixtures come from the vips and ffmpeg
// commands.
#include "WorkerEngines.h"

#include "EngineJobs.h"

#include "support/OpenFiles.h"
#include "support/PngChunks.h"
#include "support/Programs.h"
#include "support/TestFiles.h"

#include "ConvertModel.h"
#include "Lang.h"
#include "OutputNaming.h"
#include "RealEngines.h"
#include "SafeOutput.h"
#include "SettingsStore.h"
#include "WorkerProtocol.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;

// The failure hooks exist only in test builds of the converter.
#ifdef TOVIRA_TEST_HOOKS
#define REQUIRE_TEST_HOOKS()
#else
// QSKIP returns from the function it is expanded in, so the macro has to stand directly in the
// body of a test slot; inside a helper or a lambda it would leave only that. With the hooks built
// in it expands to nothing and the tests run in full.
#define REQUIRE_TEST_HOOKS() QSKIP("the converter was built without its test hooks")
#endif

namespace {

using namespace PngChunks;
using namespace Programs;
using namespace TestFiles;

// These expected texts are in Vietnamese because initTestCase() chooses that language, and they
// are compared whole, so a change of wording in the program has to be repeated here. crashText
// also serves as the key for L() in textsInTheUsersLanguage().
const QString crashText =
    QStringLiteral("Tovira dừng xử lý file này vì nó làm chương trình bị lỗi.");
const QString memoryText = QStringLiteral("File này cần quá nhiều bộ nhớ để xử lý.");
const QString timeText = QStringLiteral("Tovira dừng xử lý file này vì nó chạy quá lâu.");
const QString startText = QStringLiteral("Không khởi động được bộ chuyển đổi của Tovira.");
const QString failedText = QStringLiteral("Không chuyển được file");

// The vips command picks the file format from the extension of `path`, so the caller decides it by
// the name alone. A false result means that the fixture is not usable, which is why the callers
// wrap the call in QVERIFY.
bool makeImage(const QString& path, int width = 96, int height = 64) {
    return run(QStringLiteral("vips"), {QStringLiteral("gaussnoise"), path, QString::number(width),
                                        QString::number(height)});
}

// A valid PNG header claiming `side` x `side` RGB pixels, with almost no data.
QByteArray pngClaiming(quint32 side) {
    // The loop writes `side` as four bytes, highest first, the byte order PNG uses. For 60000,
    // which is 0xEA60, it gives 00 00 EA 60.
    QByteArray header;
    for (int shift : {24, 16, 8, 0})
        header += char(side >> shift);
    // Doubling the four bytes gives the same number for width and height. The explicit length of 5
    // is needed because the literal contains zero bytes, and a plain C string would end at the
    // first of them.
    header = header + header + QByteArray("\x08\x02\x00\x00\x00", 5);
    // qCompress() puts a four-byte length in front of the zlib stream. PNG expects the bare
    // stream, so mid(4) cuts that length off.
    const QByteArray pixels = qCompress(QByteArray(1, '\0')).mid(4);
    return PngChunks::signature + pngChunk("IHDR", header) + pngChunk("IDAT", pixels) +
           pngChunk("IEND", {});
}

// A PDF whose page tree holds itself.
QByteArray loopingPdf() {
    // An object's number is its place in this list plus one, so the references inside the texts
    // depend on the order. Object 2 lists "2 0 R" among its own kids: a reader that follows the
    // kids without remembering where it has been never reaches the end.
    const QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                    "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
    QByteArray out = "%PDF-1.7\n";
    // The table covers four entries, the free entry 0 written here and the three objects added in
    // the loop. A fourth object would need new numbers both here and in /Size of the trailer.
    QByteArray xref = "xref\n0 4\n0000000000 65535 f \n";
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The offset has to be noted before the object is appended, since it must point at the
        // object's first byte. The header line is 9 bytes long, so object 1 gets 0000000009. The
        // zero padding keeps every entry at the fixed width the format demands.
        xref += QByteArray::number(out.size()).rightJustified(10, '0') + " 00000 n \n";
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // At this point `out` holds the header and the objects but not yet the table, so its size is
    // exactly the offset at which the table will begin.
    const QByteArray start = QByteArray::number(out.size());
    return out + xref + "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + start + "\n%%EOF\n";
}

// A one-page PDF whose drawing is stored uncompressed, so that compressing
// it always makes it smaller.
QByteArray plainPdf() {
    QByteArray drawing;
    for (int i = 0; i < 4000; ++i)
        drawing += "10 10 m 190 190 l S\n";
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(drawing.size()) + " >>\nstream\n" + drawing +
            "endstream"};
    QByteArray out = "%PDF-1.7\n";
    QByteArray xref = "xref\n0 5\n0000000000 65535 f \n";
    for (qsizetype i = 0; i < objects.size(); ++i) {
        xref += QByteArray::number(out.size()).rightJustified(10, '0') + " 00000 n \n";
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const QByteArray start = QByteArray::number(out.size());
    return out + xref + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + start + "\n%%EOF\n";
}

// The process ids of the converters an engine set started.
struct Starts {
    // Converters can be started from a thread other than the test's, as when a call runs under
    // QtConcurrent, so the list is filled and counted under this lock. Tests that read `pids`
    // directly do so after count() has shown that the entry is there.
    std::mutex mutex;
    QList<qint64> pids;
    qsizetype count() {
        std::lock_guard lock(mutex);
        return pids.size();
    }
};

// The text of a failed call, or "ok".
template <typename Call>
QString outcome(Call call) {
    // Handlers are tried from top to bottom, so the one for a cancel stands before the one for
    // errors in general. The prefix it adds lets a test tell a stop from a failure that happens to
    // carry the same words. Exceptions of other types are not turned into text and leave this
    // function.
    try {
        call();
        return QStringLiteral("ok");
    } catch (const ConvertCancelled& stopped) {
        // A stop keeps its own kind on its way back from the converter.
        return QStringLiteral("cancelled: ") + stopped.message();
    } catch (const ConvertError& error) {
        return error.message();
    }
}

// How many files in `dir` or beneath it (a split's pages' folder) hold
// some bytes.
qsizetype writtenEntries(const QString& dir) {
    qsizetype written = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        written += it.fileInfo().size() > 0 ? 1 : 0;
    }
    return written;
}

// Tells batchGoesOnWhenTheConverterFails() which limit to shorten for a row: the elapsed time, the
// processor time, or neither, in which case the limits of options() stay as they are.
enum class Bound { none, wallTime, cpuTime };

// The names among `wanted` that threads of process `pid` carry.
QStringList threadNames(qint64 pid, const QStringList& wanted) {
    QStringList found;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& entry : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + entry + QStringLiteral("/comm"));
        const QString name = comm.open(QIODevice::ReadOnly)
                                 ? QString::fromLatin1(comm.readAll().trimmed())
                                 : QString();
        if (wanted.contains(name))
            found << name;
    }
    return found;
}

// The processor time process `pid` has used, in clock ticks; 0 when it
// cannot be read.
qint64 processorTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

// The Landlock version the kernel offers the converter; 0 for none.
int landlockAbi() {
    constexpr long createRuleset = 444;  // the same on every architecture
    // Called without a ruleset and with flag 1, the system call creates nothing and returns the
    // highest version the kernel supports. A kernel without Landlock answers with a negative
    // value, which the next line turns into 0.
    const long version = ::syscall(createRuleset, nullptr, 0, 1U);
    return version > 0 ? int(version) : 0;
}

}  // namespace

// QTest stores the values of data columns as variants, so the enums used in addColumn() and QFETCH
// have to be known as meta types. The macro specialises a Qt template and therefore has to stand
// outside the namespace above.
Q_DECLARE_METATYPE(Bound)
Q_DECLARE_METATYPE(ImageFormat)
Q_DECLARE_METATYPE(Mode)

class TestWorkerEngines : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Shared, because the callback made by options() holds its own reference. init() puts a new
    // object here for every test row, and an engine set that is still alive from an earlier row
    // goes on counting into its old one instead of spoiling the new count.
    std::shared_ptr<Starts> starts_;

    // Fixtures and outputs are placed under this one folder, which init() empties, so tests can
    // use the same short names without meeting one another's files.
    QString path(const QString& name) const { return dir_.filePath(name); }

    // The starting point for every engine set that uses the converter. Each call returns a new
    // object, so a test can shorten limits or change the program in its own copy without affecting
    // others.
    WorkerOptions options() {
        WorkerOptions options;
        options.program = QStringLiteral(TOVIRA_WORKER_PATH);
        // The shared pointer itself is captured, not `this`: the callback then keeps the counter
        // alive by itself and does not follow starts_ when init() replaces it.
        options.started = [starts = starts_](qint64 pid) {
            std::lock_guard lock(starts->mutex);
            starts->pids << pid;
        };
        // The options carry the callback with them, so starts_->count() covers the converters of
        // every engine set made from options() within the same test row, not just those of the
        // last one.
        return options;
    }

    // completeBaseName() removes only the last extension, so "crash.test-hook.jpg" keeps its hook
    // part in the name of the output as well. With the default format "bomb.png" becomes
    // "bomb.jpg". The destination is chosen here, before the conversion, so two jobs with equal
    // names should not be prepared ahead of time for the same folder.
    ImageJob imageJob(const QString& source, const QString& folder,
                      ImageFormat format = ImageFormat::jpg) {
        ImageJob job;
        job.source = QUrl::fromLocalFile(source);
        job.destination = uniqueURL(QUrl::fromLocalFile(folder),
                                    QFileInfo(source).completeBaseName(), ext(format));
        job.options.format = format;
        return job;
    }

    // Runs `op` ("image", "merge", "compress", "split" or "video") on
    // `source`, with its output in `out`.
    void runOp(const Engines& engines, const QString& op, const QString& source, const QString& out,
               const CancelFlag& cancel) {
        if (op == QLatin1String("image"))
            engines.convertImage(imageJob(source, out), cancel);
        else if (op == QLatin1String("merge"))
            engines.mergePDF({url(source)}, url(out + "/Merged.pdf"), 0, cancel);
        else if (op == QLatin1String("compress"))
            engines.compressPDF(url(source), url(out + "/small.pdf"), 0, cancel);
        else if (op == QLatin1String("split"))
            engines.splitPDF(url(source), url(out), cancel);
        else
            engines.convertVideo(
                url(source), url(out + "/clip.mp4"), VideoQuality::p540, 0, [](double) {}, cancel);
    }
private Q_SLOTS:
    // Runs once before all tests. The in-memory store comes first, so that choosing a language and
    // building models work on it. The variable has to be set before the first converter starts,
    // because a child process receives the environment as it is at its start.
    void initTestCase() {
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
        qputenv("TOVIRA_WORKER_TEST_HOOKS", "1");
        QVERIFY(dir_.isValid());
        QVERIFY(QFileInfo(QStringLiteral(TOVIRA_WORKER_PATH)).isExecutable());
    }

    void init() {
        // removeRecursively() deletes the temporary folder itself too, not just what is in it. The
        // mkpath() that follows creates the folder again together with "out"; without it every
        // later write would fail.
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(path(QStringLiteral("out")));
        starts_ = std::make_shared<Starts>();
    }

    // Every argument of every engine call reaches the engines on the far
    // side of the converter's line protocol as it was given, and every
    // result comes back.
    void callsTravelWhole() {
        // No process is started here. `far` plays the engines and notes what it is given; `near`
        // is what a caller sees. A call on `near` becomes a job, goes through JSON and back, and
        // is then carried out on `far`, so an argument lost or altered on the way shows up as a
        // different line in `seen`.
        QStringList seen;
        const auto text = [](const QUrl& url) { return url.toLocalFile(); };
        Engines far;
        far.convertImage = [&](const ImageJob& job, const CancelFlag&) {
            // An absent maxPixel is written as "-", so it cannot be confused with a limit of 0.
            // The flag stripMetadata appears as 0 or 1.
            seen << QStringLiteral("image %1 %2 %3 %4 %5 %6 %7")
                        .arg(text(job.source), text(job.destination), rawValue(job.options.format))
                        .arg(job.options.quality)
                        .arg(job.options.maxPixel ? QString::number(*job.options.maxPixel)
                                                  : QStringLiteral("-"))
                        .arg(job.options.stripMetadata)
                        .arg(job.options.maxBytes);
            return QUrl::fromLocalFile("/out/image.png");
        };
        far.mergePDF = [&](const QList<QUrl>& inputs, const QUrl& to, qint64 maxBytes,
                           const CancelFlag&) {
            QStringList names;
            for (const QUrl& input : inputs)
                names << text(input);
            seen << QStringLiteral("merge %1 %2 %3").arg(names.join(u','), text(to)).arg(maxBytes);
            return QUrl::fromLocalFile("/out/merged.pdf");
        };
        far.splitPDF = [&](const QUrl& source, const QUrl& into, const CancelFlag&) {
            seen << QStringLiteral("split %1 %2").arg(text(source), text(into));
            return QUrl::fromLocalFile("/out/pages");
        };
        far.compressPDF = [&](const QUrl& source, const QUrl& to, qint64 maxBytes,
                              const CancelFlag&) -> std::optional<CompressedPDF> {
            seen << QStringLiteral("compress %1 %2 %3").arg(text(source), text(to)).arg(maxBytes);
            // One source name stands for the case without a result. It checks that "nothing to
            // gain" comes back as an empty optional and becomes neither an error nor an empty
            // path.
            if (source.fileName() == QLatin1String("light.pdf"))
                return std::nullopt;
            return CompressedPDF{QUrl::fromLocalFile("/out/small.pdf"), 4321, {"thin"}};
        };
        far.convertVideo = [&](const QUrl& source, const QUrl& to, VideoQuality quality,
                               qint64 maxBytes, const ProgressCallback& progress,
                               const CancelFlag&) {
            // A fraction that is neither 0 nor 1 shows that the number itself is passed back, and
            // not merely the fact that something was reported.
            progress(0.25);
            seen << QStringLiteral("video %1 %2 %3 %4")
                        .arg(text(source), text(to), rawValue(quality))
                        .arg(maxBytes);
            return Converted(QUrl::fromLocalFile("/out/clip.mp4"), {"no sound", "short"});
        };
        const Engines near =
            EngineJobs::asJobs([&far](const WorkerProtocol::Job& job, const CancelFlag& cancel,
                                      const ProgressCallback& progress) {
                // The job is received as const, so a copy is given the id and the language. These
                // two belong to the message and not to the engine call, which is why the calls
                // below never mention them.
                WorkerProtocol::Job sent = job;
                sent.id = 1;
                sent.lang = QStringLiteral("vi");
                // Both directions of the translation are used in one step. A field that toJson()
                // writes and jobFromJson() does not read, or the other way round, either makes the
                // job unreadable or reaches `far` with a wrong value.
                const std::optional<WorkerProtocol::Job> received =
                    WorkerProtocol::jobFromJson(WorkerProtocol::toJson(sent));
                if (!received)
                    throw ConvertError(QStringLiteral("not a job"));
                return EngineJobs::call(far, *received, cancel, progress);
            });

        CancelFlag cancel{false};
        ImageJob image;
        // The space in the name is deliberate test data: it has to arrive as it is, neither
        // escaped nor cut off, as the expected lines below show.
        image.source = QUrl::fromLocalFile("/in/a b.heic");
        image.destination = QUrl::fromLocalFile("/out/a b.png");
        image.options = {
            .format = ImageFormat::png, .quality = 0.55, .maxPixel = 1234, .stripMetadata = false};
        QCOMPARE(near.convertImage(image, cancel).output, QUrl::fromLocalFile("/out/image.png"));
        // The second call turns the options round: no pixel limit, another format, metadata
        // stripped and a byte limit set. Between the two calls each of these options is seen in
        // two states, so a value that was fixed somewhere on the way would be noticed.
        image.options.maxPixel.reset();
        image.options.format = ImageFormat::heic;
        image.options.stripMetadata = true;
        image.options.maxBytes = 500'000;
        near.convertImage(image, cancel);
        QCOMPARE(near.mergePDF({QUrl::fromLocalFile("/in/1.pdf"), QUrl::fromLocalFile("/in/2.jpg")},
                               QUrl::fromLocalFile("/out/m.pdf"), 5'000'000, cancel)
                     .output,
                 QUrl::fromLocalFile("/out/merged.pdf"));
        QCOMPARE(
            near.splitPDF(QUrl::fromLocalFile("/in/r.pdf"), QUrl::fromLocalFile("/out"), cancel)
                .output,
            QUrl::fromLocalFile("/out/pages"));
        const std::optional<CompressedPDF> small =
            near.compressPDF(QUrl::fromLocalFile("/in/big.pdf"), QUrl::fromLocalFile("/out/s.pdf"),
                             2'000'000, cancel);
        // Has to be checked before the optional is dereferenced in the lines that follow; QVERIFY
        // leaves the test when there is no value.
        QVERIFY(small);
        QCOMPARE(small->output, QUrl::fromLocalFile("/out/small.pdf"));
        QCOMPARE(small->size, 4321);
        QCOMPARE(small->warnings, QStringList{"thin"});
        QVERIFY(!near.compressPDF(QUrl::fromLocalFile("/in/light.pdf"),
                                  QUrl::fromLocalFile("/out/l.pdf"), 0, cancel));
        // The list is filled from inside convertVideo(), so it is complete once the call has
        // returned and can be compared without waiting.
        QList<double> reports;
        const Converted video = near.convertVideo(
            QUrl::fromLocalFile("/in/c.mov"), QUrl::fromLocalFile("/out/c.mp4"), VideoQuality::p720,
            25'000'000, [&reports](double p) { reports << p; }, cancel);
        QCOMPARE(video.output, QUrl::fromLocalFile("/out/clip.mp4"));
        QCOMPARE(video.warnings, (QStringList{"no sound", "short"}));
        QCOMPARE(reports, QList<double>{0.25});

        // The list is compared as a whole, which also proves the order of the calls and that none
        // of them was carried out twice or left out.
        QCOMPARE(seen,
                 (QStringList{
                     "image /in/a b.heic /out/a b.png PNG 0.55 1234 0 0",
                     "image /in/a b.heic /out/a b.png HEIC 0.55 - 1 500000",
                     "merge /in/1.pdf,/in/2.jpg /out/m.pdf 5000000",
                     "split /in/r.pdf /out",
                     "compress /in/big.pdf /out/s.pdf 2000000",
                     "compress /in/light.pdf /out/l.pdf 0",
                     "video /in/c.mov /out/c.mp4 " + rawValue(VideoQuality::p720) + " 25000000",
                 }));
    }

    // A batch of three images where the converter fails on the middle one.
    void batchGoesOnWhenTheConverterFails_data() {
        QTest::addColumn<QString>("hook");
        QTest::addColumn<Bound>("bound");
        QTest::addColumn<QString>("text");
        // How many converters the batch takes: a converter that died is
        // replaced for the last file.
        QTest::addColumn<int>("starts");
        QTest::newRow("crash") << "crash" << Bound::none << crashText << 2;
        QTest::newRow("hang") << "hang" << Bound::wallTime << timeText << 2;
        QTest::newRow("cpu loop") << "spin" << Bound::cpuTime << timeText << 2;
        // Code that took over a decoder and tries to get out of the converter.
        QTest::newRow("opens a network socket") << "network" << Bound::none << crashText << 2;
        QTest::newRow("starts a program") << "program" << Bound::none << crashText << 2;
        QTest::newRow("reads a file not its own") << "files" << Bound::none << crashText << 2;
#ifndef TOVIRA_SANITIZED_BUILD
        // Sanitizer builds have no address-space limit, so a hog would only
        // fill the machine.
        QTest::newRow("memory, C++") << "hog" << Bound::none << memoryText << 2;
        QTest::newRow("memory, GLib") << "hog-glib" << Bound::none << memoryText << 2;
#endif
    }
    void batchGoesOnWhenTheConverterFails() {
        REQUIRE_TEST_HOOKS();
        QFETCH(QString, hook);
        QFETCH(Bound, bound);
        QFETCH(QString, text);
        QFETCH(int, starts);
        if (hook == QLatin1String("files")) {
            if (landlockAbi() == 0)
                QSKIP("the kernel has no Landlock: jobs can read every file of the user");
            // A file of the user's beside the source, not given to the job.
            QVERIFY(writeFile(path("secret.txt"), "only mine\n"));
        }
        const QString out = path(QStringLiteral("out"));
        const QString middle = hook + QStringLiteral(".test-hook.jpg");
        // The list is kept in name order.
        for (const QString& name : {QStringLiteral("a.jpg"), middle, QStringLiteral("z.jpg")})
            QVERIFY(makeImage(path(name)));

        WorkerOptions options = this->options();
        if (bound == Bound::wallTime) {
            options.timeBase = 2s;
            options.timePerMiB = 0s;
        }
        if (bound == Bound::cpuTime) {
            options.cpuBase = 1;
            options.cpuPerMiB = 0;
        }
        // Pending files with names, so that one left behind would show.
        setNamedStorageForTesting(true);
        const auto nameless = qScopeGuard([] { setNamedStorageForTesting(false); });
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(workerEngines(options));
        model.setOutputFolderPath(out);
        model.add({QUrl::fromLocalFile(path("a.jpg")), QUrl::fromLocalFile(path(middle)),
                   QUrl::fromLocalFile(path("z.jpg"))});
        QTRY_VERIFY(!model.loading());
        QCOMPARE(model.items().size(), 3);

        QSignalSpy finished(&model, &ConvertModel::batchFinished);
        model.start();
        QVERIFY(finished.wait(120000));

        const QList<FileItem> items = model.items();
        QCOMPARE(items[0].status.kind(), FileItem::Status::Case::done);
        QCOMPARE(items[1].status.text(), text);
        QCOMPARE(items[1].status.kind(), FileItem::Status::Case::failed);
        QVERIFY(!items[1].output);
        QCOMPARE(items[2].status.kind(), FileItem::Status::Case::done);
        // Nothing of the failed file, not even a hidden temporary file.
        QCOMPARE(entries(out), (QStringList{"a.jpg", "z.jpg"}));
        QCOMPARE(starts_->count(), starts);
    }

    // Code left behind in the converter by a file that took it over stays
    // confined while the next file converts in the same converter: the
    // hook linger leaves a thread that, once the next job is under way,
    // tries to list, read, change and make files in that job's source and
    // destination folders, to open its source by name and to make files in
    // the system's temporary folder and the home folder, and names itself
    // by what it got.
    void lingeringCodeCannotReachTheNextJob() {
        REQUIRE_TEST_HOOKS();
        if (landlockAbi() == 0)
            QSKIP("the kernel has no Landlock: jobs can reach every file of the user");
        const QString next = path(QStringLiteral("next"));
        const QString nextOut = path(QStringLiteral("next-out"));
        QVERIFY(QDir().mkpath(next) && QDir().mkpath(nextOut));
        QVERIFY(writeFile(next + "/keep.txt", "source side\n"));
        QVERIFY(writeFile(nextOut + "/keep.txt", "destination side\n"));
        QVERIFY(makeImage(path("linger.test-hook.jpg")));
        QVERIFY(makeImage(next + "/slow.test-hook.jpg"));
        QVERIFY(makeImage(next + "/after.jpg"));
        const Engines engines = workerEngines(options());
        CancelFlag cancel{false};
        QCOMPARE(outcome([&] {
                     engines.convertImage(imageJob(path("linger.test-hook.jpg"), path("out")),
                                          cancel);
                 }),
                 QStringLiteral("ok"));

        CancelFlag held{false};
        const auto release = qScopeGuard([&held] { held = true; });
        QFuture<QString> underWay = QtConcurrent::run([&] {
            return outcome([&] {
                engines.convertImage(imageJob(next + "/slow.test-hook.jpg", nextOut), held);
            });
        });
        QStringList verdicts;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(verdicts = threadNames(starts_->pids.first(), {"tovira-refused", "tovira-escaped"}))
                 .isEmpty(),
            30000);
        QCOMPARE(verdicts, QStringList{"tovira-refused"});
        held = true;
        underWay.waitForFinished();
        QCOMPARE(underWay.result(), QStringLiteral("cancelled: Đã huỷ"));

        QCOMPARE(
            outcome([&] { engines.convertImage(imageJob(next + "/after.jpg", nextOut), cancel); }),
            QStringLiteral("ok"));
        QCOMPARE(starts_->count(), 1);
        QCOMPARE(readFile(next + "/keep.txt"), QByteArray("source side\n"));
        QCOMPARE(readFile(nextOut + "/keep.txt"), QByteArray("destination side\n"));
        QCOMPARE(entries(next), (QStringList{"after.jpg", "keep.txt", "slow.test-hook.jpg"}));
        QCOMPARE(entries(nextOut), (QStringList{"after.jpg", "keep.txt"}));
    }

    // A converter whose system call filter the kernel refused runs no job:
    // each fails with the general text and leaves nothing, and the
    // converter, sound itself, answers them all.
    void refusedFilterRunsNoJob() {
        REQUIRE_TEST_HOOKS();
        qputenv("TOVIRA_WORKER_TEST_NO_FILTER", "1");
        const auto filtered = qScopeGuard([] { qunsetenv("TOVIRA_WORKER_TEST_NO_FILTER"); });
        const QString out = path(QStringLiteral("out"));
        for (const char* name : {"a.jpg", "b.jpg"})
            QVERIFY(makeImage(path(name)));
        const Engines engines = workerEngines(options());
        CancelFlag cancel{false};
        for (const char* name : {"a.jpg", "b.jpg"}) {
            QCOMPARE(outcome([&] { engines.convertImage(imageJob(path(name), out), cancel); }),
                     failedText);
        }
        QCOMPARE(entries(out), QStringList());
        QCOMPARE(starts_->count(), 1);
    }

    // Jobs run in the converter the program started, one after another,
    // with no process made for each: the hook pid answers with the process
    // it runs in.
    void jobsRunInTheConverterItself() {
        REQUIRE_TEST_HOOKS();
        const QString out = path(QStringLiteral("out"));
        QVERIFY(makeImage(path("pid.test-hook.jpg")));
        QVERIFY(makeImage(path("between.jpg")));
        const Engines engines = workerEngines(options());
        CancelFlag cancel{false};
        const auto pidOfJob = [&] {
            return outcome(
                [&] { engines.convertImage(imageJob(path("pid.test-hook.jpg"), out), cancel); });
        };
        const QString first = pidOfJob();
        QCOMPARE(outcome([&] { engines.convertImage(imageJob(path("between.jpg"), out), cancel); }),
                 QStringLiteral("ok"));
        const QString second = pidOfJob();
        QCOMPARE(starts_->count(), 1);
        const QString converter = QStringLiteral("pid %1").arg(starts_->pids.first());
        QCOMPARE(first, converter);
        QCOMPARE(second, converter);
        QCOMPARE(entries(out), QStringList{"between.jpg"});
    }

    // The converter may not open its sources by name: every engine reads
    // them through the descriptors the program handed over. The hook
    // source-name checks that opening the source by its name is refused,
    // then lets the job convert.
    void sourcesAreReadThroughDescriptors() {
        REQUIRE_TEST_HOOKS();
        if (landlockAbi() == 0)
            QSKIP("the kernel has no Landlock: jobs can open every file of the user");
        const QString out = path(QStringLiteral("out"));
        const Engines engines = workerEngines(options());
        CancelFlag cancel{false};

        const QString photo = path(QStringLiteral("source-name.test-hook.jpg"));
        QVERIFY(makeImage(photo, 300, 200));
        QCOMPARE(outcome([&] { engines.convertImage(imageJob(photo, out), cancel); }),
                 QStringLiteral("ok"));
        QByteArray width;
        QVERIFY(run(QStringLiteral("vipsheader"),
                    {"-f", "width", out + QStringLiteral("/source-name.test-hook.jpg")}, &width));
        QCOMPARE(width.trimmed(), QByteArray("300"));

        // A merge reads a PDF with qpdf and embeds a JPEG's own bytes.
        const QString other = path(QStringLiteral("other.jpg"));
        QVERIFY(makeImage(other, 200, 100));
        const QString pdf = path(QStringLiteral("source-name.test-hook.pdf"));
        QVERIFY(QFile::copy(engines
                                .mergePDF({QUrl::fromLocalFile(other)},
                                          QUrl::fromLocalFile(out + "/one.pdf"), 0, cancel)
                                .output.toLocalFile(),
                            pdf));
        QString merged;
        QCOMPARE(outcome([&] {
                     merged = engines
                                  .mergePDF({QUrl::fromLocalFile(pdf), QUrl::fromLocalFile(other)},
                                            QUrl::fromLocalFile(out + "/both.pdf"), 0, cancel)
                                  .output.toLocalFile();
                 }),
                 QStringLiteral("ok"));
        QByteArray pages;
        QVERIFY(run(QStringLiteral("qpdf"), {"--show-npages", merged}, &pages));
        QCOMPARE(pages.trimmed(), QByteArray("2"));

        const QString clip = path(QStringLiteral("source-name.test-hook.mp4"));
        QVERIFY(run(QStringLiteral("ffmpeg"),
                    {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1", "-f",
                     "lavfi", "-i", "sine=d=1", "-c:v", "libx264", "-preset", "ultrafast",
                     "-pix_fmt", "yuv420p", "-shortest", clip}));
        QCOMPARE(outcome([&] {
                     engines.convertVideo(
                         QUrl::fromLocalFile(clip), QUrl::fromLocalFile(out + "/clip.mp4"),
                         VideoQuality::p540, 0, [](double) {}, cancel);
                 }),
                 QStringLiteral("ok"));
        QVERIFY(QFileInfo(out + "/clip.mp4").size() > 0);
    }

    // A job whose engine writes only through the output file the program
    // made for it has no right in the destination folder nor in its
    // source's: code that took over a decoder in a converter that has
    // served a file already can neither list them nor read, change, remove
    // or make a file there, nor make a file in the system's temporary
    // folder or the home folder, nor reopen its own output for more rights,
    // nor (a split) have the program make a page outside its pages' folder.
    // The hook destination checks all of that, then lets the job convert;
    // the file it writes is the only change to the folder, and the next
    // file converts in the same converter.
    void destinationIsOutOfReach_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("output");
        QTest::newRow("image") << "image"
                               << "destination.test-hook.jpg";
        QTest::newRow("PDF merge") << "merge"
                                   << "both.pdf";
        QTest::newRow("PDF compress") << "compress"
                                      << "small.pdf";
        QTest::newRow("video") << "video"
                               << "clip.mp4";
        QTest::newRow("video within a size limit") << "limited video"
                                                   << "clip.mp4";
        QTest::newRow("PDF split") << "split"
                                   << "destination.test-hook - các trang";
    }
    void destinationIsOutOfReach() {
        REQUIRE_TEST_HOOKS();
        if (landlockAbi() == 0)
            QSKIP("the kernel has no Landlock: jobs can reach every file of the user");
        QFETCH(QString, op);
        QFETCH(QString, output);
        const QString out = path(QStringLiteral("out"));
        QVERIFY(writeFile(out + "/keep.txt", "only mine\n"));
        QVERIFY(writeFile(path("keep.txt"), "mine too\n"));
        QVERIFY(makeImage(path("picture.jpg"), 300, 200));
        const QString photo = path("destination.test-hook.jpg");
        const QString pdf = path("destination.test-hook.pdf");
        QVERIFY(QFile::copy(path("picture.jpg"), photo));
        QVERIFY(writeFile(pdf, plainPdf()));
        const QString movie = path("destination.test-hook.mp4");
        if (op.endsWith(QLatin1String("video"))) {
            // Noisy enough that the limit takes a second pass.
            QVERIFY(run(QStringLiteral("ffmpeg"),
                        {"-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc2=s=320x240:r=25:d=2,noise=alls=20:allf=t", "-f", "lavfi", "-i",
                         "sine=d=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                         "yuv420p", "-shortest", movie}));
        }
        const Engines engines = workerEngines(options());
        CancelFlag cancel{false};
        QCOMPARE(outcome([&] {
                     engines.convertImage(imageJob(path("picture.jpg"), out, ImageFormat::png),
                                          cancel);
                 }),
                 QStringLiteral("ok"));

        QString written;
        QCOMPARE(
            outcome([&] {
                if (op == QLatin1String("image")) {
                    written =
                        engines.convertImage(imageJob(photo, out), cancel).output.toLocalFile();
                } else if (op == QLatin1String("merge")) {
                    written = engines
                                  .mergePDF({url(pdf), url(path("picture.jpg"))},
                                            url(out + "/both.pdf"), 0, cancel)
                                  .output.toLocalFile();
                } else if (op == QLatin1String("split")) {
                    written = engines.splitPDF(url(pdf), url(out), cancel).output.toLocalFile();
                } else if (op.endsWith(QLatin1String("video"))) {
                    const qint64 limit = op == QLatin1String("video") ? 0 : 60000;
                    written = engines
                                  .convertVideo(
                                      url(movie), url(out + "/clip.mp4"), VideoQuality::p540, limit,
                                      [](double) {}, cancel)
                                  .output.toLocalFile();
                } else {
                    const auto compressed =
                        engines.compressPDF(url(pdf), url(out + "/small.pdf"), 0, cancel);
                    if (compressed)
                        written = compressed->output.toLocalFile();
                }
            }),
            QStringLiteral("ok"));
        QCOMPARE(written, out + u'/' + output);
        QByteArray property;
        if (op == QLatin1String("image")) {
            QVERIFY(run(QStringLiteral("vipsheader"), {"-f", "width", written}, &property));
            QCOMPARE(property.trimmed(), QByteArray("300"));
        } else if (op == QLatin1String("split")) {
            QCOMPARE(entries(written), QStringList{"destination.test-hook - trang 1.pdf"});
            QVERIFY(run(QStringLiteral("qpdf"),
                        {"--show-npages", written + "/destination.test-hook - trang 1.pdf"},
                        &property));
            QCOMPARE(property.trimmed(), QByteArray("1"));
        } else if (op.endsWith(QLatin1String("video"))) {
            QVERIFY(run(QStringLiteral("ffprobe"),
                        {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=height",
                         "-of", "csv=p=0", written},
                        &property));
            QCOMPARE(property.trimmed(), QByteArray("240"));
            if (op != QLatin1String("video"))
                QVERIFY(QFileInfo(written).size() <= 60000);
        } else {
            QVERIFY(run(QStringLiteral("qpdf"), {"--show-npages", written}, &property));
            QCOMPARE(property.trimmed(), op == QLatin1String("merge") ? "2" : "1");
        }
        QCOMPARE(readFile(out + "/keep.txt"), QByteArray("only mine\n"));
        QCOMPARE(readFile(path("keep.txt")), QByteArray("mine too\n"));
        QStringList expected{output, "keep.txt", "picture.png"};
        expected.sort();
        QCOMPARE(entries(out), expected);

        QCOMPARE(outcome([&] { engines.convertImage(imageJob(path("picture.jpg"), out), cancel); }),
                 QStringLiteral("ok"));
        QVERIFY(entries(out).contains(QStringLiteral("picture.jpg")));
        QCOMPARE(starts_->count(), 1);
    }

    void cancelLeavesNothing_data() {
        QTest::addColumn<QString>("hook");
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("starts");
        // The engine stops by itself and the converter serves the next file.
        QTest::newRow("engine stops") << "slow"
                                      << "image" << 1;
        // The engine ignores the cancel: its converter is ended.
        QTest::newRow("engine carries on") << "hang"
                                           << "image" << 2;
        // Each kind of output file the program makes goes too.
        QTest::newRow("PDF merge stops") << "slow"
                                         << "merge" << 1;
        QTest::newRow("PDF compress carries on") << "hang"
                                                 << "compress" << 2;
        QTest::newRow("video stops") << "slow"
                                     << "video" << 1;
        QTest::newRow("PDF split carries on") << "hang"
                                              << "split" << 2;
    }
    void cancelLeavesNothing() {
        REQUIRE_TEST_HOOKS();
        QFETCH(QString, hook);
        QFETCH(QString, op);
        QFETCH(int, starts);
        const QString out = path(QStringLiteral("out"));
        // The hook acts before the engine reads anything: what the source
        // holds does not matter.
        const QString source = path(hook + QStringLiteral(".test-hook.jpg"));
        QVERIFY(makeImage(source));
        QVERIFY(makeImage(path("next.jpg")));
        WorkerOptions options = this->options();
        options.cancelGrace = 1s;
        const Engines engines = workerEngines(options);

        // The program's pending file gets a name, so that its removal shows.
        setNamedStorageForTesting(true);
        const auto nameless = qScopeGuard([] { setNamedStorageForTesting(false); });
        CancelFlag cancel{false};
        const auto call = [&] { runOp(engines, op, source, out, cancel); };
        QFuture<QString> result = QtConcurrent::run([&] { return outcome(call); });
        // The hook's partial bytes in the pending file show that the engine
        // is at work.
        QTRY_VERIFY_WITH_TIMEOUT(writtenEntries(out) > 0, 60000);
        cancel.store(true);
        result.waitForFinished();
        QCOMPARE(result.result(), QStringLiteral("cancelled: Đã huỷ"));
        QCOMPARE(entries(out), QStringList());

        CancelFlag keep{false};
        QCOMPARE(outcome([&] { engines.convertImage(imageJob(path("next.jpg"), out), keep); }),
                 QStringLiteral("ok"));
        QCOMPARE(entries(out), QStringList{"next.jpg"});
        QCOMPARE(starts_->count(), starts);
    }

    // A converter that crashes in the middle of any job leaves nothing of
    // the output file the program made for it.
    void crashLeavesNothing_data() {
        QTest::addColumn<QString>("op");
        QTest::newRow("image") << "image";
        QTest::newRow("PDF merge") << "merge";
        QTest::newRow("PDF compress") << "compress";
        QTest::newRow("video") << "video";
        QTest::newRow("PDF split") << "split";
    }
    void crashLeavesNothing() {
        REQUIRE_TEST_HOOKS();
        QFETCH(QString, op);
        const QString out = path(QStringLiteral("out"));
        const QString source = path(QStringLiteral("crash.test-hook.jpg"));
        QVERIFY(makeImage(source));
        setNamedStorageForTesting(true);
        const auto nameless = qScopeGuard([] { setNamedStorageForTesting(false); });
        const Engines engines = workerEngines(options());
        CancelFlag cancel{false};
        QString text = outcome([&] { runOp(engines, op, source, out, cancel); });
        QCOMPARE(text, crashText);
        QCOMPARE(entries(out), QStringList());
    }

    // The program checks what the converter wrote before publishing it: a
    // converter that says it is done but wrote nothing fails the file with
    // the engine's own text for an output it cannot write, and leaves
    // nothing behind.
    void emptyOutputIsNotPublished_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("text");
        QTest::newRow("image") << "image"
                               << "Không ghi được file";
        QTest::newRow("PDF merge") << "merge"
                                   << "Không ghi được PDF";
        QTest::newRow("video") << "video"
                               << "Không ghi được file";
    }
    void emptyOutputIsNotPublished() {
        REQUIRE_TEST_HOOKS();
        QFETCH(QString, op);
        QFETCH(QString, text);
        const QString out = path(QStringLiteral("out"));
        const QString source = path(QStringLiteral("unwritten.test-hook.jpg"));
        QVERIFY(makeImage(source));
        setNamedStorageForTesting(true);
        const auto nameless = qScopeGuard([] { setNamedStorageForTesting(false); });
        const Engines engines = workerEngines(options());
        CancelFlag cancel{false};
        QCOMPARE(outcome([&] { runOp(engines, op, source, out, cancel); }), text);
        QCOMPARE(entries(out), QStringList());
        QCOMPARE(starts_->count(), 1);
    }

    // A video's processor time is bounded per advance, not in all: one
    // that spends many times its allowance, advancing all the while, is
    // not ended by the program's watch.
    void videoAllowanceRenewsAsItAdvances() {
        const QString out = path(QStringLiteral("out"));
        const QString clip = path(QStringLiteral("clip.mp4"));
        QVERIFY(run(QStringLiteral("ffmpeg"),
                    {"-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=s=1280x720:r=30:d=6,noise=alls=30:allf=t", "-c:v", "libx264",
                     "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip}));
        WorkerOptions options = this->options();
        // Progress comes every 0.3 s; the allowance outlasts that on every
        // processor of the machine.
        options.cpuBase = 8;
        options.cpuPerMiB = 0;
        const Engines engines = workerEngines(options);
        CancelFlag cancel{false};
        QCOMPARE(outcome([&] {
                     engines.convertVideo(
                         QUrl::fromLocalFile(clip), QUrl::fromLocalFile(out + "/small.mp4"),
                         VideoQuality::high, 0, [](double) {}, cancel);
                 }),
                 QStringLiteral("ok"));
        QCOMPARE(starts_->count(), 1);
        // Only a video that went past its first allowance shows the renewal.
        const qint64 ticks = processorTicks(starts_->pids.first());
        QVERIFY2(ticks > 2 * options.cpuBase * ::sysconf(_SC_CLK_TCK),
                 qPrintable(QString::number(ticks)));
    }

    // A real export, cancelled once it has made progress, stops in the
    // engine: the same converter then serves the next call.
    void cancelStopsARealVideo() {
        const QString out = path(QStringLiteral("out"));
        const QString clip = path(QStringLiteral("clip.mp4"));
        // The clip is a minute of 720p, so that the export is still far from its end when the
        // first progress arrives and the cancel really meets a running engine.
        QVERIFY(run(QStringLiteral("ffmpeg"),
                    {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=60",
                     "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip}));
        WorkerOptions options = this->options();
        // The grace time is made very long on purpose. Had the converter been ended for being slow
        // to stop, the next call would need a second one; the count of 1 at the end shows that the
        // engine stopped by itself.
        options.cancelGrace = 120s;
        const Engines engines = workerEngines(options);

        CancelFlag cancel{false};
        // The flag is raised from inside the progress report, so no second thread is needed. A
        // fraction of 0 does not count, since it says nothing about work having been done.
        const ProgressCallback progress = [&cancel](double fraction) {
            if (fraction > 0)
                cancel.store(true);
        };
        const QUrl to = QUrl::fromLocalFile(out + QStringLiteral("/clip.mp4"));
        QCOMPARE(outcome([&] {
                     engines.convertVideo(QUrl::fromLocalFile(clip), to, VideoQuality::high, 0,
                                          progress, cancel);
                 }),
                 QStringLiteral("cancelled: Đã huỷ"));
        QCOMPARE(entries(out), QStringList());

        QVERIFY(makeImage(path("next.jpg")));
        CancelFlag keep{false};
        QCOMPARE(outcome([&] { engines.convertImage(imageJob(path("next.jpg"), out), keep); }),
                 QStringLiteral("ok"));
        QCOMPARE(starts_->count(), 1);
    }

    // Quitting the window during a batch (what the program does on
    // aboutToQuit): the file in work stops and leaves nothing, and no later
    // file starts.
    void quittingDuringABatch_data() {
        QTest::addColumn<Mode>("mode");
        QTest::newRow("image to HEIC") << Mode::image;
        QTest::newRow("video") << Mode::video;
    }
    void quittingDuringABatch() {
        QFETCH(Mode, mode);
        const QString out = path(QStringLiteral("out"));
        QStringList sources;
        if (mode == Mode::image) {
            sources = QStringList{path("a.jpg"), path("b.jpg")};
            // The first image is large, so that writing it as HEIC takes long enough to be
            // interrupted. The second one must never be started, so its size does not matter.
            QVERIFY(makeImage(sources[0], 4000, 3000));
            QVERIFY(makeImage(sources[1]));
        } else {
            sources = QStringList{path("a.mp4"), path("b.mp4")};
            for (const QString& clip : sources) {
                QVERIFY(
                    run(QStringLiteral("ffmpeg"),
                        {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=20",
                         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip}));
            }
        }
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(workerEngines(options()));
        model.setOutputFolderPath(out);
        model.setImageFormat(ImageFormat::heic);
        model.setVideoQuality(VideoQuality::high);
        model.add({QUrl::fromLocalFile(sources[0]), QUrl::fromLocalFile(sources[1])});
        QTRY_VERIFY(!model.loading());
        QCOMPARE(model.mode(), mode);
        QCOMPARE(model.items().size(), 2);

        // start() returns while the batch is still running; the wait that follows keeps processing
        // events. The count is tested first in its condition, because pids.first() on an empty
        // list is not allowed.
        model.start();
        // The first file is being written: the converter has its output open.
        QTRY_VERIFY_WITH_TIMEOUT(
            starts_->count() == 1 && OpenFiles::writingIn(pid_t(starts_->pids.first()), out),
            120000);
        // The folder is checked right after this call, with no waiting in between, so
        // stopForQuit() must not return before the converter has stopped and its partial output is
        // gone. At quitting there is no event loop left that could finish the job.
        model.stopForQuit();
        QCOMPARE(entries(out), QStringList());
        // The second file keeps the state "waiting": it has been neither tried nor marked as
        // failed. Together with the count of 1 this shows that the batch did not move on.
        QCOMPARE(model.items()[1].status.kind(), FileItem::Status::Case::waiting);
        QCOMPARE(starts_->count(), 1);
    }

    void textsInTheUsersLanguage() {
        REQUIRE_TEST_HOOKS();
        Lang::shared().setChoice(AppLanguage::en);
        // A failing QCOMPARE returns from the test at once, so the language is restored by a
        // guard. Otherwise every later test would compare Vietnamese texts with English ones.
        const auto restore = qScopeGuard([] { Lang::shared().setChoice(AppLanguage::vi); });
        // Texts are looked up by their Vietnamese wording. Checking that an entry exists makes
        // sure the comparison below is made with a real translation.
        const std::optional<QString> unreadable = Lang::shared().tableEntry("Không đọc được ảnh");
        QVERIFY(unreadable);
        QVERIFY(writeFile(path("notes.jpg"), "not an image"));
        QVERIFY(makeImage(path("crash.test-hook.jpg")));
        const Engines engines = workerEngines(options());
        CancelFlag cancel{false};

        // A text the engine makes in the converter...
        const ImageJob notImage = imageJob(path("notes.jpg"), path("out"));
        QCOMPARE(outcome([&] { engines.convertImage(notImage, cancel); }), *unreadable);
        // ...and the program's own text for a converter that crashed.
        const ImageJob crash = imageJob(path("crash.test-hook.jpg"), path("out"));
        QCOMPARE(outcome([&] { engines.convertImage(crash, cancel); }), L(crashText));
    }

    void imagesAsInTheProgram_data() {
        QTest::addColumn<ImageFormat>("format");
        QTest::newRow("jpg") << ImageFormat::jpg;
        QTest::newRow("png") << ImageFormat::png;
        QTest::newRow("heic") << ImageFormat::heic;
    }
    void imagesAsInTheProgram() {
        QFETCH(ImageFormat, format);
        const QString source = path(QStringLiteral("photo.png"));
        QVERIFY(makeImage(source, 640, 480));
        QDir().mkpath(path("in-process"));
        QDir().mkpath(path("worker"));
        CancelFlag cancel{false};

        // One job is used for both runs, with only the destination exchanged before the second.
        // Size limit and quality are set explicitly, so the comparison covers options that had to
        // travel to the converter.
        ImageJob job = imageJob(source, path("in-process"), format);
        job.options.maxPixel = 500;
        job.options.quality = 0.7;
        const QUrl here = realEngines().convertImage(job, cancel).output;
        job.destination = uniqueURL(QUrl::fromLocalFile(path("worker")), "photo", ext(format));
        const QUrl there = workerEngines(options()).convertImage(job, cancel).output;

        QCOMPARE(there, job.destination);
        // Checked before the comparison, because two files that could not be read would both come
        // back empty and would count as equal.
        QVERIFY(!readFile(there.toLocalFile()).isEmpty());
        QCOMPARE(readFile(there.toLocalFile()), readFile(here.toLocalFile()));
    }

    void pdfAndVideoAsInTheProgram() {
        QVERIFY(makeImage(path("page.jpg"), 300, 200));
        QVERIFY(
            run(QStringLiteral("ffmpeg"),
                {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=10:d=2", "-c:v",
                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path("clip.mov")}));
        const Engines inProcess = realEngines();
        const Engines worker = workerEngines(options());
        CancelFlag cancel{false};
        QStringList results;
        // The same steps run first in the program and then in the converter, each in a folder of
        // its own, "a" and "b". The output names can then be equal in both runs, and the folder
        // stays out of the summary.
        for (const Engines* engines : {&inProcess, &worker}) {
            const QString name = engines == &inProcess ? QStringLiteral("a") : QStringLiteral("b");
            const QUrl folder = QUrl::fromLocalFile(path(name));
            QDir().mkpath(folder.toLocalFile());
            const QUrl merged = engines
                                    ->mergePDF({QUrl::fromLocalFile(path("page.jpg")),
                                                QUrl::fromLocalFile(path("page.jpg"))},
                                               uniqueURL(folder, "merged", "pdf"), 0, cancel)
                                    .output;
            // The split works on the file merged just before, which holds the same picture twice.
            // Each run therefore reads its own output again, and the list of page files becomes
            // part of the summary.
            const QUrl pages = engines->splitPDF(merged, folder, cancel).output;
            const std::optional<CompressedPDF> compressed =
                engines->compressPDF(merged, uniqueURL(folder, "small", "pdf"), 0, cancel);
            QList<double> reports;
            const QUrl video =
                engines
                    ->convertVideo(
                        QUrl::fromLocalFile(path("clip.mov")), uniqueURL(folder, "clip", "mp4"),
                        VideoQuality::p540, 0, [&reports](double p) { reports << p; }, cancel)
                    .output;
            // last() needs a list that is not empty, so this comes first. The final report has to
            // be exactly 1.0, in the program and through the converter alike.
            QVERIFY(!reports.isEmpty());
            QCOMPARE(reports.last(), 1.0);

            // The summary holds names and sizes without folders, so both runs must give the same
            // string. It compares the length of the merged PDF and of the video, not their bytes,
            // unlike the image test above.
            QString result = merged.fileName() + u' ' + pages.fileName() + u' ' +
                             entries(pages.toLocalFile()).join(u',') + u' ' + video.fileName() +
                             u' ' + QString::number(readFile(merged.toLocalFile()).size()) + u' ' +
                             QString::number(readFile(video.toLocalFile()).size());
            // A run that found nothing to compress adds nothing here. If just one of the two runs
            // did so, the strings would differ and the test would fail.
            if (compressed) {
                result +=
                    u' ' + compressed->output.fileName() + u' ' + QString::number(compressed->size);
            }
            results << result;
        }
        QCOMPARE(results[1], results[0]);
    }

    // An engine's warnings come back from the converter with its answer, in
    // the job's language, and stay with the row's result.
    void warningsComeBack() {
        QVERIFY(makeImage(path("page.jpg"), 300, 200));
        CancelFlag cancel{false};
        // The ordinary PDF is made by the engines in the program itself, so the converter below is
        // used for nothing but the merges under test.
        const QUrl plain = realEngines()
                               .mergePDF({QUrl::fromLocalFile(path("page.jpg"))},
                                         QUrl::fromLocalFile(path("plain.pdf")), 0, cancel)
                               .output;
        // Opens without a password; a merge cannot keep its owner password.
        const QString locked = path("Owned.pdf");
        QVERIFY(run("qpdf", {"--encrypt", "", "owner", "256", "--modify=none", "--",
                             plain.toLocalFile(), locked}));

        Lang::shared().setChoice(AppLanguage::en);
        const auto restore = qScopeGuard([] { Lang::shared().setChoice(AppLanguage::vi); });
        const Engines engines = workerEngines(options());
        const Converted merged = engines.mergePDF(
            {QUrl::fromLocalFile(locked)}, QUrl::fromLocalFile(path("out/Merged.pdf")), 0, cancel);
        QCOMPARE(merged.output, QUrl::fromLocalFile(path("out/Merged.pdf")));
        QCOMPARE(merged.warnings,
                 QStringList{"The merged file does not keep the owner password and permissions "
                             "of Owned.pdf"});
        // The engine set is the same as for the English call, yet the warning below must come in
        // Vietnamese. So the language has to be sent with each job and may not be fixed when the
        // engines are made.
        Lang::shared().setChoice(AppLanguage::vi);

        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(engines);
        model.setMode(Mode::pdf);
        model.setPdfAction(PDFAction::merge);
        model.add({QUrl::fromLocalFile(locked), plain});
        QTRY_VERIFY(!model.loading());
        QSignalSpy finished(&model, &ConvertModel::batchFinished);
        model.start();
        QVERIFY(finished.wait(120000));
        // Two files go into one merge, and both rows must show the warning, including the row of
        // the file that has no owner password itself.
        for (const FileItem& item : model.items()) {
            QCOMPARE(item.status.kind(), FileItem::Status::Case::done);
            QCOMPARE(item.status.warnings(),
                     QStringList{"Bản gộp không giữ mật khẩu chủ và quyền hạn của Owned.pdf"});
        }
        // A warning is not a failure: the batch must end without the message that announces files
        // that could not be converted.
        QCOMPARE(model.message(), std::nullopt);
    }

    // A PDF removed after it was listed fails, in the program and in the
    // converter alike; it is never "light already".
    void vanishedSource_data() {
        QTest::addColumn<bool>("inConverter");
        QTest::addColumn<QString>("text");
        // The engine itself cannot tell a file that is gone from one it
        // cannot read; the program, which opens the sources for the
        // converter, can.
        QTest::newRow("in the program") << false << "Không mở được PDF";
        QTest::newRow("in the converter") << true << "Không tìm thấy file Report.pdf";
    }
    void vanishedSource() {
        QFETCH(bool, inConverter);
        QFETCH(QString, text);
        QVERIFY(makeImage(path("page.jpg"), 300, 200));
        const Engines engines = inConverter ? workerEngines(options()) : realEngines();
        CancelFlag cancel{false};
        // The PDF is made from a picture by the engines under test. Its name matters, because the
        // text expected from the converter names Report.pdf.
        const QUrl pdf = engines
                             .mergePDF({QUrl::fromLocalFile(path("page.jpg"))},
                                       QUrl::fromLocalFile(path("Report.pdf")), 0, cancel)
                             .output;
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(engines);
        model.setPdfAction(PDFAction::compress);
        model.add({pdf});
        QTRY_VERIFY(!model.loading());
        QCOMPARE(model.items().size(), 1);
        // The file is removed only after loading has ended and the row exists. Removed earlier, it
        // would test how files are listed and not how a batch deals with a source that is gone.
        QVERIFY(QFile::remove(pdf.toLocalFile()));

        QSignalSpy finished(&model, &ConvertModel::batchFinished);
        model.start();
        QVERIFY(finished.wait(120000));
        const FileItem item = model.items().first();
        QCOMPARE(item.status, FileItem::Status::failed(text));
        QVERIFY(!item.output);
        QCOMPARE(model.message(),
                 QStringLiteral("Có 1 file không chuyển được. Rê chuột vào dòng báo lỗi để xem "
                                "lý do."));
        // No output folder was set in this model, so the folder of the source is examined: nothing
        // new may have appeared there beside the fixture picture and the prepared "out".
        QCOMPARE(entries(dir_.path()), (QStringList{"out", "page.jpg"}));
    }

    // The photo formats that libvips reads only through ImageMagick, or not
    // at all, each with the size the user expects; a format outside the
    // converter's policy, or a raw name on another file, is unreadable.
    void photoFormats_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("result");
        QTest::newRow("BMP") << "photo.bmp"
                             << "120x80";
        QTest::newRow("ICO, its largest icon") << "icon.ico"
                                               << "64x64";
        QTest::newRow("PSD composite") << "layers.psd"
                                       << "120x80";
        QTest::newRow("MPO, first picture") << "stereo.mpo"
                                            << "120x80";
        QTest::newRow("PCX named .bmp, outside the policy") << "drawing.bmp"
                                                            << "Không đọc được ảnh";
        QTest::newRow("text named .nef") << "notes.nef"
                                         << "Không đọc được ảnh";
    }
    void photoFormats() {
        QFETCH(QString, name);
        QFETCH(QString, result);
        const QString magick = QStringLiteral("convert-im6.q16");
        // Skips every row, including the two that need no ImageMagick for their fixture, because
        // the check stands before the choice of the file.
        if (QStandardPaths::findExecutable(magick).isEmpty())
            QSKIP("ImageMagick's convert makes these fixtures");
        const QString photo = path(QStringLiteral("base.png"));
        QVERIFY(makeImage(photo, 120, 80));
        const QString source = path(name);
        if (name == "photo.bmp" || name == "layers.psd") {
            QVERIFY(run(magick, {photo, source}));
        } else if (name == "icon.ico") {
            // The icon file receives three sizes with the largest one in the middle. The expected
            // 64x64 therefore cannot come from simply taking the first or the last picture listed
            // here.
            QVERIFY(run(magick, {photo, "-define", "icon:auto-resize=16,64,32", source}));
        } else if (name == "stereo.mpo") {
            // The saver is named explicitly, so the file holds JPEG data whatever its extension
            // says. That gives an .mpo file with a single picture in it.
            QVERIFY(run(QStringLiteral("vips"), {"jpegsave", photo, source}));
        } else if (name == "drawing.bmp") {
            // ImageMagick reads PCX, and Debian's own policy allows it.
            QVERIFY(run(magick, {photo, "pcx:" + source}));
        } else {
            QVERIFY(writeFile(source, "just some words\n"));
        }
        const QString out = path(QStringLiteral("formats-out"));
        QDir().mkpath(out);
        const Engines engines = workerEngines(options());
        CancelFlag cancel{false};
        QString got;
        // outcome() is not used here because the path of the output is needed. `got` ends up
        // holding either the measured size, such as "120x80", or the text of the error, so one
        // column can describe both kinds of row.
        try {
            const QUrl written =
                engines.convertImage(imageJob(source, out, ImageFormat::png), cancel).output;
            QByteArray width;
            QByteArray height;
            QVERIFY(run("vipsheader", {"-f", "width", written.toLocalFile()}, &width));
            QVERIFY(run("vipsheader", {"-f", "height", written.toLocalFile()}, &height));
            // vipsheader ends its answer with a line break, which has to be removed before the two
            // numbers are put together.
            got = QString::fromLatin1(width.trimmed() + 'x' + height.trimmed());
        } catch (const ConvertError& error) {
            got = error.message();
        }
        QCOMPARE(got, result);
        QDir(out).removeRecursively();
    }

    // Files that ask for too much are refused or bounded, and none of them
    // takes the converter down.
    void hostileFiles() {
        // The header claims 60000 x 60000, which is 3.6 billion pixels, while the file has next to
        // no data. The refusal has to come from the claimed size and not from running out of
        // memory.
        QVERIFY(writeFile(path("huge.png"), pngClaiming(60000)));
        // This one is genuine: 240 million pixels of one colour, packed into less than a megabyte.
        // It is large but must still be converted, which separates it from the refused file above.
        QVERIFY(run(QStringLiteral("vips"), {"black", path("bomb.png"), "20000", "12000"}));
        QVERIFY(QFileInfo(path("bomb.png")).size() < 1'000'000);
        QVERIFY(writeFile(path("loop.pdf"), loopingPdf()));
        const QString out = path(QStringLiteral("out"));
        const Engines engines = workerEngines(options());
        CancelFlag cancel{false};

        const QString huge =
            outcome([&] { engines.convertImage(imageJob(path("huge.png"), out), cancel); });
        // Only the beginning is compared, so the rest of the message can change without touching
        // this test.
        QVERIFY2(huge.startsWith(u"Ảnh quá lớn"), qPrintable(huge));

        // Called without outcome(), so an error here is thrown and fails the test instead of being
        // turned into text.
        const QUrl bomb = engines.convertImage(imageJob(path("bomb.png"), out), cancel).output;
        QByteArray size;
        QVERIFY(run(QStringLiteral("vipsheader"), {"-f", "width", bomb.toLocalFile()}, &size));
        QCOMPARE(size.trimmed(), QByteArray("20000"));

        const QString loop = outcome([&] {
            engines.splitPDF(QUrl::fromLocalFile(path("loop.pdf")), QUrl::fromLocalFile(out),
                             cancel);
        });
        // Which error text appears is left open. What counts is that the call comes back at all
        // and reports a failure.
        QVERIFY(loop != QLatin1String("ok"));
        QCOMPARE(entries(out), QStringList{"bomb.jpg"});
        // All three files were handled by the same process: had one of them brought it down or
        // made it hang, a second start would have been counted.
        QCOMPARE(starts_->count(), 1);
    }

    // A converter whose memory is past the threshold after a file is ended,
    // and the next file gets a fresh one; every file is converted.
    void bloatedConverterIsReplaced() {
        const QString out = path(QStringLiteral("out"));
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            QVERIFY(makeImage(path(name)));
        WorkerOptions options = this->options();
        // Every process uses more than one byte, so the threshold is passed after each file and
        // three files take three converters. The same engine set stays in use throughout, so
        // replacing the process has to happen inside it.
        options.restartAboveBytes = 1;
        const Engines engines = workerEngines(options);
        CancelFlag cancel{false};
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            engines.convertImage(imageJob(path(name), out, ImageFormat::png), cancel);
        QCOMPARE(entries(out), (QStringList{"a.png", "b.png", "c.png"}));
        QCOMPARE(starts_->count(), 3);
    }

    // A SIGKILL the program did not send comes from the kernel when memory
    // runs out.
    void killedFromOutside() {
        REQUIRE_TEST_HOOKS();
        QVERIFY(makeImage(path("hang.test-hook.jpg")));
        // The program's pending file gets a name, so that its removal shows.
        setNamedStorageForTesting(true);
        const auto nameless = qScopeGuard([] { setNamedStorageForTesting(false); });
        const Engines engines = workerEngines(options());
        CancelFlag cancel{false};
        const ImageJob job = imageJob(path("hang.test-hook.jpg"), path("out"));
        QFuture<QString> result =
            QtConcurrent::run([&] { return outcome([&] { engines.convertImage(job, cancel); }); });
        QTRY_VERIFY_WITH_TIMEOUT(writtenEntries(path("out")) > 0, 60000);
        QCOMPARE(starts_->count(), 1);
        QCOMPARE(::kill(pid_t(starts_->pids.first()), SIGKILL), 0);
        result.waitForFinished();
        QCOMPARE(result.result(), memoryText);
        QCOMPARE(entries(path("out")), QStringList());
    }

    // The program opens each source for the converter: one it cannot open
    // (here a folder under a file's name) fails with the engine's own text,
    // one that is not there at all with the not-found text naming it, and
    // no converter is started for either.
    void unopenableSource_data() {
        // `op` selects the engine call. `there` says whether a folder stands under the source's
        // name or nothing at all, and the two cases must be told apart in the text.
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("there");
        QTest::addColumn<QString>("text");
        QTest::newRow("image") << "image" << true << "Không đọc được ảnh";
        QTest::newRow("merge") << "merge" << true << "Không mở được gone.pdf";
        QTest::newRow("merge, an image") << "merge image" << true << "Không đọc được ảnh gone.jpg";
        QTest::newRow("split") << "split" << true << "Không mở được PDF";
        QTest::newRow("compress") << "compress" << true << "Không mở được PDF";
        QTest::newRow("video") << "video" << true << "Không xử lý được video này";
        QTest::newRow("image, not there") << "image" << false << "Không tìm thấy file gone.jpg";
        QTest::newRow("merge, not there") << "merge" << false << "Không tìm thấy file gone.pdf";
        QTest::newRow("split, not there") << "split" << false << "Không tìm thấy file gone.pdf";
        QTest::newRow("video, not there") << "video" << false << "Không tìm thấy file gone.mp4";
    }
    void unopenableSource() {
        QFETCH(bool, there);
        for (const char* name : {"gone.jpg", "gone.pdf", "gone.mp4"}) {
            // Each name is cleared first, so a row never depends on what stood there before. A
            // folder exists but cannot be opened as a file to convert, which gives a source that
            // is present and still unusable, even for a user with full rights.
            QDir(path(name)).removeRecursively();
            if (there)
                QVERIFY(QDir().mkpath(path(name)));
        }
        QFETCH(QString, op);
        QFETCH(QString, text);
        QVERIFY(makeImage(path("page.jpg")));
        const Engines engines = workerEngines(options());
        const QUrl out = QUrl::fromLocalFile(path("out"));
        const QUrl gone = QUrl::fromLocalFile(path("gone.pdf"));
        CancelFlag cancel{false};
        const QString got = outcome([&] {
            if (op == "image")
                engines.convertImage(imageJob(path("gone.jpg"), path("out")), cancel);
            // The first input of the merge is a good picture, so the text can be right only if it
            // names the second one, which is the one that fails.
            if (op == "merge")
                engines.mergePDF({QUrl::fromLocalFile(path("page.jpg")), gone},
                                 uniqueURL(out, "merged", "pdf"), 0, cancel);
            if (op == "merge image")
                engines.mergePDF(
                    {QUrl::fromLocalFile(path("page.jpg")), QUrl::fromLocalFile(path("gone.jpg"))},
                    uniqueURL(out, "merged", "pdf"), 0, cancel);
            // The names in the data rows have to match these comparisons exactly. With an unknown
            // name no branch is taken, and the result is "ok" instead of the expected text.
            if (op == "split")
                engines.splitPDF(gone, out, cancel);
            if (op == "compress")
                engines.compressPDF(gone, uniqueURL(out, "small", "pdf"), 0, cancel);
            if (op == "video")
                engines.convertVideo(QUrl::fromLocalFile(path("gone.mp4")),
                                     uniqueURL(out, "clip", "mp4"), VideoQuality::p540, 0, {},
                                     cancel);
        });
        QCOMPARE(got, text);
        QCOMPARE(entries(path("out")), QStringList());
        // The sources have to be opened before a converter is started: a count of 0 shows that a
        // useless file does not cost a process.
        QCOMPARE(starts_->count(), 0);
    }

    // A merge passes a descriptor per source, more than one message can
    // carry: they arrive in order, with the line they came with, and the
    // lines around them keep theirs.
    void descriptorsTravelWithTheirLine() {
        int sockets[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
        WorkerProtocol::LineChannel program(sockets[0]);
        WorkerProtocol::LineChannel converter(sockets[1]);
        // The guards act in reverse order of their creation, and also when a check fails half-way.
        // The sockets are closed here by the test that made them.
        const auto closeBoth = qScopeGuard([&] {
            ::close(sockets[0]);
            ::close(sockets[1]);
        });
        QVERIFY(writeFile(path("a"), "a"));
        QVERIFY(writeFile(path("b"), "b"));
        std::vector<int> sent;
        // Linux carries at most 253 descriptors in one message, so 600 have to be split over at
        // least three. The files alternate, "a" for even and "b" for odd places, so a swap of
        // neighbours or a lost descriptor shows up in the contents.
        for (int i = 0; i < 600; ++i) {
            const int fd = ::open(QFile::encodeName(path(i % 2 ? "b" : "a")), O_RDONLY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            sent.push_back(fd);
        }
        const auto closeSent = qScopeGuard([&] {
            for (const int fd : sent)
                ::close(fd);
        });
        QStringList names;
        for (int i = 0; i < 600; ++i)
            names << QString::number(i);
        // The lines are written one after another before anything is read. sent[0] goes out twice,
        // here and again with the long line, so writing must leave the sender's descriptors open.
        QVERIFY(program.write({{"first", 1}}, {sent[0]}));
        QVERIFY(program.write({{"names", QJsonArray::fromStringList(names)}}, sent));
        QVERIFY(program.write({{"cancel", 1}}));

        // Reads one line, checks that it is the expected one by its key, and returns the first
        // byte of each file whose descriptor came with it. The descriptors received are new ones
        // and belong to the caller, so they are closed here.
        const auto readBack = [&](qsizetype count, const QString& key) -> std::vector<char> {
            QJsonObject message;
            if (converter.read(5000, &message) != WorkerProtocol::LineChannel::Read::line ||
                !message.contains(key)) {
                return {};
            }
            std::vector<char> bytes;
            for (const int fd : converter.takeDescriptors(count)) {
                char byte = 0;
                // A descriptor passed over a socket shares its file position with the original.
                // sent[0] arrives twice, so an ordinary read() would find the one-byte file
                // already at its end the second time. pread() reads from position 0 and leaves the
                // shared position alone.
                if (::pread(fd, &byte, 1, 0) != 1)
                    byte = '?';
                bytes.push_back(byte);
                ::close(fd);
            }
            return bytes;
        };
        QCOMPARE(readBack(1, "first"), std::vector<char>{'a'});
        // Asks for the exact number sent, so that what belongs to this line is taken and nothing
        // is left over for the next.
        const std::vector<char> many = readBack(600, "names");
        QCOMPARE(many.size(), size_t(600));
        for (size_t i = 0; i < many.size(); ++i)
            QCOMPARE(many[i], i % 2 ? 'b' : 'a');
        // One descriptor is asked for although the line was sent with none. A descriptor left over
        // from the long line would turn up here.
        QCOMPARE(readBack(1, "cancel"), std::vector<char>{});
    }

    void unusableConverter_data() {
        // Two ways to fail at the start: a program that does not exist, and one that starts but
        // ends at once without ever speaking the protocol. The user gets the same text for both.
        QTest::addColumn<QString>("program");
        QTest::newRow("missing") << path("no-such-worker");
        QTest::newRow("not a converter") << "/bin/true";
    }
    void unusableConverter() {
        QFETCH(QString, program);
        QVERIFY(makeImage(path("a.jpg")));
        WorkerOptions options = this->options();
        options.program = program;
        CancelFlag cancel{false};
        const ImageJob job = imageJob(path("a.jpg"), path("out"));
        QCOMPARE(outcome([&] { workerEngines(options).convertImage(job, cancel); }), startText);
    }
};

// Creates a core application without a display, whose events the model tests rely on. The
// generated file has to be included after the class, because Q_OBJECT is used in a source file and
// not in a header.
QTEST_GUILESS_MAIN(TestWorkerEngines)
#include "TestWorkerEngines.moc"
