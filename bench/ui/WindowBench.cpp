// Figures for the window: the time from launch to the first painted window
// (set up as the program sets it up), and the longest stalls of the main
// thread while 20000 files are added and while batches run. Run through
// bench/window-bench.sh.
//
//   WindowBench first-paint LAUNCH_NS   LAUNCH_NS: CLOCK_REALTIME at exec, in ns
//   WindowBench stalls
//   WindowBench thumbnails full|empty
//
// The stall probe is a 5 ms precise timer: a stall is how much later than due
// a tick arrives. The window is the real one on the model; the engines are
// stand-ins that take about a millisecond per image and report video
// progress every 50 ms, so the figures are the window's and the model's own
// cost, not the engines'.
//
// `thumbnails` adds 2000 photos whose thumbnails the shared cache holds
// (full) or does not hold (empty; XDG_CACHE_HOME must point at a scratch
// folder) and prints the time until the first and until every visible row
// shows its thumbnail, the same after scrolling to the middle, and the
// longest stalls meanwhile. With the cache empty the thumbnails are made by
// the program's thumbnail converter (TOVIRA_WORKER, as the program finds
// it): every photo is then the same 12 MP JPEG, linked under 2000 names.
//
// Every mode refuses to run unless XDG_CACHE_HOME names a folder other than
// ~/.cache, so that a run by hand never writes into, or times reads of, the
// user's own thumbnails. A set-up that fails (a fixture not written, a
// thumbnail not stored) stops the run with the reason: its figures would
// be of something else.
#include "ConvertModel.h"
#include "FileArea.h"
#include "FileListModel.h"
#include "FileListView.h"
#include "Lang.h"
#include "MainWindow.h"
#include "RealEngines.h"
#include "SettingsStore.h"
#include "ThumbnailCache.h"
#include "UpdateAlert.h"
#include "UpdateBanner.h"
#include "UpdateChecker.h"
#include "UpdateCommand.h"
#include "WorkerEngines.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>

namespace {

qint64 realtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// A set-up step that failed; main() prints it and ends the run.
struct SetupFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void require(bool done, const QString& what) {
    if (!done)
        throw SetupFailed(what.toStdString());
}

// An empty file at `path`.
void touch(const QString& path) {
    QFile file(path);
    require(file.open(QIODevice::WriteOnly), QStringLiteral("cannot write ") + path);
}

// Why the thumbnail cache of this run is not a scratch folder; empty when it is.
QString cacheRefusal() {
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        return QStringLiteral(
            "XDG_CACHE_HOME is not set to an absolute folder, so the thumbnail cache would be "
            "the user's own (~/.cache/thumbnails); run bench/window-bench.sh, or point "
            "XDG_CACHE_HOME at a scratch folder");
    const QString standard = QDir::homePath() + QStringLiteral("/.cache");
    const auto same = [](const QString& a, const QString& b) {
        const QString canonicalA = QFileInfo(a).canonicalFilePath();
        const QString canonicalB = QFileInfo(b).canonicalFilePath();
        return QDir::cleanPath(a) == QDir::cleanPath(b) ||
               (!canonicalA.isEmpty() && canonicalA == canonicalB);
    };
    if (same(cache, standard))
        return QStringLiteral("XDG_CACHE_HOME is ") + cache +
               QStringLiteral(", the user's own cache; point it at a scratch folder");
    return {};
}

// Records how late each tick of a 5 ms timer comes while it runs.
class StallProbe : public QObject {
public:
    explicit StallProbe(QObject* parent) : QObject(parent) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            lateNs_.append(std::max<qint64>(0, now - last_ - 5'000'000));
            last_ = now;
        });
    }
    void start() {
        lateNs_.clear();
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    void stop() { timer_.stop(); }
    void report(const QString& what) {
        std::sort(lateNs_.begin(), lateNs_.end());
        const qint64 worst = lateNs_.isEmpty() ? 0 : lateNs_.last();
        const qint64 p99 = lateNs_.isEmpty() ? 0 : lateNs_[qsizetype(lateNs_.size() * 0.99)];
        out() << what << ": longest stall " << worst / 1e6 << " ms, 99th percentile " << p99 / 1e6
              << " ms (" << lateNs_.size() << " ticks)\n";
        out().flush();
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    QList<qint64> lateNs_;
};

void runUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

Engines standIns() {
    Engines engines;
    engines.convertImage = [](const ImageJob& job, const CancelFlag&) {
        QThread::usleep(1000);
        return job.destination;
    };
    engines.convertVideo = [](const QUrl&, const QUrl& to, VideoQuality, qint64,
                              const ProgressCallback& progress, const CancelFlag& cancel) {
        for (int step = 1; step <= 20 && !cancel.load(); ++step) {
            QThread::msleep(50);
            progress(step / 20.0);
        }
        return to;
    };
    return engines;
}

int firstPaint(qint64 launchNs, qint64 mainNs) {
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    // What the program does before its window shows, engines and update
    // parts included.
    ConvertModel& model = ConvertModel::shared();
    model.setEngines(realEngines());
    MainWindow window(model);
    UpdateChecker& checker = UpdateChecker::shared();
    window.setBanner(new UpdateBanner(checker));
    installUpdateCommand(window.helpMenu(), checker);
    new UpdateAlert(&window, checker);

    struct PaintWatch : QObject {
        qint64 paintedNs = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && paintedNs == 0) {
                // Stamped once the whole first frame is painted and flushed.
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        paintedNs = realtimeNs();
                        QCoreApplication::quit();
                    },
                    Qt::QueuedConnection);
                paintedNs = -1;
            }
            return false;
        }
    } watch;
    window.installEventFilter(&watch);
    window.show();
    QApplication::exec();
    out() << "launch to first paint: " << (watch.paintedNs - launchNs) / 1e6 << " ms (main() at "
          << (mainNs - launchNs) / 1e6 << " ms)\n";
    return 0;
}

