// The converter's resident memory over a long batch: converts the given
// photos one after another, round and round until COUNT files are done,
// through the converter process as the program does, and prints the
// converter's resident memory after every STEP files, with the number of
// converters started (a new one means the old one was ended, e.g. past the
// memory threshold). Run by worker-memory.sh.
#include "Lang.h"
#include "OutputNaming.h"
#include "SettingsStore.h"
#include "WorkerEngines.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <unistd.h>
#include <atomic>

namespace {

// VmRSS of a process in KiB; 0 when it is gone.
qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (argc < 6) {
        QTextStream(stderr) << "usage: WorkerMemoryBench FORMAT COUNT STEP OUTDIR PHOTO...\n";
        return 2;
    }
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    const auto format = fromRawValue<ImageFormat>(QString::fromLocal8Bit(argv[1]));
    const int count = std::atoi(argv[2]);
    const int step = std::max(1, std::atoi(argv[3]));
    const QString outDir = QString::fromLocal8Bit(argv[4]);
    QStringList photos;
    for (int i = 5; i < argc; ++i)
        photos << QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
    if (!format || count <= 0 || photos.isEmpty()) {
        QTextStream(stderr) << "bad arguments\n";
        return 2;
    }

    std::atomic<qint64> pid{0};
    std::atomic<int> starts{0};
    WorkerOptions options;
    options.started = [&](qint64 started) {
        pid = started;
        ++starts;
    };
    const Engines engines = workerEngines(options);
    CancelFlag cancel{false};
    QElapsedTimer timer;
    timer.start();
    out << "files\tconverter_rss_kib\tconverters_started\tseconds\n";
    int failures = 0;
    for (int done = 1; done <= count; ++done) {
        ImageJob job;
        job.source = QUrl::fromLocalFile(photos[(done - 1) % photos.size()]);
        job.options.format = *format;
        job.destination =
            uniqueURL(QUrl::fromLocalFile(outDir), QStringLiteral("out"), ext(*format));
        try {
            QFile::remove(engines.convertImage(job, cancel).output.toLocalFile());
        } catch (const ConvertError& error) {
            ++failures;
            QTextStream(stderr) << "file " << done << ": " << error.message() << '\n';
            if (done == 1)
                return 1;  // nothing to measure
        }
        if (done == 1 || done % step == 0 || done == count) {
            out << done << '\t' << residentKiB(pid) << '\t' << starts << '\t'
                << QString::number(timer.elapsed() / 1000.0, 'f', 1) << '\n';
            out.flush();
        }
    }
    return failures == 0 ? 0 : 1;
}
