// One run of tovira-cli: the model is given the paths exactly as a drop
// would give them, the batch is what the window's button would run, and
// every status and text printed is the model's own.
#pragma once

#include "CliOptions.h"
#include "ConvertModel.h"

#include <QHash>
#include <QObject>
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
    void batchFinished();
    void reportFinishedFiles();
    void report(const FileItem& item);
    void printSummary();
    void showProgress();
    void clearProgress();
    void finish(int status);
    void printMessage();
    // The model's item with this id, as it is now; null when it is no
    // longer listed.
    const FileItem* current(const QUuid& id);

    CliOptions options_;
    ConvertModel model_;
    QTextStream out_;
    QTextStream err_;
    bool terminal_ = false;
    bool progressShown_ = false;
    // Between a batch's start and its end; the model's own summary, written
    // for the window, is not printed then.
    bool batchRunning_ = false;
    QList<FileItem> batch_;
    // The files of the batch finish one after another in its order (a merge
    // all at once): the ones before this index have had their line.
    qsizetype reportedUpTo_ = 0;
    // Where each item stands in the model's list; a batch of 20000 files
    // must not search the list for every file at every change.
    QHash<QUuid, qsizetype> positions_;
    std::optional<int> interruptStatus_;
    qint64 lastProgressMs_ = 0;
};
