// Entry point of the window program: one instance per user, the shared
// model with the engines of this build, and the window.
//
// Files named on the command line (the file manager starts "tovira %U") are
// added as a drop would add them; when Tovira already runs they go to that
// window instead and this process ends. Quitting cancels a running batch and
// waits for the engines, so no partial output is left behind.
#include "ConvertModel.h"
#include "MainWindow.h"
#include "QtFilePanels.h"
#include "QuitOnSignal.h"
#include "SingleInstance.h"
#include "UpdateAlert.h"
#include "UpdateBanner.h"
#include "UpdateChecker.h"
#include "UpdateCommand.h"
#include "WorkerEngines.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovira"));
    QApplication::setApplicationVersion(QStringLiteral(TOVIRA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("io.github.tovira.Tovira"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("io.github.tovira.Tovira")));

    const QList<QUrl> files = urlsFromArguments(app.arguments().mid(1), QDir::currentPath());
    SingleInstance instance(SingleInstance::defaultSocketPath());
    if (instance.start(files) == SingleInstance::Role::forwarded)
        return 0;

    // The model's first use reads the stored options from the user's INI
    // store; the image library starts here, before any worker thread.
    ConvertModel& model = ConvertModel::shared();
    model.setEngines(workerEngines());
    // Rows' thumbnails come from a converter of their own, beside the one
    // conversions use.
    model.setThumbnailMaker(workerThumbnails());

    QtFilePanels panels;
    MainWindow window(model, &panels);
    // The update banner above the mode bar, the command in the Help menu,
    // and the alert, which starts the periodic check once the window shows.
    UpdateChecker& checker = UpdateChecker::shared();
    window.setBanner(new UpdateBanner(checker));
    installUpdateCommand(window.helpMenu(), checker);
    new UpdateAlert(&window, checker);
    QObject::connect(&instance, &SingleInstance::filesReceived, &window,
                     [&window](const QList<QUrl>& urls) {
                         window.addFromOutside(urls);
                         window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
                         window.show();
                         window.raise();
                         window.activateWindow();
                     });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &model,
                     [&model] { model.stopForQuit(); });
    quitOnSignals();

    window.show();
    // After the window is up, as files opened from outside always arrive.
    QMetaObject::invokeMethod(
        &window, [&window, files] { window.addFromOutside(files); }, Qt::QueuedConnection);
    return app.exec();
}
