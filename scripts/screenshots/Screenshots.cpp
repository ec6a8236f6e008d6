// Renders the window in its main states into PNG files, for the README and
// for reviewers: the empty window, a list in progress, a PDF merge, a video
// with progress, the same list in English, and a dark theme.
//
// The window is the real one on the shared model; the engines are stand-ins
// that write files of a plausible size, fail where a name says so, and hold
// a file "in work" until its picture is taken. Run it offscreen through
// scripts/screenshots.sh.
#include "ConvertModel.h"
#include "FileCollector.h"
#include "Lang.h"
#include "MainWindow.h"
#include "OutputNaming.h"
#include "SettingsStore.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QSemaphore>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

namespace {

// Takes one window through a fixed series of scenes on the shared model and saves a picture of
// each. A scene fills the list, starts a batch where it needs one, and waits until a chosen file
// is seen in work. That file's worker is blocked in hold() on this semaphore, and the cancel in
// reset() ends the wait, so reset() has to run between scenes. The main thread waits through
// settle(), which keeps the window alive meanwhile.
QSemaphore gate;

// Holds the calling worker until the gate opens or the batch is cancelled.
void hold(const CancelFlag& cancel) {
    // Each try waits up to 20 ms, so a cancel is noticed soon without the worker spinning.
    while (!cancel.load() && !gate.tryAcquire(1, 20)) {
    }
    // The loop ends by a cancel or by an acquired permit; on a cancel the throw keeps the caller
    // from going on to write an output.
    if (cancel.load())
        throw ConvertError(QStringLiteral("cancelled"));
}

QUrl writeOutput(const QUrl& source, const QUrl& to, double ratio) {
    QFile out(to.toLocalFile());
    // Resizing sets the length without writing any data: 2'811'345 bytes at a ratio of 0.18 give a
    // file of 506'042, the fraction being cut off.
    if (out.open(QIODevice::WriteOnly))
        out.resize(qint64(QFileInfo(source.toLocalFile()).size() * ratio));
    return to;
}

Engines standIns() {
    Engines engines;
    // The behaviour is picked by file name, so renaming a sample file changes its scene: "scan"
    // fails, "IMG_2041" is held, the others finish at once.
    engines.convertImage = [](const ImageJob& job, const CancelFlag& cancel) {
        const QString name = job.source.fileName();
        if (name.contains(QLatin1String("scan")))
            throw ConvertError(L("Không chuyển được file"));
        if (name.contains(QLatin1String("IMG_2041")))
            hold(cancel);
        return writeOutput(job.source, job.destination, 0.18);
    };
    engines.convertVideo = [](const QUrl& source, const QUrl& to, VideoQuality, qint64,
                              const ProgressCallback& progress, const CancelFlag& cancel) {
        if (source.fileName().contains(QLatin1String("sinh nhat"))) {
            // Reported before the hold, because main() waits for a progress above 0 before it
            // takes the picture; the other way round both sides would wait for ever.
            progress(0.42);
            hold(cancel);
        }
        return writeOutput(source, to, 0.3);
    };
    return engines;
}

// Runs a nested event loop instead of sleeping, so repaints and events queued for the main thread
// are handled during the wait.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Files of the given sizes, sparse, so the list shows real sizes.
QList<QUrl> makeFiles(const QDir& dir, const QList<std::pair<QString, qint64>>& files) {
    QList<QUrl> urls;
    for (const auto& [name, size] : files) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.resize(size);
        urls << QUrl::fromLocalFile(file.fileName());
    }
    return urls;
}

void list(ConvertModel& model, const QList<QUrl>& urls) {
    model.finishAdd(urls, {}, false);
}

