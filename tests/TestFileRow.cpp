// The rows of the file list: which buttons a row shows, its status line,
// tooltips, clicks and keys, and how the list model turns the model's
// whole-list changes into row changes.
#include "FileRowDelegate.h"

#include "support/Settle.h"
#include "support/TestFiles.h"

#include "ConvertModel.h"
#include "FileListModel.h"
#include "FileListView.h"
#include "Lang.h"
#include "SettingsStore.h"
#include "ThumbnailCache.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBuffer>
#include <QHelpEvent>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolTip>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>

namespace {

// Every engine call waits until the test lets it go or the batch is
// cancelled, so a batch stays running as long as the test needs.
struct HeldEngines {
    // Starts with no permits, so an engine call blocks at once. Permits come from cleanup(), which
    // also takes back the unused ones.
    QSemaphore release;

    // Polls in steps of 10 ms instead of blocking outright, because cancelling sets a flag and
    // wakes nobody. A call that is let go uses up one permit; a cancelled one leaves the permits
    // alone.
    void wait(const CancelFlag& cancel) {
        while (!cancel.load() && !release.tryAcquire(1, 10)) {
        }
    }
    // The lambdas capture this, so the object must stay alive and in place until the last call has
    // returned. They touch no files: four of them hand back the destination they were given, and
    // compressPDF returns an empty optional.
    Engines engines() {
        Engines e;
        e.convertImage = [this](const ImageJob& job, const CancelFlag& c) {
            wait(c);
            return job.destination;
        };
        e.mergePDF = [this](const QList<QUrl>&, const QUrl& to, qint64, const CancelFlag& c) {
            wait(c);
            return to;
        };
        e.splitPDF = [this](const QUrl&, const QUrl& into, const CancelFlag& c) {
            wait(c);
            return into;
        };
        e.compressPDF = [this](const QUrl&, const QUrl&, qint64, const CancelFlag& c) {
            wait(c);
            return std::optional<CompressedPDF>();
        };
        e.convertVideo = [this](const QUrl&, const QUrl& to, VideoQuality, qint64,
                                const ProgressCallback&, const CancelFlag& c) {
            wait(c);
            return to;
        };
        return e;
    }
};

// A thumbnail maker that paints every picture orange, 2:1, fails files
// named "broken.*" as a damaged file fails, "bug.*" with a logic error and
// "hog.*" for want of memory, and holds files named "slow.*" until it is
// stopped, and every file while `hold` is set.
// It notes every call. The maker it hands out keeps it alive: the model and
// the view hold the maker past the test function that made it.
struct FakeMaker : std::enable_shared_from_this<FakeMaker> {
    std::mutex lock;
    QStringList calls;  // "name@pixels"
    std::atomic<bool> stopSeen{false};
    std::atomic<bool> hold{false};

    QStringList seen() {
        const std::lock_guard held(lock);
        return calls;
    }
    RowThumbnails::Maker maker() {
        return
            [self = shared_from_this()](const QString& path, int pixels, const CancelFlag& cancel) {
                return self->make(path, pixels, cancel);
            };
    }
    QByteArray make(const QString& path, int pixels, const CancelFlag& cancel) {
        const QString name = QFileInfo(path).fileName();
        {
            const std::lock_guard held(lock);
            calls << name + u'@' + QString::number(pixels);
        }
        while (hold.load() && !cancel.load())
            QThread::msleep(2);
        if (name.startsWith(u"slow.")) {
            while (!cancel.load())
                QThread::msleep(2);
            stopSeen = true;
            throw ConvertCancelled();
        }
        if (name.startsWith(u"broken."))
            throw ConvertError(QStringLiteral("Không đọc được ảnh"));
        if (name.startsWith(u"bug."))
            throw std::logic_error("no such page");
        if (name.startsWith(u"hog."))
            throw std::bad_alloc();
        QImage picture(pixels, pixels / 2, QImage::Format_RGB32);
        picture.fill(QColor(240, 140, 20));
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        picture.save(&out, "PNG");
        return png;
    }
};

// Points the thumbnail cache at a scratch folder for as long as it lives,
// then back where it was.
class ScratchCache {
public:
    explicit ScratchCache(const QString& folder)
        : before_(qgetenv("XDG_CACHE_HOME")), hadOne_(qEnvironmentVariableIsSet("XDG_CACHE_HOME")) {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(folder));
    }
    ~ScratchCache() {
        if (hadOne_)
            qputenv("XDG_CACHE_HOME", before_);
        else
            qunsetenv("XDG_CACHE_HOME");
    }
    ScratchCache(const ScratchCache&) = delete;
    ScratchCache& operator=(const ScratchCache&) = delete;

private:
    QByteArray before_;
    bool hadOne_;
};

bool near(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 40;
}

// Builds an entry from a path alone; nothing is created on disk, so the tests depend only on the
// name, kind and size given here.
FileItem item(const QString& name, FileKind kind, qint64 size = 1000) {
    return FileItem(QUrl::fromLocalFile(QStringLiteral("/tmp/tovira-test/") + name), kind, size);
}

}  // namespace

class TestFileRow : public QObject {
    Q_OBJECT