int stalls() {
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    Lang::shared().setChoice(AppLanguage::vi);
    ConvertModel& model = ConvertModel::shared();
    model.setEngines(standIns());
    MainWindow window(model);
    window.show();
    runFor(300);
    StallProbe probe(&window);

    QTemporaryDir temp;
    require(temp.isValid(), QStringLiteral("cannot make a temporary folder"));
    const QDir tree(temp.path());
    for (int folder = 0; folder < 200; ++folder) {
        const QString name = QStringLiteral("album %1").arg(folder, 3, 10, QLatin1Char('0'));
        require(tree.mkdir(name), QStringLiteral("cannot make ") + tree.filePath(name));
        for (int i = 1; i <= 100; ++i)
            touch(tree.filePath(name + QStringLiteral("/IMG_%1.jpg").arg(i)));
    }

    // A drop of the tree: the walk stops at 20000 entries.
    QElapsedTimer clock;
    probe.start();
    clock.start();
    FileArea::addLocal(model, {QUrl::fromLocalFile(temp.path())});
    runUntil([&] { return !model.items().isEmpty(); }, 60000);
    const qint64 listedMs = clock.elapsed();
    runFor(500);
    probe.stop();
    model.setMessage(std::nullopt);
    out() << "items listed: " << model.items().size() << " after " << listedMs << " ms\n";
    probe.report(QStringLiteral("adding 20000 files"));

    // An image batch over the whole list, stopped after five seconds. The
    // model's start() marks every file as waiting before the batch begins;
    // it is timed on its own, the probe runs from then on.
    clock.start();
    model.start();
    const qint64 startMs = clock.elapsed();
    probe.start();
    runFor(5000);
    model.cancel();
    runUntil([&] { return !model.running(); }, 60000);
    probe.stop();
    model.setMessage(std::nullopt);
    const auto finished = std::count_if(
        model.items().cbegin(), model.items().cend(),
        [](const FileItem& i) { return i.status.kind() == FileItem::Status::Case::done; });
    out() << "image batch over 20000 listed: start() took " << startMs << " ms, " << finished
          << " files done in 5 s\n";
    probe.report(QStringLiteral("image batch, after start() returned"));

    // Videos with progress reports, next to the 20000 listed images.
    QList<QUrl> videos;
    for (int i = 0; i < 3; ++i) {
        const QString path = tree.filePath(QStringLiteral("clip %1.mp4").arg(i));
        touch(path);
        videos << QUrl::fromLocalFile(path);
    }
    model.finishAdd(videos, {}, false);
    model.setMode(Mode::video);
    runFor(200);
    probe.start();
    model.start();
    runUntil([&] { return !model.running(); }, 60000);
    probe.stop();
    model.setMessage(std::nullopt);
    probe.report(QStringLiteral("video batch with progress (3 files)"));
    return 0;
}

// Rows of the list that show on screen now.
QList<int> visibleRows(const FileListView& view) {
    QList<int> rows;
    const QRect shown = view.viewport()->rect();
    for (int row = 0; row < view.model()->rowCount(); ++row) {
        if (view.visualRect(view.model()->index(row, 0)).intersects(shown))
            rows << row;
    }
    return rows;
}

// Milliseconds until the first and until every visible row shows its
// thumbnail; -1 for what never happened.
std::pair<qint64, qint64> fillTimes(const FileListView& view, int timeoutMs) {
    const RowThumbnails& thumbnails = view.rowDelegate()->thumbnails();
    const int pixels = qRound(28 * view.devicePixelRatioF());
    QElapsedTimer clock;
    clock.start();
    qint64 first = -1;
    qint64 all = -1;
    runUntil(
        [&] {
            const QList<int> rows = visibleRows(view);
            int done = 0;
            for (const int row : rows) {
                const QString path = view.list().itemAt(row).url.toLocalFile();
                const std::optional<QImage> known = thumbnails.known(path, pixels);
                if (known && !known->isNull())
                    ++done;
            }
            if (done > 0 && first < 0)
                first = clock.elapsed();
            if (!rows.isEmpty() && done == rows.size())
                all = clock.elapsed();
            return all >= 0;
        },
        timeoutMs);
    return {first, all};
}