void reset(ConvertModel& model) {
    // The cancel comes first because it is what frees a held worker; the list is cleared only once
    // the model no longer runs.
    model.cancel();
    while (model.running())
        settle(20);
    model.clear();
    model.setMessage(std::nullopt);
    settle(50);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        QTextStream(stderr) << "usage: tovira-screenshots OUTPUT_FOLDER\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // hicolor is the fallback theme that icon themes build on and has few icons of its own, so it
    // counts as no theme here.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    const QPalette light = QApplication::palette();

    // Set before the language, the model and the window are touched, so they start on the
    // in-memory settings.
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    Lang::shared().setChoice(AppLanguage::vi);
    ConvertModel& model = ConvertModel::shared();
    model.setEngines(standIns());

    // Declared before the window, so the folder is deleted after the window is gone.
    QTemporaryDir temp;
    const QDir dir(temp.path());
    const QList<QUrl> photos = makeFiles(
        dir, {{QStringLiteral("IMG_2038.HEIC"), 2'811'345},
              {QStringLiteral("IMG_2039.HEIC"), 3'104'882},
              {QStringLiteral("scan hop dong.png"), 8'402'113},
              {QStringLiteral("IMG_2040.jpg"), 4'520'993},
              {QStringLiteral("IMG_2041.jpg"), 5'120'772},
              {QStringLiteral("Ảnh cưới - album gia đình - Đà Lạt 2023 - bản gốc.jpg"), 6'230'114},
              {QStringLiteral("IMG_2042.jpg"), 3'932'018}});
    const QList<QUrl> pdfs = makeFiles(dir, {{QStringLiteral("Hợp đồng thuê nhà.pdf"), 1'204'551},
                                             {QStringLiteral("Phụ lục 1.pdf"), 402'331},
                                             {QStringLiteral("CCCD mặt trước.jpg"), 1'851'200},
                                             {QStringLiteral("CCCD mặt sau.jpg"), 1'790'004}});
    // Index 1 must stay the "sinh nhat" file, since the video scene waits for that item's
    // progress.
    const QList<QUrl> videos = makeFiles(dir, {{QStringLiteral("Tết 2024.mov"), 412'883'001},
                                               {QStringLiteral("sinh nhat be Na.mp4"), 268'100'442},
                                               {QStringLiteral("VID_20240214.mp4"), 90'330'120}});

    MainWindow window(model);
    window.resize(900, 620);
    window.show();
    settle(200);

    const auto shoot = [&](const QString& name) {
        // Gives pending layout and repaints time to finish before the window is grabbed.
        settle(250);
        const QString path = out.filePath(name + QStringLiteral(".png"));
        window.grab().save(path);
        QTextStream(stdout) << path << "\n";
    };

    shoot(QStringLiteral("empty"));

    const auto photosInProgress = [&] {
        model.setMode(Mode::image);
        list(model, photos);
        model.start();
        // The size test guards the index: with fewer than five items the loop ends at once instead
        // of reading past the list.
        while (model.items().size() > 4 &&
               model.items()[4].status.kind() != FileItem::Status::Case::working) {
            settle(20);
        }
    };
    photosInProgress();
    shoot(QStringLiteral("list-in-progress"));
    reset(model);

    list(model, pdfs);
    model.setMode(Mode::pdf);
    model.setPdfAction(PDFAction::merge);
    shoot(QStringLiteral("pdf-merge"));
    reset(model);

    model.setMode(Mode::video);
    list(model, videos);
    model.start();
    // Ends once the held video's 0.42 has reached the model.
    while (model.items().size() > 1 && model.items()[1].status.progress() <= 0)
        settle(20);
    shoot(QStringLiteral("video-progress"));
    reset(model);

    Lang::shared().setChoice(AppLanguage::en);
    photosInProgress();
    shoot(QStringLiteral("english"));
    reset(model);
    Lang::shared().setChoice(AppLanguage::vi);

    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1f, 0x1f, 0x22));
    dark.setColor(QPalette::AlternateBase, QColor(0x2b, 0x2b, 0x2e));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa6));
    // The disabled colours come after the general ones: setColor without a group sets the role for
    // all groups and would overwrite them.
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x86));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x86));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x86));
    QApplication::setPalette(dark);
    photosInProgress();
    shoot(QStringLiteral("dark"));
    reset(model);
    QApplication::setPalette(light);
    return 0;
}
