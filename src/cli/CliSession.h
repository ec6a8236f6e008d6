// One run of tovira-cli: the model is given the paths exactly as a drop
// would give them, the batch is what the window's button would run, and
// every status and text printed is the model's own.
#pragma once

#include "CliOptions.h"
#include "ConvertModel.h"

#include <QObject>
#include <QSet>
#include <QTextStream>
#include <QUuid>

class SettingsStore;

class CliSession : public QObject {
    Q_OBJECT

public:
    CliSession(const CliOptions& options, SettingsStore& store, Engines engines);

    // Starts the run; the session quits the event loop with its exit status.
    void begin();
    // Asks the running batch to stop (Ctrl+C, SIGTERM); `status` becomes
    // the exit status once the file in work has been cleaned up.
    void interrupt(int status);

private:
    void addingFinished();
    void reportFinishedFiles();
    void showProgress();
    void clearProgress();
    void finish(int status);
    void printMessage();

    CliOptions options_;
    ConvertModel model_;
    QTextStream out_;
    QTextStream err_;
    bool terminal_ = false;
    bool progressShown_ = false;
    QList<FileItem> batch_;
    QSet<QUuid> reported_;
    std::optional<int> interruptStatus_;
    qint64 lastProgressMs_ = 0;
};