int thumbnails(bool full) {
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    Lang::shared().setChoice(AppLanguage::vi);
    ConvertModel& model = ConvertModel::shared();
    model.setEngines(standIns());
    model.setThumbnailMaker(workerThumbnails());
    MainWindow window(model);
    window.resize(900, 700);
    window.show();
    runFor(300);
    auto* view = window.findChild<FileListView*>();
    require(view != nullptr, QStringLiteral("the window has no file list"));
    StallProbe probe(&window);

    QTemporaryDir temp;
    QTemporaryDir photoDir;
    require(temp.isValid() && photoDir.isValid(), QStringLiteral("cannot make a temporary folder"));
    const QByteArray photo = QFile::encodeName(photoDir.filePath(QStringLiteral("photo.jpg")));
    if (!full) {
        // A photo-like 12 MP picture: gradients and fine detail.
        QImage picture(4000, 3000, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                line[x] = qRgb(x * 255 / 4000, y * 255 / 3000, (x * y + x * 7 + y * 13) % 256);
        }
        require(picture.save(QFile::decodeName(photo), "JPEG", 92),
                QStringLiteral("cannot write the photo ") + QFile::decodeName(photo));
    }
    for (int i = 1; i <= 2000; ++i) {
        const QString path =
            temp.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        if (!full) {
            require(::link(photo.constData(), QFile::encodeName(path).constData()) == 0,
                    QStringLiteral("cannot link ") + path + QStringLiteral(": ") +
                        QString::fromLocal8Bit(std::strerror(errno)));
            continue;
        }
        QFile file(path);
        const QByteArray bytes = QByteArray::number(i);
        require(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(),
                QStringLiteral("cannot write ") + path);
        file.close();
        QImage picture(128, 96, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i % 360, 180, 200));
        const std::optional<ThumbnailCache::SourceState> state = ThumbnailCache::stateOf(path);
        require(state && ThumbnailCache::store(*state, ThumbnailCache::Size::normal, picture),
                QStringLiteral("cannot store the thumbnail of ") + path + QStringLiteral(" in ") +
                    ThumbnailCache::root());
    }

    QElapsedTimer clock;
    probe.start();
    clock.start();
    FileArea::addLocal(model, {QUrl::fromLocalFile(temp.path())});
    runUntil([&] { return !model.items().isEmpty(); }, 60000);
    const qint64 listedMs = clock.elapsed();
    const int fillTimeoutMs = full ? 30000 : 300000;
    const auto [first, all] = fillTimes(*view, fillTimeoutMs);
    // Rows that never fill in mean no cache was read or no converter made
    // anything, not a slow window.
    require(all >= 0, QStringLiteral("the visible rows did not all show a thumbnail within %1 s "
                                     "(is TOVIRA_WORKER the built converter?)")
                          .arg(fillTimeoutMs / 1000));
    out() << "cache " << (full ? "full" : "empty, thumbnails made") << ": " << model.items().size()
          << " listed after " << listedMs << " ms; first visible thumbnail "
          << (first < 0 ? -1 : listedMs + first) << " ms, all " << visibleRows(*view).size()
          << " visible " << (all < 0 ? -1 : listedMs + all) << " ms after the drop\n";
    runFor(200);
    probe.stop();
    probe.report(QStringLiteral("adding 2000 photos"));

    probe.start();
    view->scrollTo(view->model()->index(1000, 0), QAbstractItemView::PositionAtCenter);
    const auto [scrolledFirst, scrolledAll] = fillTimes(*view, fillTimeoutMs);
    require(scrolledAll >= 0,
            QStringLiteral("after scrolling, the visible rows did not all show a thumbnail "
                           "within %1 s")
                .arg(fillTimeoutMs / 1000));
    out() << "scrolled to the middle: first " << scrolledFirst << " ms, all visible " << scrolledAll
          << " ms\n";
    probe.stop();
    probe.report(QStringLiteral("scrolling"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const qint64 mainNs = realtimeNs();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString refusal = cacheRefusal();
    if (!refusal.isEmpty()) {
        QTextStream(stderr) << "WindowBench: " << refusal << '\n';
        return 2;
    }
    try {
        if (args.size() >= 3 && args[1] == QLatin1String("first-paint"))
            return firstPaint(args[2].toLongLong(), mainNs);
        if (args.size() >= 2 && args[1] == QLatin1String("stalls"))
            return stalls();
        if (args.size() >= 3 && args[1] == QLatin1String("thumbnails"))
            return thumbnails(args[2] == QLatin1String("full"));
    } catch (const SetupFailed& failed) {
        QTextStream(stderr) << "WindowBench: " << failed.what() << "; no figures\n";
        return 1;
    }
    QTextStream(stderr)
        << "usage: WindowBench first-paint LAUNCH_NS | stalls | thumbnails full|empty\n";
    return 2;
}
