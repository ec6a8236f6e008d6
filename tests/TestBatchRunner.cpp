// The batch runner driven through engines that the test controls: order,
// statuses, texts, the output folder check, the summary, merges, late
// progress reports and cancellation.
#include "ConvertModel.h"

#include "Lang.h"
#include "OutputNaming.h"
#include "SettingsStore.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <unistd.h>
#include <mutex>

namespace {

// Does not create parent folders: a test that uses a name such as sub/b.jpg has to make sub first.
void touch(const QString& path, int bytes = 10) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
}

// Writes `bytes` bytes at the destination, or fails for sources whose name
// contains "broken".
QUrl writeOrFail(const QUrl& source, const QUrl& to, int bytes = 1500) {
    // Throws before anything is written, so a failed file leaves no output behind. The text thrown
    // here is the one the tests expect in the file's status.
    if (source.fileName().contains(QLatin1String("broken"))) {
        throw ConvertError(QStringLiteral("Không đọc được ảnh"));
    }
    touch(to.toLocalFile(), bytes);
    return to;
}

// Keeps the names of the sources in the order in which the engines received them. The mutex lets
// record() be called from the threads the engines run on. The tests read `sources` without the
// lock, which is right only after the batch has ended.
struct Calls {
    std::mutex mutex;
    QStringList sources;
    void record(const QUrl& url) {
        std::lock_guard lock(mutex);
        sources << url.fileName();
    }
};

}  // namespace

// Each test gives a real ConvertModel a set of fake engines, fills its list, presses start() and
// compares statuses, outputs and message once batchFinished has arrived. The fakes write small
// files of known size, so expected texts can be computed. File names steer them: "broken",
// "locked" and a leading "small" choose the special outcomes.
class TestBatchRunner : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Made anew by init() and deleted by cleanup(). The fake engines hold a reference to it, so no
    // engine may still run when a test function ends.
    Calls* calls_ = nullptr;

    // A plain join with the test folder; it neither creates nor checks anything.
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Each engine records its source before it can fail, so the recorded list includes failed
    // files too. The functions keep `calls` by reference, so it must outlive the model that uses
    // them.
    Engines fakeEngines(Calls& calls) {
        Engines engines;
        engines.convertImage = [&calls](const ImageJob& job, const CancelFlag&) {
            calls.record(job.source);
            return writeOrFail(job.source, job.destination);
        };
        // Inputs are recorded up to and including the first locked one. The error comes before the
        // destination is written and names the file at fault. The size limit is ignored here, so a
        // test that needs it wraps this function.
        engines.mergePDF = [&calls](const QList<QUrl>& inputs, const QUrl& to, qint64,
                                    const CancelFlag&) {
            for (const QUrl& u : inputs) {
                calls.record(u);
                if (u.fileName().contains(QLatin1String("locked"))) {
                    throw ConvertError(u.fileName() +
                                       QStringLiteral(" có mật khẩu, hãy mở khoá trước"));
                }
            }
            touch(to.toLocalFile());
            return to;
        };
        // Gets the folder to write into, not a finished destination, and picks a free name there
        // itself: Report.pdf gives "Report - các trang". The folder it returns is what the item
        // later shows as its output.
        engines.splitPDF = [&calls](const QUrl& source, const QUrl& into, const CancelFlag&) {
            calls.record(source);
            const QUrl folder =
                uniqueFolderURL(into, QFileInfo(source.toLocalFile()).completeBaseName() +
                                          QStringLiteral(" - các trang"));
            QDir().mkpath(folder.toLocalFile());
            return folder;
        };
        // An empty result means that compressing brought no gain, which is not an error. The
        // return type has to be spelled out because the two return statements have different
        // types. The size reported, 400, matches the bytes written.
        engines.compressPDF = [&calls](const QUrl& source, const QUrl& to, qint64,
                                       const CancelFlag&) -> std::optional<CompressedPDF> {
            calls.record(source);
            if (source.fileName().startsWith(QLatin1String("small")))
                return std::nullopt;
            touch(to.toLocalFile(), 400);
            return CompressedPDF{to, 400};
        };
        // Reports 0.2, 0.4, 0.6 and 0.8 with 20 ms after each, about 80 ms in all, long enough for
        // a test to see the file in work and act on it. The cancel flag is read before each step,
        // so a cancel takes effect at the next one. 1.0 is reported only once the file is written;
        // a broken source throws before that.
        engines.convertVideo = [&calls](const QUrl& source, const QUrl& to, VideoQuality, qint64,
                                        const ProgressCallback& progress,
                                        const CancelFlag& cancel) {
            calls.record(source);
            for (int i = 1; i <= 4; ++i) {
                if (cancel.load())
                    throw ConvertCancelled();
                progress(i / 5.0);
                QThread::msleep(20);
            }
            const QUrl written = writeOrFail(source, to);
            progress(1.0);
            return written;
        };
        return engines;
    }

    // The 5000 bytes are the source size that appears in the compression text and in the check
    // that a source is left untouched.
    QList<QUrl> make(const QStringList& names) {
        QList<QUrl> urls;
        for (const QString& name : names) {
            touch(path(name), 5000);
            urls << QUrl::fromLocalFile(path(name));
        }
        return urls;
    }

    // The spy sees just the signals emitted after it was created, so the batch must still be
    // unfinished when this is called. The tests call it right after start(), or while a slow video
    // is known to be in work. A batch that had already ended would let the wait run out after 10
    // seconds.
    static void waitForBatch(ConvertModel& model) {
        QSignalSpy finished(&model, &ConvertModel::batchFinished);
        QVERIFY(finished.wait(10000));
    }

    static void addAndWait(ConvertModel& model, const QList<QUrl>& urls) {
        model.add(urls);
        QTRY_VERIFY(!model.loading());
    }

