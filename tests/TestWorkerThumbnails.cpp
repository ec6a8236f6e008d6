// Thumbnails made in the converter process: a photo, a PDF and a video come
// back as the pictures the thumbnail maker makes in the program itself; a
// damaged file or a converter that crashes fails only its own thumbnail;
// the job writes nothing beside its source; a cancel stops a job under way;
// and the converter and its jobs run at the lowest CPU priority, where
// conversions keep theirs. The converter runs with its test hooks switched
// on (TestHooks.h).
#include "WorkerEngines.h"

#include "support/MediaTools.h"
#include "support/PDFObjects.h"
#include "support/Programs.h"
#include "support/TestFiles.h"

#include "ImageConverter.h"
#include "Lang.h"
#include "SettingsStore.h"
#include "ThumbnailMaker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <atomic>
#include <future>
#include <optional>

namespace {

using namespace TestFiles;

const QString crashText =
    QStringLiteral("Tovira dừng xử lý file này vì nó làm chương trình bị lỗi.");

// The text of a failed call, or "ok".
template <typename Call>
QString outcome(Call call) {
    try {
        call();
        return QStringLiteral("ok");
    } catch (const ConvertError& error) {
        return error.message();
    }
}

// Field `number` of /proc/PID/stat, counted from 1 as proc(5) counts them;
// empty once the process is gone.
QByteArray statField(qint64 pid, int number) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The command name, field 2, may hold spaces and parentheses.
    return line.mid(line.lastIndexOf(')') + 2).split(' ').value(number - 3);
}

// Whether the process runs at the lowest CPU priority the converter asks
// for: the idle class, or nice 19 where the kernel refused the class.
bool atLowestPriority(qint64 pid) {
    return statField(pid, 41).toInt() == SCHED_IDLE || statField(pid, 19).toInt() == 19;
}

// The process's oom_score_adj: how readily the kernel ends it when memory
// runs out. -2000 when it cannot be read.
int outOfMemoryScore(qint64 pid) {
    QFile score(QStringLiteral("/proc/%1/oom_score_adj").arg(pid));
    bool read = false;
    const int value = score.open(QIODevice::ReadOnly) ? score.readAll().trimmed().toInt(&read) : 0;
    return read ? value : -2000;
}

// The threads of process `pid` named `name`.
QList<qint64> threadsNamed(qint64 pid, const QByteArray& name) {
    QList<qint64> named;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& entry : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + entry + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            named << entry.toLongLong();
    }
    return named;
}

// A page of 200 x 400 points, red above and blue below.
QByteArray redOverBluePdf() {
    using PdfObjects::stream;
    return PdfObjects::file({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 400] /Contents 4 0 R >>",
        stream("", "1 0 0 rg 0 200 200 200 re f 0 0 1 rg 0 0 200 200 re f"),
    });
}

}  // namespace

class TestWorkerThumbnails : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::atomic<int> starts_{0};
    std::atomic<qint64> converter_{0};  // the last converter started

    QString path(const QString& name) const { return dir_.filePath(name); }

    // A converter that is ended `cancelGrace` after a cancel it did not
    // follow (as in the program, unless given).
    MakeThumbnail maker(std::optional<std::chrono::milliseconds> cancelGrace = std::nullopt) {
        WorkerOptions options = thumbnailWorkerOptions();
        options.program = QStringLiteral(TOVIRA_WORKER_PATH);
        if (cancelGrace)
            options.cancelGrace = *cancelGrace;
        options.started = [this](qint64 pid) {
            converter_ = pid;
            ++starts_;
        };
        return workerThumbnails(options);
    }

    // A thumbnail of a file that the "slow" hook holds until it is
    // cancelled, made on a thread of its own; returns once its job is under
    // way in the converter, with the id of the converter's thread that runs
    // it (0 when none came).
    qint64 startHeldJob(const MakeThumbnail& make, const CancelFlag& cancel,
                        std::future<QString>& outcomeOfJob) {
        const QString held = path(QStringLiteral("slow.test-hook.png"));
        if (!writeFile(held, QByteArray("x")))
            return 0;
        outcomeOfJob = std::async(std::launch::async, [make, held, &cancel] {
            try {
                const QByteArray png = make(held, 128, cancel);
                return QStringLiteral("made %1 bytes").arg(png.size());
            } catch (const ConvertCancelled&) {
                return QStringLiteral("cancelled");
            } catch (const ConvertError& error) {
                return error.message();
            }
        });
        QList<qint64> running;
        const bool underWay = QTest::qWaitFor(
            [&] {
                running = converter_ ? threadsNamed(converter_, "tovira-held") : QList<qint64>{};
                return !running.isEmpty();
            },
            20000);
        return underWay ? running.first() : 0;
    }

