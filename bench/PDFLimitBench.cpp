// PDF compression under a size limit, driven through the engine (the command
// line does not take a limit yet): for each source, a plain compress, then
// one compress per limit, each into a fresh folder. Prints one line per
// limit: the limit, the output's size on disk and its share of the limit,
// the image resolution and JPEG quality reached, the time and its ratio to
// the plain compress. Run by size-limit-pdf.sh.
//
// A limit is a byte count ("5000000"), or a fraction of the plain compress's
// output ("0.5c") or of the source ("0.1s"). FILTER=path uses another filter
// file.
#include "ImageConverter.h"
#include "Lang.h"
#include "PDFTools.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

struct Run {
    qint64 size = -1;  // -1: no output
    int dpi = 0, quality = 0;
    double seconds = 0;
    QString failure;
};

Run compress(const QString& source, qint64 maxBytes) {
    QTemporaryDir out;
    QElapsedTimer timer;
    timer.start();
    Run run;
    try {
        const auto result = PDFTools::compress(QUrl::fromLocalFile(source),
                                               QUrl::fromLocalFile(out.filePath("out.pdf")),
                                               nullptr, nullptr, maxBytes);
        if (result) {
            run.size = QFileInfo(result->output.toLocalFile()).size();
            run.dpi = result->imageDpi;
            run.quality = result->jpegQuality;
        } else {
            run.failure = QStringLiteral("not smaller, nothing written");
        }
    } catch (const ConvertError& e) {
        run.failure = e.message();
    }
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    return run;
}

qint64 limitFor(const QString& spec, qint64 sourceSize, qint64 plainSize) {
    if (spec.endsWith(QLatin1Char('c')))
        return qint64(spec.chopped(1).toDouble() * double(plainSize));
    if (spec.endsWith(QLatin1Char('s')))
        return qint64(spec.chopped(1).toDouble() * double(sourceSize));
    return spec.toLongLong();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (argc < 3) {
        QTextStream(stderr) << "usage: PDFLimitBench LIMITS SOURCE...   (LIMITS: "
                               "comma-separated, e.g. 5000000,0.5c,0.1s)\n";
        return 2;
    }
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    Lang::shared().setChoice(AppLanguage::en);
    ImageConverter::initialize();
    // Another filter file, to compare the limit's steps with plain runs.
    PDFTools::setFilterFilePath(qEnvironmentVariable("FILTER"));
    const QStringList limits = QString::fromLocal8Bit(argv[1]).split(QLatin1Char(','));

    for (int i = 2; i < argc; ++i) {
        const QString source = QString::fromLocal8Bit(argv[i]);
        const qint64 sourceSize = QFileInfo(source).size();
        const Run plain = compress(source, 0);
        out << QFileInfo(source).fileName() << ": " << sourceSize << " bytes; plain compress "
            << (plain.size >= 0 ? QString::number(plain.size) + QStringLiteral(" bytes")
                                : plain.failure)
            << QStringLiteral(", %1 s").arg(plain.seconds, 0, 'f', 2) << Qt::endl;
        const qint64 plainSize = plain.size >= 0 ? plain.size : sourceSize;
        for (const QString& spec : limits) {
            const qint64 limit = limitFor(spec, sourceSize, plainSize);
            if (limit <= 0)
                continue;
            const Run run = compress(source, limit);
            const QString time = QStringLiteral("%1 s (%2x plain)")
                                     .arg(run.seconds, 6, 'f', 2)
                                     .arg(run.seconds / std::max(plain.seconds, 1e-3), 0, 'f', 1);
            out << QStringLiteral("  limit %1 %2: ").arg(spec, 6).arg(limit, 10);
            if (run.size >= 0) {
                out << QStringLiteral("%1 bytes = %2 of limit, %3 dpi q%4, ")
                           .arg(run.size, 10)
                           .arg(double(run.size) / double(limit), 0, 'f', 3)
                           .arg(run.dpi, 3)
                           .arg(run.quality)
                    << time;
            } else {
                out << run.failure << ", " << time;
            }
            out << Qt::endl;
        }
    }
    return 0;
}
