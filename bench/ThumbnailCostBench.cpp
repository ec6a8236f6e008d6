// What a row's thumbnail costs when the converter makes it: for each file
// given, RUNS thumbnails of PIXELS made one after another through the
// thumbnail converter as the program makes them (workerThumbnails), after
// one unmeasured make that starts the converter. Prints, per file, the
// median wall time of a make and the converter's user and system CPU time
// per make (its own and that of the job children it reaped, from
// /proc/PID/stat), and the thumbnail's size. Run by thumbnail-cost.sh.
// When the converter was started anew during a file's runs (it died or was
// retired for its memory), its CPU time is not comparable from before to
// after: the file's line says so instead of giving CPU figures.
//
//   ThumbnailCostBench RUNS PIXELS FILE...
#include "Lang.h"
#include "SettingsStore.h"
#include "WorkerEngines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTextStream>
#include <QThread>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

namespace {

struct Cpu {
    double userMs = 0;
    double systemMs = 0;
};

// The CPU time of process `pid` and of the children it has waited for;
// nothing once it is gone.
std::optional<Cpu> cpuOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which may hold spaces: state is
    // field 3, utime 14, stime 15, cutime 16, cstime 17.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double tick = 1000.0 / double(::sysconf(_SC_CLK_TCK));
    const auto field = [&](int number) { return fields.value(number - 3).toDouble() * tick; };
    return Cpu{field(14) + field(16), field(15) + field(17)};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        QTextStream(stderr) << "usage: ThumbnailCostBench RUNS PIXELS FILE...\n";
        return 2;
    }
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    Lang::shared().setChoice(AppLanguage::en);
    const int runs = std::max(1, args[1].toInt());
    const int pixels = args[2].toInt();

    std::atomic<qint64> converter{0};
    std::atomic<int> starts{0};
    WorkerOptions options = thumbnailWorkerOptions();
    options.started = [&converter, &starts](qint64 pid) {
        converter = pid;
        ++starts;
    };
    const MakeThumbnail make = workerThumbnails(options);
    CancelFlag cancel{false};

    QElapsedTimer clock;
    clock.start();
    try {
        make(args[3], pixels, cancel);
    } catch (const ConvertError& error) {
        out << "first make failed: " << error.message() << '\n';
        return 1;
    }
    out << "converter started and first thumbnail made in " << clock.elapsed() << " ms\n";
    out << "file\tthumbnail\twall ms (median)\tuser CPU ms\tsystem CPU ms\t(per thumbnail, " << runs
        << " runs, " << pixels << " px)\n";

    for (const QString& file : args.mid(3)) {
        std::vector<double> walls;
        QSize size;
        // The children of the runs before are reaped by now.
        QThread::msleep(200);
        const qint64 measured = converter;
        const int startsBefore = starts;
        const std::optional<Cpu> before = cpuOf(measured);
        try {
            for (int run = 0; run < runs; ++run) {
                clock.restart();
                const QByteArray png = make(file, pixels, cancel);
                walls.push_back(double(clock.nsecsElapsed()) / 1e6);
                size = QImage::fromData(png, "PNG").size();
            }
        } catch (const ConvertError& error) {
            out << QFileInfo(file).fileName() << "\tfailed: " << error.message() << '\n';
            continue;
        }
        // The converter reaps the last job's child just after its answer.
        QThread::msleep(200);
        const std::optional<Cpu> after = cpuOf(measured);
        out << QFileInfo(file).fileName() << '\t' << size.width() << 'x' << size.height() << '\t'
            << QString::number(median(walls), 'f', 1) << '\t';
        if (starts != startsBefore || converter != measured || !before || !after) {
            out << "no CPU figures: the converter was started anew during the runs ("
                << starts - startsBefore << " times)\n";
            continue;
        }
        out << QString::number((after->userMs - before->userMs) / runs, 'f', 1) << '\t'
            << QString::number((after->systemMs - before->systemMs) / runs, 'f', 1) << '\n';
    }
    return 0;
}