private Q_SLOTS:
    void initTestCase() {
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
        qputenv("TOVIRA_WORKER_TEST_HOOKS", "1");
        QVERIFY(dir_.isValid());
        QVERIFY(QFileInfo(QStringLiteral(TOVIRA_WORKER_PATH)).isExecutable());
        QVERIFY(ImageConverter::initialize());

        QVERIFY(Programs::run(QStringLiteral("vips"),
                              {"gaussnoise", path(QStringLiteral("photo.jpg")), "300", "200"}));
        QVERIFY(writeFile(path(QStringLiteral("pages.pdf")), redOverBluePdf()));
        QVERIFY(MediaTools::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=10:d=2", "-c:v",
                                    "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                   path(QStringLiteral("clip.mov"))));
    }

    void init() {
        starts_ = 0;
        converter_ = 0;
    }

    // The converter's PNG is the picture the maker makes in the program, in
    // the size the square allows.
    void madeAsInTheProgram_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("photo") << "photo.jpg" << int(FileKind::image) << 128 << QSize(128, 85);
        QTest::newRow("PDF page") << "pages.pdf" << int(FileKind::pdf) << 256 << QSize(128, 256);
        QTest::newRow("video") << "clip.mov" << int(FileKind::video) << 128 << QSize(128, 96);
    }
    void madeAsInTheProgram() {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(int, pixels);
        QFETCH(QSize, expected);
        const QStringList before = entries(dir_.path());
        CancelFlag cancel{false};
        const QImage there = QImage::fromData(maker()(path(name), pixels, cancel), "PNG");
        const QImage here = QImage::fromData(
            ThumbnailMaker::makePng(url(path(name)), FileKind(kind), pixels), "PNG");
        QCOMPARE(there.size(), expected);
        QCOMPARE(there.convertToFormat(QImage::Format_RGB32),
                 here.convertToFormat(QImage::Format_RGB32));
        // Given no folder, the job left nothing beside its source.
        QCOMPARE(entries(dir_.path()), before);
    }

    // A damaged file fails its thumbnail with the engine's text, and the
    // same converter goes on to the next.
    void failuresStayWithTheirFile() {
        const QByteArray clip = readFile(path(QStringLiteral("clip.mov")));
        QVERIFY(writeFile(path(QStringLiteral("cut.mov")), clip.left(clip.size() / 4)));
        QVERIFY(writeFile(path(QStringLiteral("torn.pdf")), redOverBluePdf().left(90)));
        QVERIFY(writeFile(path(QStringLiteral("noise.jpg")), QByteArray(5000, '\x3c')));
        const MakeThumbnail make = maker();
        CancelFlag cancel{false};
        const auto made = [&](const char* name) {
            return outcome([&] { make(path(QLatin1String(name)), 128, cancel); });
        };

        QCOMPARE(made("cut.mov"), QStringLiteral("Không xử lý được video này"));
        QCOMPARE(made("torn.pdf"), QStringLiteral("Không mở được PDF"));
        QCOMPARE(made("noise.jpg"), QStringLiteral("Không đọc được ảnh"));
        QCOMPARE(made("photo.jpg"), QStringLiteral("ok"));
        QCOMPARE(starts_.load(), 1);
    }

    // One that crashes the converter fails only its own, and a fresh
    // converter makes the next.
    void crashFailsOnlyItsOwn() {
#ifndef TOVIRA_TEST_HOOKS
        QSKIP("the converter was built without its test hooks (TOVIRA_TEST_HOOKS)");
#else
        QVERIFY(writeFile(path(QStringLiteral("crash.test-hook.png")), QByteArray("x")));
        const MakeThumbnail make = maker();
        CancelFlag cancel{false};
        const auto made = [&](const char* name) {
            return outcome([&] { make(path(QLatin1String(name)), 128, cancel); });
        };
        QCOMPARE(made("photo.jpg"), QStringLiteral("ok"));
        QCOMPARE(made("crash.test-hook.png"), crashText);
        QCOMPARE(made("clip.mov"), QStringLiteral("ok"));
        QCOMPARE(starts_.load(), 2);
#endif
    }

    // A cancel set before the call starts nothing; one that comes while the
    // job is under way stops the job itself, not by the end of its converter
    // (given a grace that a busy machine cannot use up), and the same
    // converter makes the next thumbnail.
    void cancelStopsAJobUnderWay() {
        const MakeThumbnail make = maker(std::chrono::seconds(60));
        const CancelFlag early{true};
        QVERIFY_THROWS_EXCEPTION(ConvertCancelled,
                                 make(path(QStringLiteral("clip.mov")), 128, early));
        QCOMPARE(starts_.load(), 0);
#ifndef TOVIRA_TEST_HOOKS
        QSKIP("the converter was built without its test hooks (TOVIRA_TEST_HOOKS)");
#else
        CancelFlag cancel{false};
        std::future<QString> ended;
        // A check that fails leaves no job behind.
        const auto stop = qScopeGuard([&cancel] { cancel = true; });
        QVERIFY(startHeldJob(make, cancel, ended) != 0);
        cancel = true;
        QCOMPARE(ended.wait_for(std::chrono::seconds(90)), std::future_status::ready);
        QCOMPARE(ended.get(), QStringLiteral("cancelled"));
        CancelFlag none{false};
        QVERIFY(!make(path(QStringLiteral("photo.jpg")), 128, none).isEmpty());
        QCOMPARE(starts_.load(), 1);
#endif
    }

    // The thumbnail converter runs at the lowest CPU priority, and so does
    // the thread that runs its jobs; a conversion's converter keeps the
    // program's. When memory runs out, the kernel ends the thumbnail
    // converter first, then a conversion's, never the program before them.
    void thumbnailsTakeTheLowestPriority() {
        const MakeThumbnail make = maker();
        CancelFlag none{false};
        QVERIFY(!make(path(QStringLiteral("photo.jpg")), 128, none).isEmpty());
        QVERIFY(atLowestPriority(converter_));

        QTemporaryDir out;
        QVERIFY(out.isValid());
        std::atomic<qint64> conversions{0};
        WorkerOptions options;
        options.program = QStringLiteral(TOVIRA_WORKER_PATH);
        options.started = [&conversions](qint64 pid) { conversions = pid; };
        const Engines engines = workerEngines(options);
        ImageJob job;
        job.source = url(path(QStringLiteral("photo.jpg")));
        job.destination = url(out.filePath(QStringLiteral("photo.png")));
        job.options = ImageOptions{.format = ImageFormat::png};
        engines.convertImage(job, none);
        QVERIFY(conversions != 0);
        QCOMPARE(statField(conversions, 41).toInt(), SCHED_OTHER);
        QCOMPARE(statField(conversions, 19).toInt(), statField(::getpid(), 19).toInt());
        // (A test run that is itself among the first to go leaves the
        // converters no room above it.)
        if (outOfMemoryScore(::getpid()) < 900) {
            const int thumbnailScore = outOfMemoryScore(converter_);
            const int conversionScore = outOfMemoryScore(conversions);
            QVERIFY2(thumbnailScore > conversionScore,
                     qPrintable(QStringLiteral("%1, %2").arg(thumbnailScore).arg(conversionScore)));
            QVERIFY(conversionScore > outOfMemoryScore(::getpid()));
        }

#ifndef TOVIRA_TEST_HOOKS
        QSKIP("the converter was built without its test hooks (TOVIRA_TEST_HOOKS)");
#else
        CancelFlag cancel{false};
        std::future<QString> ended;
        const auto stop = qScopeGuard([&cancel] { cancel = true; });
        const qint64 jobThread = startHeldJob(make, cancel, ended);
        QVERIFY(jobThread != 0);
        QVERIFY(atLowestPriority(jobThread));
        cancel = true;
        QCOMPARE(ended.get(), QStringLiteral("cancelled"));
#endif
    }
};

QTEST_GUILESS_MAIN(TestWorkerThumbnails)
#include "TestWorkerThumbnails.moc"