private Q_SLOTS:
    // The expected texts are Vietnamese, and all tests share one temporary folder, so both are
    // settled once before the first of them.
    void initTestCase() {
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
        QVERIFY(dir_.isValid());
    }

    // The shared folder is emptied before each test. Leftover outputs would take names and shift
    // the numbering, so that "a (1).jpg" would become a higher number.
    void init() {
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.path());
        calls_ = new Calls;
    }
    void cleanup() { delete calls_; }

    // A failure in the middle must not end the batch: c.png is still converted after b-broken.jpg.
    void imagesInOrderWithBrokenMiddle() {
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(fakeEngines(*calls_));
        addAndWait(model, make({"a.jpg", "b-broken.jpg", "c.png", "doc.pdf"}));
        // Expects two changes, on at start and off at the end. The second start() would add to the
        // count if it set the state again.
        QSignalSpy running(&model, &ConvertModel::runningChanged);

        model.start();
        model.start();  // a second press while running starts nothing
        QVERIFY(model.running());
        waitForBatch(model);
        QVERIFY(!model.running());
        QCOMPARE(running.count(), 2);

        QCOMPARE(calls_->sources, (QStringList{"a.jpg", "b-broken.jpg", "c.png"}));
        const QList<FileItem> items = model.items();
        // The text is the size of the output, the 1500 bytes that writeOrFail() writes, not the
        // 5000 of the source. The output of a.jpg is again a JPEG in the same folder, where the
        // source already holds the name, hence "a (1).jpg".
        QCOMPARE(items[0].status, FileItem::Status::done(formatBytes(1500)));
        QCOMPARE(items[0].output, QUrl::fromLocalFile(path("a (1).jpg")));
        QCOMPARE(items[1].status, FileItem::Status::failed(QStringLiteral("Không đọc được ảnh")));
        QVERIFY(!items[1].output.has_value());
        // c.png to JPEG next to itself; the PDF was not part of the batch.
        QCOMPARE(items[2].output, QUrl::fromLocalFile(path("c.jpg")));
        QCOMPARE(items[3].status, FileItem::Status::waiting());
        QCOMPARE(
            model.message(),
            QStringLiteral("Có 1 file không chuyển được. Rê chuột vào dòng báo lỗi để xem lý do."));
    }

    // An engine's warnings stay with the file's result, in every mode; a
    // file done with warnings is no failure for the summary.
    void warningsStayWithTheResult_data() {
        // `text` is the status text of the fake's normal result. The rows expect it unchanged: the
        // warnings travel beside the text and are not mixed into it.
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        QTest::newRow("image") << "image"
                               << "a.jpg" << formatBytes(1500);
        QTest::newRow("video") << "video"
                               << "clip.mp4" << formatBytes(1500);
        QTest::newRow("split") << "split"
                               << "r.pdf" << QStringLiteral("Thư mục r - các trang");
        QTest::newRow("compress") << "compress"
                                  << "big.pdf" << formatBytes(5000) + " → " + formatBytes(400);
        QTest::newRow("merge") << "merge"
                               << "r.pdf" << QStringLiteral("Đã gộp vào Đã gộp.pdf");
    }
    void warningsStayWithTheResult() {
        QFETCH(QString, op);
        QFETCH(QString, file);
        QFETCH(QString, text);
        const QStringList notes{QStringLiteral("Trang 2 ra trắng vì nội dung bị hỏng")};
        // The fakes return a plain URL, which converts to a Converted. This wrapper adds the
        // warnings to it and passes it on.
        const auto noted = [notes](Converted converted) {
            converted.warnings = notes;
            return converted;
        };
        Engines engines = fakeEngines(*calls_);
        // `e` is a copy of the old function, taken before the assignment replaces it. Holding
        // `engines` by reference instead would make the new function call itself without end.
        engines.convertImage = [noted, e = engines.convertImage](const ImageJob& job,
                                                                 const CancelFlag& c) {
            return noted(e(job, c));
        };
        engines.convertVideo = [noted, e = engines.convertVideo](
                                   const QUrl& s, const QUrl& t, VideoQuality q, qint64 m,
                                   const ProgressCallback& p,
                                   const CancelFlag& c) { return noted(e(s, t, q, m, p, c)); };
        engines.splitPDF = [noted, e = engines.splitPDF](const QUrl& s, const QUrl& t,
                                                         const CancelFlag& c) {
            return noted(e(s, t, c));
        };
        engines.mergePDF = [noted, e = engines.mergePDF](const QList<QUrl>& s, const QUrl& t,
                                                         qint64 m, const CancelFlag& c) {
            return noted(e(s, t, m, c));
        };
        // Needs its own wrapper, since its result is optional and of another type. An empty result
        // has nowhere to keep warnings and is passed on as it is.
        engines.compressPDF = [notes, e = engines.compressPDF](const QUrl& s, const QUrl& t,
                                                               qint64 m, const CancelFlag& c) {
            std::optional<CompressedPDF> result = e(s, t, m, c);
            if (result)
                result->warnings = notes;
            return result;
        };
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(engines);
        addAndWait(model, make({file}));
        if (op == "video")
            model.setMode(Mode::video);
        // The three PDF operations share one mode and differ in the action. The image row needs
        // neither call, because a new model starts in image mode.
        if (op == "split" || op == "compress" || op == "merge") {
            model.setMode(Mode::pdf);
            model.setPdfAction(op == "split"      ? PDFAction::split
                               : op == "compress" ? PDFAction::compress
                                                  : PDFAction::merge);
        }
        model.start();
        waitForBatch(model);
        // Compares text and warnings together. The empty message shows that a file with warnings
        // is not counted among the failures.
        QCOMPARE(model.items().first().status, FileItem::Status::done(text, notes));
        QCOMPARE(model.message(), std::nullopt);
    }

    // The batch runs with what was set when the button was pressed, even
    // when the mode or the options change before its first file begins.
    void optionsChangedAfterStartDoNotReachTheBatch() {
        MemorySettingsStore store;
        ConvertModel model(store);
        Engines engines = fakeEngines(*calls_);
        // Written inside the engine and read after the batch has ended, so the two do not overlap.
        std::optional<ImageJob> seen;
        // This replacement does not record its source, so the list in calls_ stays empty unless
        // some other engine runs.
        engines.convertImage = [&seen](const ImageJob& job, const CancelFlag&) {
            seen = job;
            return writeOrFail(job.source, job.destination);
        };
        model.setEngines(engines);
        // doc.pdf gives PDF mode something to work on. If the later change of mode reached the
        // batch, a PDF engine would run and be recorded.
        addAndWait(model, make({"a.jpg", "doc.pdf"}));
        model.setImageQuality(0.7);
        model.setImageMaxPixel(800);
        model.setStripMetadata(true);

        model.start();
        // The folder really exists, so a batch that picked up the new setting would write there
        // without complaint and the destination check would notice it.
        QDir().mkpath(path("elsewhere"));
        model.setOutputFolderPath(path("elsewhere"));
        model.setImageFormat(ImageFormat::png);
        model.setImageQuality(0.4);
        model.setImageMaxPixel(0);
        model.setStripMetadata(false);
        model.setMode(Mode::pdf);
        waitForBatch(model);

        // All that was set before start() must arrive: JPEG, 0.7, 800 and stripped metadata. The
        // destination lies next to the source and not in "elsewhere", so the output folder was
        // fixed at the start too.
        QCOMPARE(calls_->sources, QStringList());  // no PDF engine ran
        QVERIFY(seen.has_value());
        QCOMPARE(seen->options.format, ImageFormat::jpg);
        QCOMPARE(seen->options.quality, 0.7);
        QCOMPARE(seen->options.maxPixel, std::optional<qint64>(800));
        QVERIFY(seen->options.stripMetadata);
        QCOMPARE(seen->destination, QUrl::fromLocalFile(path("a (1).jpg")));
    }

    // Each engine gets the size limit of its own mode, as it stood when the
    // batch began.
    void eachModeRunsWithItsOwnLimit_data() {
        // The three limits differ, so a mix-up between modes shows in the number. Merge and
        // compress expect the same 5'000'000 because the limit belongs to the mode, not to the
        // action. Splitting has no row, as its engine takes no limit.
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<PDFAction>("action");
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("image") << Mode::image << PDFAction::merge << "a.jpg" << qint64(500'000);
        QTest::newRow("merge") << Mode::pdf << PDFAction::merge << "a.pdf" << qint64(5'000'000);
        QTest::newRow("compress") << Mode::pdf << PDFAction::compress << "big.pdf"
                                  << qint64(5'000'000);
        QTest::newRow("video") << Mode::video << PDFAction::merge << "a.mov" << qint64(25'000'000);
    }

    void eachModeRunsWithItsOwnLimit() {
        QFETCH(Mode, mode);
        QFETCH(PDFAction, action);
        QFETCH(QString, file);
        QFETCH(qint64, expected);
        MemorySettingsStore store;
        ConvertModel model(store);
        Engines engines = fakeEngines(*calls_);
        // Collects the limit from whichever engine runs. Comparing the whole list at the end also
        // proves that exactly one engine call was made.
        QList<qint64> seen;
        engines.convertImage = [&seen, e = engines.convertImage](const ImageJob& job,
                                                                 const CancelFlag& c) {
            seen << job.options.maxBytes;
            return e(job, c);
        };
        engines.mergePDF = [&seen, e = engines.mergePDF](const QList<QUrl>& s, const QUrl& t,
                                                         qint64 m, const CancelFlag& c) {
            seen << m;
            return e(s, t, m, c);
        };
        engines.compressPDF = [&seen, e = engines.compressPDF](const QUrl& s, const QUrl& t,
                                                               qint64 m, const CancelFlag& c) {
            seen << m;
            return e(s, t, m, c);
        };
        engines.convertVideo = [&seen, e = engines.convertVideo](
                                   const QUrl& s, const QUrl& t, VideoQuality q, qint64 m,
                                   const ProgressCallback& p, const CancelFlag& c) {
            seen << m;
            return e(s, t, q, m, p, c);
        };
        model.setEngines(engines);
        // All three limits are set in every row, so taking the value of the wrong mode would give
        // a wrong number rather than an unset one.
        model.setMaxBytes(Mode::image, 500'000);
        model.setMaxBytes(Mode::pdf, 5'000'000);
        model.setMaxBytes(Mode::video, 25'000'000);
        model.setPdfAction(action);
        addAndWait(model, make({file}));
        model.setMode(mode);

        model.start();
        // Changed straight after start(): seeing 1 in the engine would mean that the limit is read
        // when the file begins and not when the batch does.
        model.setMaxBytes(mode, 1);
        waitForBatch(model);
        QCOMPARE(seen, QList<qint64>{expected});
    }

    // The source itself is what holds the name here, so numbering also keeps a conversion from
    // writing over its own input.
    void takenNameGetsNumber() {
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(fakeEngines(*calls_));
        addAndWait(model, make({"Holiday.jpg"}));
        model.start();
        waitForBatch(model);
        QCOMPARE(model.items()[0].output, QUrl::fromLocalFile(path("Holiday (1).jpg")));
        QFile source(path("Holiday.jpg"));
        QCOMPARE(source.size(), 5000);          // the source is untouched
        QVERIFY(!model.message().has_value());  // no failures, no message
    }

    void unusableOutputFolder_data() {
        // In the "deleted" row no step below creates the folder, so the path is simply missing.
        QTest::addColumn<QString>("kind");
        QTest::newRow("deleted") << "deleted";
        QTest::newRow("a file") << "file";
        QTest::newRow("read-only") << "readonly";
    }
    void unusableOutputFolder() {
        QFETCH(QString, kind);
        // Root writes regardless of permission bits, so the folder would be usable and the check
        // could not fail.
        if (kind == QLatin1String("readonly") && ::geteuid() == 0) {
            QSKIP("root may write into read-only folders");
        }
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(fakeEngines(*calls_));
        addAndWait(model, make({"a.jpg"}));
        const QString out = path("out");
        if (kind == QLatin1String("file"))
            touch(out);
        if (kind == QLatin1String("readonly")) {
            QDir().mkpath(out);
            // Readable and enterable but not writable: the folder exists and can be opened, so a
            // test for existence alone would accept it.
            QFile::setPermissions(out, QFile::ReadOwner | QFile::ExeOwner);
        }
        model.setOutputFolderPath(out);
        // Attached after adding, so it counts changes made by start() alone. With an unusable
        // folder start() has to refuse before any file's status is touched, and the message names
        // the path.
        QSignalSpy items(&model, &ConvertModel::itemsChanged);
        model.start();
        QVERIFY(!model.running());
        QCOMPARE(items.count(), 0);
        QCOMPARE(
            model.message(),
            QStringLiteral("Không dùng được thư mục lưu “%1”. Hãy chọn lại nơi lưu.").arg(out));
        // Gives the write permission back, so that init() can empty the folder for the next test.
        // For the missing folder the call has no effect.
        QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void outputFolderCollectsEverything() {
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(fakeEngines(*calls_));
        QDir().mkpath(path("sub"));
        // The sources lie in two different folders and both results must land in out. That folder
        // is empty, so the names need no number.
        addAndWait(model, make({"a.jpg", "sub/b.jpg"}));
        QDir().mkpath(path("out"));
        model.setOutputFolderPath(path("out"));
        model.setImageFormat(ImageFormat::png);
        model.start();
        waitForBatch(model);
        QCOMPARE(model.items()[0].output, QUrl::fromLocalFile(path("out/a.png")));
        QCOMPARE(model.items()[1].output, QUrl::fromLocalFile(path("out/b.png")));
    }

    // Failures are counted over the whole list, not only this batch.
    void summaryCountsWholeList() {
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(fakeEngines(*calls_));
        addAndWait(model, make({"x-broken.jpg", "r.pdf"}));
        model.start();
        waitForBatch(model);
        // Cleared, so the message compared at the end must come from the second batch, which
        // itself has no failure.
        model.setMessage(std::nullopt);
        model.setMode(Mode::pdf);
        model.setPdfAction(PDFAction::split);
        model.start();
        waitForBatch(model);
        // The list is in path order: r.pdf, x-broken.jpg.
        QCOMPARE(model.items()[0].status.kind(), FileItem::Status::Case::done);
        QCOMPARE(model.items()[1].status.kind(), FileItem::Status::Case::failed);
        QCOMPARE(
            model.message(),
            QStringLiteral("Có 1 file không chuyển được. Rê chuột vào dòng báo lỗi để xem lý do."));
    }

    void mergeFailsEveryFileWithOneText() {
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(fakeEngines(*calls_));
        // The merge takes the image among the PDFs too, so all five files belong to the batch.
        addAndWait(model, make({"1.pdf", "2.jpg", "3.pdf", "4-locked.pdf", "5.pdf"}));
        // 2.jpg is visible in image mode, so adding did not switch the mode, although 1.pdf comes
        // first in the list. PDF mode therefore has to be set by hand.
        QCOMPARE(model.mode(), Mode::image);
        model.setMode(Mode::pdf);
        model.start();
        waitForBatch(model);
        // One locked input fails the whole merge. The files before it and the one after it get the
        // same text, which names the culprit, and none gets an output.
        for (const FileItem& item : model.items()) {
            QCOMPARE(item.status, FileItem::Status::failed(QStringLiteral(
                                      "4-locked.pdf có mật khẩu, hãy mở khoá trước")));
            QVERIFY(!item.output.has_value());
        }
        QCOMPARE(
            model.message(),
            QStringLiteral("Có 5 file không chuyển được. Rê chuột vào dòng báo lỗi để xem lý do."));
    }

    void mergeWritesNextToFirstFile() {
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(fakeEngines(*calls_));
        QDir().mkpath(path("first"));
        // Takes the default name of the merged file in advance, so the result has to be numbered
        // "Đã gộp (1).pdf".
        touch(path("first/Đã gộp.pdf"));
        // In path order first/a.pdf leads, so its folder decides where the merged file goes. With
        // PDFs alone in an empty list the mode switches to PDF by itself, and no action needs to
        // be chosen for a merge.
        addAndWait(model, make({"first/a.pdf", "z.pdf"}));
        model.start();
        waitForBatch(model);
        const QUrl merged = QUrl::fromLocalFile(path("first/Đã gộp (1).pdf"));
        // A merge has one result for many sources: all items carry the same text and the same
        // output.
        for (const FileItem& item : model.items()) {
            QCOMPARE(item.status,
                     FileItem::Status::done(QStringLiteral("Đã gộp vào Đã gộp (1).pdf")));
            QCOMPARE(item.output, merged);
        }
    }

    void splitAndCompressTexts() {
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(fakeEngines(*calls_));
        addAndWait(model, make({"Report.pdf", "small.pdf"}));
        model.setPdfAction(PDFAction::split);
        model.start();
        waitForBatch(model);
        QCOMPARE(model.items()[0].status,
                 FileItem::Status::done(QStringLiteral("Thư mục Report - các trang")));
        QCOMPARE(model.items()[0].output, QUrl::fromLocalFile(path("Report - các trang")));

        // A second run over the same list: finished files are taken again and their statuses
        // replaced by those of the new action.
        model.setPdfAction(PDFAction::compress);
        model.start();
        waitForBatch(model);
        // Source size to result size, here 5000 to 400 bytes. The second value is the one the
        // engine reports.
        QCOMPARE(
            model.items()[0].status,
            FileItem::Status::done(formatBytes(5000) + QStringLiteral(" → ") + formatBytes(400)));
        QCOMPARE(model.items()[0].output, QUrl::fromLocalFile(path("Report - đã nén.pdf")));
        // The fake returns an empty result for names starting with "small". That ends as done with
        // its own text, not as a failure, and no new output is recorded.
        QCOMPARE(model.items()[1].status,
                 FileItem::Status::done(QStringLiteral("Đã nhẹ sẵn, không cần nén")));
        // The earlier output (the split folder) stays when a run records none.
        QCOMPARE(model.items()[1].output, QUrl::fromLocalFile(path("small - các trang")));
    }

    // Progress shows while a video works; a report that arrives after the
    // final status never changes it.
    void videoProgressNeverOverwritesFinalStatus() {
        MemorySettingsStore store;
        ConvertModel model(store);
        Engines engines = fakeEngines(*calls_);
        // Keeps the progress callback beyond the engine call, so the test can report after the
        // file is finished. Each video overwrites it, so at the end it belongs to the last file,
        // z-broken.mov.
        std::shared_ptr<ProgressCallback> late = std::make_shared<ProgressCallback>();
        auto convert = engines.convertVideo;
        engines.convertVideo = [convert, late](const QUrl& s, const QUrl& t, VideoQuality q,
                                               qint64 m, const ProgressCallback& p,
                                               const CancelFlag& c) {
            *late = p;
            return convert(s, t, q, m, p, c);
        };
        model.setEngines(engines);
        addAndWait(model, make({"Holiday.mov", "z-broken.mov"}));
        QCOMPARE(model.mode(), Mode::video);

        QList<double> seen;
        // Notes the progress of the first item at each list change while it is in work. Other
        // states are left out, since progress means nothing for them.
        connect(&model, &ConvertModel::itemsChanged, this, [&] {
            const FileItem::Status& s = model.items()[0].status;
            if (s.kind() == FileItem::Status::Case::working)
                seen << s.progress();
        });
        model.start();
        waitForBatch(model);
        // The fake's second step reports 2 / 5.0 = 0.4, which must have been visible in the list
        // while the file was in work.
        QVERIFY(seen.size() >= 2);
        QVERIFY(seen.contains(0.4));
        QCOMPARE(model.items()[0].output, QUrl::fromLocalFile(path("Holiday - đã nén.mp4")));
        QCOMPARE(model.items()[0].status, FileItem::Status::done(formatBytes(1500)));
        QCOMPARE(model.items()[1].status.kind(), FileItem::Status::Case::failed);
        // The broken video reported progress before it failed, yet no file may remain under its
        // destination name.
        QVERIFY(!QFile::exists(path("z-broken - đã nén.mp4")));

        (*late)(0.5);  // a straggler from the last file
        // Lets the event loop run, since the report may be queued rather than applied at once.
        // Without the pause the check could pass before the report had arrived.
        QTest::qWait(50);
        QCOMPARE(model.items()[1].status.kind(), FileItem::Status::Case::failed);
    }

    void removedFileDoesNotStopTheBatch() {
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(fakeEngines(*calls_));
        addAndWait(model, make({"a.mov", "b.mov", "c.mov"}));
        model.start();
        // Removing is only of interest while the batch is under way, so the test waits until the
        // first video is in work.
        QTRY_COMPARE(model.items()[0].status.kind(), FileItem::Status::Case::working);
        model.remove(model.items()[1]);
        waitForBatch(model);
        QCOMPARE(model.items().size(), 2);
        // b.mov is converted although it has left the list, because the batch keeps the files it
        // started with. c.mov was third at the start and is second now, so its result has to find
        // its item by something other than the old position.
        QCOMPARE(calls_->sources, (QStringList{"a.mov", "b.mov", "c.mov"}));
        QCOMPARE(model.items()[1].status.kind(), FileItem::Status::Case::done);
    }

    void cancelStopsAfterTheFileInWork() {
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(fakeEngines(*calls_));
        addAndWait(model, make({"a.mov", "b.mov"}));
        model.start();
        // Cancelling before a file is in work would leave nothing to interrupt. From here the fake
        // sees the flag at its next step and throws ConvertCancelled.
        QTRY_COMPARE(model.items()[0].status.kind(), FileItem::Status::Case::working);
        model.cancel();
        waitForBatch(model);
        // The interrupted file gets a status of its own, neither done nor failed. b.mov was never
        // begun, so it stays waiting and can be taken by a later start.
        QCOMPARE(model.items()[0].status, FileItem::Status::cancelled(QStringLiteral("Đã huỷ")));
        QCOMPARE(model.items()[1].status, FileItem::Status::waiting());
        QVERIFY(!model.running());
        // A stop is not a failure: no summary of failed files.
        QVERIFY(!model.message().has_value());
    }

    void emptyBatchDoesNothing() {
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setEngines(fakeEngines(*calls_));
        addAndWait(model, make({"a.pdf"}));
        // The list holds a PDF and nothing else, so video mode has no file to work on. start()
        // must return without entering the running state, as no batch would follow to end it.
        model.setMode(Mode::video);
        model.start();
        QVERIFY(!model.running());
    }
};

// Runs under QCoreApplication: the model and its signals need an event loop but no display.
QTEST_GUILESS_MAIN(TestBatchRunner)
#include "TestBatchRunner.moc"
