// Measures one addition of a large folder end to end: the walk, the natural
// sort, classification and sizes on the worker, and the merge on the main
// thread. Prints the figures; the tree is made by add-files.sh.
#include "ConvertModel.h"
#include "Lang.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <sys/resource.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        QTextStream(stderr) << "usage: AddFilesBench FOLDER\n";
        return 2;
    }
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    MemorySettingsStore store;
    ConvertModel model(store);
    const QList<QUrl> urls{QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1]))};

    // The main-thread part is timed around the merge alone.
    qint64 mergeNs = 0;
    QElapsedTimer mergeTimer;
    QObject::connect(&model, &ConvertModel::loadingChanged, &model, [&] {
        if (!model.loading())
            mergeTimer.start();
    });
    QObject::connect(&model, &ConvertModel::itemsChanged, &model, [&] {
        mergeNs = mergeTimer.nsecsElapsed();
        app.quit();
    });

    QElapsedTimer total;
    total.start();
    model.add(urls);
    app.exec();
    const qint64 totalNs = total.nsecsElapsed();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    QTextStream(stdout) << "items added:        " << model.items().size() << "\n"
                        << "end to end:         " << totalNs / 1e6 << " ms\n"
                        << "main-thread merge:  " << mergeNs / 1e6 << " ms\n"
                        << "peak memory (RSS):  " << usage.ru_maxrss / 1024.0 << " MB\n";
    return 0;
}