    std::unique_ptr<MemorySettingsStore> store_;
    // Declared before model_ and so destroyed after it: the engines given to the model point into
    // this object.
    HeldEngines held_;
    std::unique_ptr<ConvertModel> model_;
    std::unique_ptr<FileListModel> list_;
    // Checks every insert, removal and change notice of the list against
    // what the list then holds; a wrong one fails the test in progress.
    std::unique_ptr<QAbstractItemModelTester> tester_;
    std::unique_ptr<FileListView> view_;
    // The URLs handed to the revealer, in order of the clicks. init() empties it for each test.
    QList<QUrl> revealed_;

    FileRowDelegate* delegate() const { return view_->rowDelegate(); }

    // Hands ready-made candidates straight to finishAdd(), with no collecting step before it. It
    // adds to what is already there, so a second call appends: two files after three end up in
    // rows 3 and 4.
    void fill(const QList<FileItem>& items) {
        FileCollector::Prepared prepared;
        prepared.candidates = items;
        model_->finishAdd(prepared, {});
        settle();
    }

    QStyleOptionViewItem optionFor(int row) const {
        QStyleOptionViewItem option;
        option.initFrom(view_->viewport());
        option.rect = view_->visualRect(list_->index(row));
        option.font = view_->font();
        return option;
    }
    RowLayout layoutOf(int row) const {
        return delegate()->layout(optionFor(row), list_->itemAt(row));
    }
    QPoint centreOf(int row, RowButton button) const {
        for (const auto& [b, rect] : layoutOf(row).buttons) {
            if (b == button)
                return rect.center();
        }
        qFatal("row %d has no such button", row);
    }
    QString tooltipAt(const QPoint& pos) {
        // Hiding takes a moment; an old tip must not pass for a new one.
        QToolTip::hideText();
        if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
            return QStringLiteral("(a tooltip stayed up)");
        QHelpEvent help(QEvent::ToolTip, pos, view_->viewport()->mapToGlobal(pos));
        QCoreApplication::sendEvent(view_->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
    // A view made anew, as the window makes it once the model is set up.
    void remakeView() {
        view_.reset();
        view_ = std::make_unique<FileListView>(*model_, *list_);
        view_->resize(600, 400);
        revealed_.clear();
        delegate()->setRevealer([this](const QUrl& url) { revealed_ << url; });
        view_->show();
    }
    void startHeldBatch() {
        model_->start();
        QTRY_VERIFY(model_->running());
        settle();
    }

private Q_SLOTS:
    // Runs once, before all tests. The shared settings are replaced by a store in memory before
    // the language is chosen, and the language is fixed because the expected texts are Vietnamese.
    void initTestCase() {
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
    }

    void init() {
        store_ = std::make_unique<MemorySettingsStore>();
        model_ = std::make_unique<ConvertModel>(*store_);
        model_->setEngines(held_.engines());
        list_ = std::make_unique<FileListModel>(*model_);
        tester_ = std::make_unique<QAbstractItemModelTester>(
            list_.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        remakeView();
        QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    }

    // Runs after each test, also after a failed one, so it must cope with a batch that is still
    // held as well as with none at all.
    void cleanup() {
        model_->cancel();
        // Cancelling already ends the waits; the permits let through calls that would otherwise
        // still block.
        held_.release.release(100);
        // Keeps the event loop turning until the batch has ended. Only then may the view, the list
        // and the model go, each before the object it refers to.
        QTRY_VERIFY(!model_->running());
        view_.reset();
        list_.reset();
        model_.reset();
        // Takes back the permits nobody used, or the next test's batch would run straight through.
        // It must come after the batch has ended: a call taking a permit between available() and
        // acquire() would leave this line waiting for good.
        held_.release.acquire(held_.release.available());
    }

    // The rows follow three rules: up and down need PDF mode with merge and no running batch,
    // reveal needs an output, and remove needs no running batch. So a finished file in a running
    // merge keeps reveal alone. The expected lists are in order from left to right.
    void buttons_data() {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<PDFAction>("action");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("output");
        QTest::addColumn<QList<RowButton>>("expected");
        using B = RowButton;
        // The action is merge here too, which shows that merge alone brings no arrows outside PDF
        // mode.
        QTest::newRow("image") << Mode::image << PDFAction::merge << false << false
                               << QList{B::remove};
        QTest::newRow("image, done")
            << Mode::image << PDFAction::merge << false << true << QList{B::reveal, B::remove};
        QTest::newRow("image, running")
            << Mode::image << PDFAction::merge << true << false << QList<B>{};
        QTest::newRow("merge") << Mode::pdf << PDFAction::merge << false << false
                               << QList{B::up, B::down, B::remove};
        QTest::newRow("merge, done") << Mode::pdf << PDFAction::merge << false << true
                                     << QList{B::up, B::down, B::reveal, B::remove};
        QTest::newRow("merge, running, done")
            << Mode::pdf << PDFAction::merge << true << true << QList{B::reveal};
        QTest::newRow("split") << Mode::pdf << PDFAction::split << false << false
                               << QList{B::remove};
        QTest::newRow("compress, done")
            << Mode::pdf << PDFAction::compress << false << true << QList{B::reveal, B::remove};
        QTest::newRow("video, running, done")
            << Mode::video << PDFAction::merge << true << true << QList{B::reveal};
    }

    // Checks the first of two rows. In merge it is expected to have an up button even though
    // nothing is above it.
    void buttons() {
        QFETCH(Mode, mode);
        QFETCH(PDFAction, action);
        QFETCH(bool, running);
        QFETCH(bool, output);
        QFETCH(QList<RowButton>, expected);
        // The kind follows the mode so that both files are visible and row 0 is the first file.
        const FileKind kind = mode == Mode::image ? FileKind::image
                              : mode == Mode::pdf ? FileKind::pdf
                                                  : FileKind::video;
        fill({item(QStringLiteral("first"), kind), item(QStringLiteral("second"), kind)});
        model_->setMode(mode);
        model_->setPdfAction(action);
        // The output is set before the batch starts; the data rows that are both running and done
        // expect it to survive the start.
        if (output) {
            model_->setStatus(model_->items()[0].id, FileItem::Status::done(QStringLiteral("ok")),
                              QUrl::fromLocalFile(QStringLiteral("/tmp/out")));
        }
        if (running)
            startHeldBatch();
        settle();
        QCOMPARE(delegate()->buttonsFor(list_->itemAt(0)), expected);
        // What shows is what is laid out, right-aligned in the row.
        const RowLayout layout = layoutOf(0);
        QCOMPARE(layout.buttons.size(), expected.size());
        // An empty list has no last element to compare, as in the row for a running image without
        // output.
        if (!expected.isEmpty()) {
            QCOMPARE(layout.buttons.last().first, expected.last());
            QVERIFY(layout.buttons.last().second.right() <= optionFor(0).rect.right());
        }
    }

    // A waiting file shows its size, so the expected text is made by formatBytes() from the same
    // 2,500,000 bytes that statusLine() gives its file. Progress 0 counts as not known yet and
    // gives a busy text, while 0.4 gives a bar and no text.
    void statusLine_data() {
        QTest::addColumn<int>("status");  // index into the statuses below
        QTest::addColumn<RowLayout::StatusLook>("look");
        QTest::addColumn<QString>("text");
        QTest::newRow("waiting") << 0 << RowLayout::StatusLook::plain << formatBytes(2'500'000);
        QTest::newRow("working, no progress yet")
            << 1 << RowLayout::StatusLook::busy << QStringLiteral("Đang xử lý…");
        QTest::newRow("working with progress") << 2 << RowLayout::StatusLook::progress << QString();
        QTest::newRow("done") << 3 << RowLayout::StatusLook::done << QStringLiteral("1,2 MB");
        QTest::newRow("failed") << 4 << RowLayout::StatusLook::failed
                                << QStringLiteral("Không đọc được file");
        // Still done: its result, and a word that there is more to read.
        QTest::newRow("done with warnings")
            << 5 << RowLayout::StatusLook::done << QStringLiteral("1,2 MB, có ghi chú");
    }

    void statusLine() {
        QFETCH(int, status);
        QFETCH(RowLayout::StatusLook, look);
        QFETCH(QString, text);
        // The order is fixed by the index in statusLine_data(): a status inserted in the middle
        // would shift the later cases.
        const QList<FileItem::Status> statuses{
            FileItem::Status::waiting(),
            FileItem::Status::working(0),
            FileItem::Status::working(0.4),
            FileItem::Status::done(QStringLiteral("1,2 MB")),
            FileItem::Status::failed(QStringLiteral("Không đọc được file")),
            FileItem::Status::done(QStringLiteral("1,2 MB"),
                                   {QStringLiteral("Trang 2 ra trắng vì nội dung bị hỏng")})};
        fill({item(QStringLiteral("a.jpg"), FileKind::image, 2'500'000)});
        model_->setStatus(model_->items()[0].id, statuses[status]);
        settle();
        const RowLayout layout = layoutOf(0);
        QCOMPARE(layout.look, look);
        QCOMPARE(layout.statusText, text);
        // The bar must have some width but stay within 200 pixels, even in a row of a view 600
        // wide. For every other look its rectangle must be null, not merely narrow.
        if (look == RowLayout::StatusLook::progress) {
            QVERIFY(layout.progressBar.width() > 0);
            QVERIFY(layout.progressBar.width() <= 200);
        } else {
            QVERIFY(layout.progressBar.isNull());
        }
    }

    // A file with a valid thumbnail in the shared cache shows it in its
    // row, whole and in its proportions; a file without one keeps its type
    // icon.
    void rowIconIsTheCachedThumbnail() {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const ScratchCache cache(scratch.filePath(QStringLiteral("cache")));
        const QString photo = scratch.filePath(QStringLiteral("beach.jpg"));
        const QString plain = scratch.filePath(QStringLiteral("other.jpg"));
        QVERIFY(TestFiles::writeFile(photo, "not really a photo"));
        QVERIFY(TestFiles::writeFile(plain, "nor this"));
        const QColor green(20, 200, 60);
        QImage wide(128, 64, QImage::Format_RGB32);
        wide.fill(green);
        QVERIFY(ThumbnailCache::store(*ThumbnailCache::stateOf(photo), ThumbnailCache::Size::normal,
                                      wide));

        fill({FileItem(QUrl::fromLocalFile(photo), FileKind::image, 18),
              FileItem(QUrl::fromLocalFile(plain), FileKind::image, 8)});
        const auto near = [](const QColor& a, const QColor& b) {
            return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) +
                       qAbs(a.blue() - b.blue()) <
                   40;
        };
        const QRect icon = layoutOf(0).icon;
        QTRY_VERIFY(near(view_->viewport()->grab().toImage().pixelColor(icon.center()), green));
        const QImage shown = view_->viewport()->grab().toImage();
        // Twice as wide as high: a band across the middle of the square.
        QVERIFY(near(shown.pixelColor(icon.left() + 3, icon.center().y()), green));
        QVERIFY(!near(shown.pixelColor(icon.center().x(), icon.top() + 2), green));
        const QRect other = layoutOf(1).icon;
        for (int y = other.top(); y <= other.bottom(); y += 3) {
            for (int x = other.left(); x <= other.right(); x += 3)
                QVERIFY(!near(shown.pixelColor(x, y), green));
        }
    }

    // A file without a cached thumbnail gets one made (in the program, by
    // its thumbnail converter), shown in its row and written to the cache
    // for file managers; a file that cannot be thumbnailed keeps its type
    // icon and is not asked for again.
    void rowWithoutCachedThumbnailGetsOneMade() {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const ScratchCache cache(scratch.filePath(QStringLiteral("cache")));
        QStringList paths;
        for (const char* name : {"sunset.jpg", "broken.png"}) {
            paths << scratch.filePath(QLatin1String(name));
            QVERIFY(TestFiles::writeFile(paths.last(), "bytes"));
        }
        const auto fake = std::make_shared<FakeMaker>();
        model_->setThumbnailMaker(fake->maker());
        remakeView();

        fill({FileItem(QUrl::fromLocalFile(paths[0]), FileKind::image, 5),
              FileItem(QUrl::fromLocalFile(paths[1]), FileKind::image, 5)});
        const QColor orange(240, 140, 20);
        const QRect icon = layoutOf(0).icon;
        QTRY_VERIFY(near(view_->viewport()->grab().toImage().pixelColor(icon.center()), orange));
        RowThumbnails& thumbnails = delegate()->thumbnails();
        const int drawn = icon.width();
        QTRY_VERIFY(thumbnails.known(paths[1], drawn).has_value());
        QVERIFY(thumbnails.known(paths[1], drawn)->isNull());

        // A row 28 pixels wide is made for the cache's normal size.
        const ThumbnailCache::Found cached =
            ThumbnailCache::read(*ThumbnailCache::stateOf(paths[0]), ThumbnailCache::Size::normal);
        QCOMPARE(cached.refusal, ThumbnailCache::Refusal::none);
        QCOMPARE(cached.image.size(), QSize(128, 64));
        QVERIFY(!QFileInfo::exists(ThumbnailCache::fileFor(ThumbnailCache::uriFor(paths[1]),
                                                           ThumbnailCache::Size::normal)));

        // Painted again and again, nothing is asked twice.
        view_->viewport()->repaint();
        settle();
        QStringList calls = fake->seen();
        calls.sort();
        QCOMPARE(calls, (QStringList{"broken.png@128", "sunset.jpg@128"}));
        const QImage shown = view_->viewport()->grab().toImage();
        const QRect failed = layoutOf(1).icon;
        for (int y = failed.top(); y <= failed.bottom(); y += 3) {
            for (int x = failed.left(); x <= failed.right(); x += 3)
                QVERIFY(!near(shown.pixelColor(x, y), orange));
        }
    }

    // A maker that fails not on the file but by a fault of its own, or for
    // want of memory, leaves the row its type icon and is not asked again,
    // but the cause goes to the program's log.
    void unexpectedFailureIsTold_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cause");
        QTest::newRow("logic error") << "bug.png"
                                     << "no such page";
        QTest::newRow("out of memory") << "hog.png"
                                       << "bad_alloc";
    }
    void unexpectedFailureIsTold() {
        QFETCH(QString, name);
        QFETCH(QString, cause);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const ScratchCache cache(scratch.filePath(QStringLiteral("cache")));
        const QString path = scratch.filePath(name);
        QVERIFY(TestFiles::writeFile(path, "bytes"));
        const auto fake = std::make_shared<FakeMaker>();
        model_->setThumbnailMaker(fake->maker());
        remakeView();
        // The rows are not painted; the test asks for itself.
        view_->hide();
        fill({FileItem(QUrl::fromLocalFile(path), FileKind::image, 5)});
        RowThumbnails& thumbnails = delegate()->thumbnails();

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QRegularExpression::escape(name) + ".*" + cause));
        QVERIFY(thumbnails.thumbnail(path, 28).isNull());
        QTRY_VERIFY(thumbnails.known(path, 28).has_value());
        QVERIFY(thumbnails.known(path, 28)->isNull());
        QVERIFY(thumbnails.thumbnail(path, 28).isNull());
        settle();
        QCOMPARE(fake->seen(), QStringList{name + QStringLiteral("@128")});
    }

    // Making goes on beside a conversion batch: the make under way is not
    // stopped, and what rows ask meanwhile is made; rows removed, or gone
    // with a list replaced whole, are not made at all. A make given up on
    // beside the batch is asked once more after it, then remembered.
    void makingGoesOnBesideTheBatch() {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const ScratchCache cache(scratch.filePath(QStringLiteral("cache")));
        const QString slow = scratch.filePath(QStringLiteral("slow.jpg"));
        const QString kept = scratch.filePath(QStringLiteral("kept.png"));
        const QString gone = scratch.filePath(QStringLiteral("gone.png"));
        const QString broken = scratch.filePath(QStringLiteral("broken.png"));
        for (const QString& path : {slow, kept, gone, broken})
            QVERIFY(TestFiles::writeFile(path, "bytes"));
        const auto fake = std::make_shared<FakeMaker>();
        model_->setThumbnailMaker(fake->maker());
        remakeView();
        // The rows are not painted; the test asks for itself.
        view_->hide();
        fill({FileItem(QUrl::fromLocalFile(slow), FileKind::image, 5)});
        RowThumbnails& thumbnails = delegate()->thumbnails();

        QVERIFY(thumbnails.thumbnail(slow, 28).isNull());
        QTRY_COMPARE(fake->seen(), QStringList{"slow.jpg@128"});
        startHeldBatch();
        QVERIFY(!fake->stopSeen.load());

        // Asked during the batch: looked up, then waiting behind the make
        // under way.
        QVERIFY(thumbnails.thumbnail(kept, 28).isNull());
        QVERIFY(thumbnails.thumbnail(gone, 28).isNull());
        QTRY_COMPARE(thumbnails.waitingToMake(), 2);
        // A list replaced whole drops every ask; a row still shown asks
        // again.
        view_->reset();
        QCOMPARE(thumbnails.waitingToMake(), 0);
        QVERIFY(!thumbnails.known(gone, 28));
        QVERIFY(thumbnails.thumbnail(kept, 28).isNull());
        QTRY_COMPARE(thumbnails.waitingToMake(), 1);
        QVERIFY(!fake->stopSeen.load());
        // A removed row's make under way is stopped, and the next one is
        // made while the batch still runs.
        thumbnails.forget(slow);
        QTRY_VERIFY(fake->stopSeen.load());
        QTRY_VERIFY(thumbnails.known(kept, 28).has_value());
        QCOMPARE(thumbnails.known(kept, 28)->size(), QSize(28, 14));
        QVERIFY(model_->running());

        QVERIFY(thumbnails.thumbnail(broken, 28).isNull());
        QTRY_COMPARE(fake->seen().count(QStringLiteral("broken.png@128")), 1);
        QTRY_COMPARE(thumbnails.waitingToMake(), 1);
        QVERIFY(!thumbnails.known(broken, 28));
        held_.release.release(1);
        QTRY_VERIFY(!model_->running());
        QTRY_VERIFY(thumbnails.known(broken, 28).has_value());
        QVERIFY(thumbnails.known(broken, 28)->isNull());
        QCOMPARE(thumbnails.waitingToMake(), 0);
        QCOMPARE(fake->seen(),
                 (QStringList{"slow.jpg@128", "kept.png@128", "broken.png@128", "broken.png@128"}));
    }

    // Rows asked ahead (about to show) are made after every painted row,
    // the first asked ahead first; a row asked ahead and then painted is
    // made as painted; the asks of files far away are dropped.
    void asksAheadComeAfterPaintedRows() {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const ScratchCache cache(scratch.filePath(QStringLiteral("cache")));
        const auto pathOf = [&scratch](const char* name) {
            return scratch.filePath(QLatin1String(name) + QStringLiteral(".png"));
        };
        const QStringList names{"first", "ahead1", "ahead2", "painted1", "both", "far", "painted2"};
        for (const QString& name : names)
            QVERIFY(TestFiles::writeFile(pathOf(qPrintable(name)), "bytes"));
        const auto fake = std::make_shared<FakeMaker>();
        model_->setThumbnailMaker(fake->maker());
        remakeView();
        // The rows are not painted; the test asks for itself.
        view_->hide();
        RowThumbnails& thumbnails = delegate()->thumbnails();

        // The first make is held, so that every later ask waits, in order.
        fake->hold = true;
        QVERIFY(thumbnails.thumbnail(pathOf("first"), 28).isNull());
        QTRY_COMPARE(fake->seen(), QStringList{"first.png@128"});
        int waiting = 0;
        const auto asked = [&](const char* name, bool ahead) {
            if (ahead)
                thumbnails.askAhead(pathOf(name), 28);
            else
                thumbnails.thumbnail(pathOf(name), 28);
            ++waiting;
            // Looked up and queued before the next ask.
            return QTest::qWaitFor([&] { return thumbnails.waitingToMake() == waiting; });
        };
        QVERIFY(asked("ahead1", true));
        QVERIFY(asked("ahead2", true));
        QVERIFY(asked("painted1", false));
        QVERIFY(asked("both", true));
        QVERIFY(asked("far", true));
        QVERIFY(asked("painted2", false));
        QVERIFY(thumbnails.thumbnail(pathOf("both"), 28).isNull());
        QSet<QString> near;
        for (const QString& name : names) {
            if (name != QLatin1String("far"))
                near.insert(pathOf(qPrintable(name)));
        }
        thumbnails.keepOnly(near);
        QCOMPARE(thumbnails.waitingToMake(), waiting - 1);
        QVERIFY(!thumbnails.known(pathOf("far"), 28));

        fake->hold = false;
        QTRY_VERIFY(thumbnails.known(pathOf("ahead2"), 28).has_value());
        QCOMPARE(fake->seen(),
                 (QStringList{"first.png@128", "both.png@128", "painted2.png@128",
                              "painted1.png@128", "ahead1.png@128", "ahead2.png@128"}));
    }

    // The rows a page below the viewport get their thumbnails before they
    // are scrolled to, and rows further down are not asked for; once the
    // list scrolled far away, what the rows left behind asked is dropped,
    // and the rows a page above the new place are asked for.
    void rowsAboutToShowAreAskedAhead() {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const ScratchCache cache(scratch.filePath(QStringLiteral("cache")));
        const int count = 300;
        QList<FileItem> items;
        QStringList paths;
        for (int row = 0; row < count; ++row) {
            paths << scratch.filePath(
                QStringLiteral("row-%1.png").arg(row, 3, 10, QLatin1Char('0')));
            QVERIFY(TestFiles::writeFile(paths.last(), "bytes"));
            items << FileItem(QUrl::fromLocalFile(paths.last()), FileKind::image, 5);
        }
        const auto fake = std::make_shared<FakeMaker>();
        model_->setThumbnailMaker(fake->maker());
        remakeView();
        QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
        fill(items);
        RowThumbnails& thumbnails = delegate()->thumbnails();
        const auto rowOf = [](const QString& call) { return call.mid(4, 3).toInt(); };
        const QRect shown = view_->viewport()->rect();
        const auto visibleRows = [&] {
            return std::pair{view_->indexAt(QPoint(1, shown.top())).row(),
                             view_->indexAt(QPoint(1, shown.bottom())).row()};
        };
        const auto [first, last] = visibleRows();
        QCOMPARE(first, 0);
        const int page = last - first + 1;
        QVERIFY2(page > 2 && last + 3 * page < count, qPrintable(QString::number(page)));

        const int lastAhead = last + page;
        QTRY_VERIFY(thumbnails.known(paths[lastAhead], 28).has_value());
        QTRY_VERIFY(std::all_of(paths.cbegin(), paths.cbegin() + lastAhead + 1,
                                [&](const QString& p) { return thumbnails.known(p, 28); }));
        settle();
        QStringList calls = fake->seen();
        QCOMPARE(calls.size(), lastAhead + 1);
        for (const QString& call : calls)
            QVERIFY2(rowOf(call) <= lastAhead, qPrintable(call));
        QVERIFY(!thumbnails.known(paths[lastAhead + 1], 28));

        // Held at the middle, the rows there and about it wait; scrolled to
        // the end, only the make under way is left of them.
        fake->hold = true;
        view_->scrollTo(list_->index(count / 2), QAbstractItemView::PositionAtCenter);
        QTRY_COMPARE(fake->seen().size(), calls.size() + 1);
        QTRY_VERIFY(thumbnails.waitingToMake() >= page);
        view_->scrollToBottom();
        settle();
        const auto [bottomFirst, bottomLast] = visibleRows();
        QCOMPARE(bottomLast, count - 1);
        fake->hold = false;
        QTRY_VERIFY(thumbnails.known(paths[bottomFirst - page], 28).has_value());
        QTRY_COMPARE(thumbnails.waitingToMake(), 0);
        settle();
        calls = fake->seen().mid(calls.size());
        const int heldRow = rowOf(calls.takeFirst());
        QVERIFY2(qAbs(heldRow - count / 2) <= page, qPrintable(QString::number(heldRow)));
        QCOMPARE(calls.size(), bottomLast - (bottomFirst - page) + 1);
        for (const QString& call : calls)
            QVERIFY2(rowOf(call) >= bottomFirst - page, qPrintable(call));
    }

    // The start and the extension of a long name stay visible.
    void longNameIsCutInTheMiddle() {
        const QString name = QStringLiteral(
            "Ảnh cưới - album gia đình - Đà Lạt 2023 - bản gốc "
            "chưa chỉnh sửa gì cả, để gửi cho ông bà.jpg");
        fill({item(name, FileKind::image)});
        // Makes the row too narrow for the name. The layout is read only after settling, when the
        // row has its new width.
        view_->resize(320, 300);
        settle();
        const QString shown = layoutOf(0).nameText;
        QVERIFY(shown != name);
        QVERIFY(shown.startsWith(QStringLiteral("Ảnh")));
        QVERIFY(shown.endsWith(QStringLiteral(".jpg")));
        // The character is the ellipsis that stands for the part cut out.
        QVERIFY(shown.contains(QChar(0x2026)));
    }

    // Row 0 fails and has no output, row 1 is done and has one, so the two rows together offer
    // remove, reveal and a status text that is too long.
    void tooltips() {
        const QString error = QStringLiteral(
            "Không đọc được file: dữ liệu ảnh bị hỏng ở giữa, có thể file chưa tải về xong "
            "hoặc thẻ nhớ bị lỗi.");
        fill({item(QStringLiteral("a.jpg"), FileKind::image),
              item(QStringLiteral("b.jpg"), FileKind::image)});
        model_->setStatus(model_->items()[0].id, FileItem::Status::failed(error));
        model_->setStatus(model_->items()[1].id, FileItem::Status::done(QStringLiteral("1 MB")),
                          QUrl::fromLocalFile(QStringLiteral("/tmp/b.jpg")));
        view_->resize(360, 300);
        settle();

        // The line is cut short, the tooltip holds all of it.
        const RowLayout failed = layoutOf(0);
        // Confirms first that the text really was cut at this width; otherwise the full tooltip
        // would prove nothing.
        QVERIFY(failed.statusText != error);
        QCOMPARE(tooltipAt(failed.status.center()), error);
        QCOMPARE(tooltipAt(centreOf(0, RowButton::remove)), QStringLiteral("Bỏ khỏi danh sách"));
        QCOMPARE(tooltipAt(centreOf(1, RowButton::reveal)), QStringLiteral("Hiện trong thư mục"));
        // A finished row has no tooltip of its own, unless it has warnings:
        // they are all there, one to a line.
        QCOMPARE(tooltipAt(layoutOf(1).status.center()), QString());
        const QStringList warnings{
            QStringLiteral("Trang 2 ra trắng vì nội dung bị hỏng"),
            QStringLiteral("Không giữ được mục lục và liên kết trong b.pdf")};
        model_->setStatus(model_->items()[1].id,
                          FileItem::Status::done(QStringLiteral("1 MB"), warnings));
        settle();
        QCOMPARE(tooltipAt(layoutOf(1).status.center()), warnings.join(u'\n'));

        // The arrows exist only in merge, so the mode has to change. The two images stay in the
        // list, since a merge takes images as well as PDFs.
        model_->setMode(Mode::pdf);
        model_->setPdfAction(PDFAction::merge);
        settle();
        QCOMPARE(tooltipAt(centreOf(0, RowButton::up)), QStringLiteral("Lên trên"));
        QCOMPARE(tooltipAt(centreOf(0, RowButton::down)), QStringLiteral("Xuống dưới"));
    }

    // All three files are visible in merge, the image included, so row numbers and model indexes
    // agree throughout this test.
    void clicks() {
        fill({item(QStringLiteral("a.pdf"), FileKind::pdf),
              item(QStringLiteral("b.jpg"), FileKind::image),
              item(QStringLiteral("c.pdf"), FileKind::pdf)});
        model_->setMode(Mode::pdf);
        model_->setPdfAction(PDFAction::merge);
        // Gives the third file an output, without which it would have no reveal button to click.
        model_->setStatus(model_->items()[2].id, FileItem::Status::done(QStringLiteral("x")),
                          QUrl::fromLocalFile(QStringLiteral("/tmp/merged.pdf")));
        settle();

        // Moves a.pdf down one place: a, b, c becomes b, a, c.
        QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, centreOf(0, RowButton::down));
        settle();
        QCOMPARE(model_->items()[0].url.fileName(), QStringLiteral("b.jpg"));
        QCOMPARE(model_->items()[1].url.fileName(), QStringLiteral("a.pdf"));

        // The revealer runs during the click itself, so its result can be checked without
        // settling.
        QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, centreOf(2, RowButton::reveal));
        QCOMPARE(revealed_, QList{QUrl::fromLocalFile(QStringLiteral("/tmp/merged.pdf"))});

        // Row 1 is now a.pdf, because of the move above; removing it leaves b.jpg and c.pdf. The
        // position is worked out after settling and so belongs to the new order.
        QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, centreOf(1, RowButton::remove));
        settle();
        QCOMPARE(model_->items().size(), 2);
        QCOMPARE(model_->items()[1].url.fileName(), QStringLiteral("c.pdf"));

        // Pressing a button and letting go elsewhere does nothing.
        QTest::mousePress(view_->viewport(), Qt::LeftButton, {}, centreOf(0, RowButton::remove));
        // The release lands on the name of the same row, so being in the right row is not enough;
        // it has to be the pressed button.
        QTest::mouseRelease(view_->viewport(), Qt::LeftButton, {}, layoutOf(0).name.center());
        settle();
        QCOMPARE(model_->items().size(), 2);
    }

    // The keys act on the current row and only where the matching button exists, so the same key
    // is tried with and without its button.
    void keys() {
        fill({item(QStringLiteral("a.pdf"), FileKind::pdf),
              item(QStringLiteral("b.pdf"), FileKind::pdf),
              item(QStringLiteral("c.pdf"), FileKind::pdf)});
        model_->setMode(Mode::pdf);
        model_->setPdfAction(PDFAction::split);
        settle();
        view_->setFocus();
        view_->setCurrentIndex(list_->index(0));

        // No up and down buttons in split: Alt+Down does nothing.
        QTest::keyClick(view_.get(), Qt::Key_Down, Qt::AltModifier);
        QCOMPARE(model_->items()[0].url.fileName(), QStringLiteral("a.pdf"));

        model_->setPdfAction(PDFAction::merge);
        settle();
        // The order becomes b, a, c and the current row moves from 0 to 1 together with a.pdf. The
        // Delete below relies on that: it must hit the file just moved, not the one that took its
        // place.
        QTest::keyClick(view_.get(), Qt::Key_Down, Qt::AltModifier);
        settle();
        QCOMPARE(model_->items()[1].url.fileName(), QStringLiteral("a.pdf"));
        QCOMPARE(view_->currentIndex().row(), 1);

        QTest::keyClick(view_.get(), Qt::Key_Delete);
        settle();
        QCOMPARE(model_->items().size(), 2);
        QVERIFY(std::none_of(
            model_->items().cbegin(), model_->items().cend(),
            [](const FileItem& i) { return i.url.fileName() == QLatin1String("a.pdf"); }));

        // While running there is no remove button, so no Delete either.
        startHeldBatch();
        // Selects an existing row first, so that Delete has a target and its lack of effect comes
        // from the running batch.
        view_->setCurrentIndex(list_->index(0));
        QTest::keyClick(view_.get(), Qt::Key_Delete);
        QCOMPARE(model_->items().size(), 2);
    }

    // A status change repaints its row only; appends and single removals
    // keep the other rows; only an unrelated change resets the list.
    void changesReachTheViewAsRowChanges() {
        fill({item(QStringLiteral("a.jpg"), FileKind::image),
              item(QStringLiteral("b.jpg"), FileKind::image),
              item(QStringLiteral("c.jpg"), FileKind::image)});
        // The spies are created after the first fill, so the rows added there are not counted.
        QSignalSpy changed(list_.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy reset(list_.get(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(list_.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(list_.get(), &QAbstractItemModel::rowsRemoved);

        model_->setStatus(model_->items()[1].id, FileItem::Status::working(0.5));
        settle();
        QCOMPARE(changed.size(), 1);
        // The first two arguments of dataChanged are the top left and bottom right index; both in
        // row 1 means that no other row is repainted.
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);
        QCOMPARE(changed[0][1].toModelIndex().row(), 1);

        // Two files added together must come as one insertion. Arguments 1 and 2 of rowsInserted
        // are the first and last new row, here 3 and 4 after the three existing ones.
        fill({item(QStringLiteral("d.jpg"), FileKind::image),
              item(QStringLiteral("e.jpg"), FileKind::image)});
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted[0][1].toInt(), 3);
        QCOMPARE(inserted[0][2].toInt(), 4);

        // Removes c.jpg from row 2 of five. Four rows remain and d.jpg moves up into row 2.
        model_->remove(model_->items()[2]);
        settle();
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed[0][1].toInt(), 2);
        QCOMPARE(list_->rowCount(), 4);
        QCOMPARE(list_->itemAt(2).url.fileName(), QStringLiteral("d.jpg"));
        // Covers the status change, the append and the removal together: none of them may fall
        // back to a reset, which would lose the view's current row and selection.
        QCOMPARE(reset.size(), 0);

        model_->clear();
        settle();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(list_->rowCount(), 0);
    }

    // Every kind of list edit, each followed by a look at the rows: they
    // always match the model's visible items, in order, with their statuses.
    void rowsFollowEveryEdit() {
        // The counts are compared first, because the loop indexes the visible items by row and
        // would run past the end of a shorter list.
        const auto rowsMatch = [this] {
            const QList<FileItem> visible = model_->visibleItems();
            if (list_->rowCount() != visible.size())
                return false;
            for (int row = 0; row < list_->rowCount(); ++row) {
                if (!(list_->itemAt(row) == visible[row]))
                    return false;
            }
            return true;
        };
        fill({item(QStringLiteral("a.jpg"), FileKind::image),
              item(QStringLiteral("b.pdf"), FileKind::pdf),
              item(QStringLiteral("c.jpg"), FileKind::image),
              item(QStringLiteral("d.mp4"), FileKind::video),
              item(QStringLiteral("e.jpg"), FileKind::image)});
        QVERIFY(rowsMatch());
        model_->move(model_->items()[0], 2);  // a.jpg past b.pdf and c.jpg
        settle();
        QVERIFY(rowsMatch());
        QCOMPARE(list_->itemAt(0).url.fileName(), QStringLiteral("c.jpg"));
        model_->remove(model_->items().last());
        settle();
        QVERIFY(rowsMatch());
        model_->remove(model_->items()[1]);  // a hidden PDF: no row changes
        settle();
        QVERIFY(rowsMatch());
        model_->setStatus(model_->items()[0].id, FileItem::Status::failed(QStringLiteral("x")));
        model_->remove(model_->items()[1]);  // and a visible row in the same pass
        settle();
        QVERIFY(rowsMatch());
        // Only d.mp4 is a video, so the whole set of visible rows changes and one remains.
        model_->setMode(Mode::video);
        settle();
        QVERIFY(rowsMatch());
        QCOMPARE(list_->rowCount(), 1);
        // There is no settle() between the change of mode and the added file, so the list has to
        // take in both at once.
        model_->setMode(Mode::image);
        fill({item(QStringLiteral("f.jpg"), FileKind::image)});
        QVERIFY(rowsMatch());
        model_->clear();
        settle();
        QVERIFY(rowsMatch());
    }

    // Many changes in one pass of the event loop make one refresh; in a
    // list of 20000 a status change is still one row.
    void largeListsStayRowWise() {
        // The number in the name gives each file its own URL.
        QList<FileItem> items;
        for (int i = 0; i < 20000; ++i)
            items << item(QStringLiteral("IMG_%1.jpg").arg(i), FileKind::image);
        fill(items);
        QCOMPARE(list_->rowCount(), 20000);

        // Created after the fill, so the counts below belong to the status changes alone.
        QSignalSpy refreshed(list_.get(), &FileListModel::refreshed);
        QSignalSpy changed(list_.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy reset(list_.get(), &QAbstractItemModel::modelReset);
        // No event loop runs inside the loop, so the 50 changes, from 0 to 0.98, pile up and are
        // handled as one refresh with one dataChanged.
        for (int i = 0; i < 50; ++i)
            model_->setStatus(model_->items()[12345].id, FileItem::Status::working(i / 50.0));
        settle();
        QCOMPARE(refreshed.size(), 1);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 12345);
        // The last change wins. The value is computed by the same division as in the loop, so
        // comparing it exactly is fine.
        QCOMPARE(list_->itemAt(12345).status, FileItem::Status::working(49 / 50.0));
    }
};

// Creates the QApplication that the widgets need and runs the private slots as tests. The moc
// output is included after it because the Q_OBJECT class is defined in a source file, not in a
// header.
QTEST_MAIN(TestFileRow)
#include "TestFileRow.moc"
