// Prints, for each picture and each size limit, what the image engine makes
// under the limit against a conversion without one: the output's size as a
// share of the limit, the quality and long edge reached, the luma SSIM of
// the output (scaled back to the plain output's size when it was shrunk)
// against the plain output, the wall time as a multiple of the plain
// conversion's, the number of whole files the search encoded, and the
// smaller pictures it made ("red": reduced from the whole picture / all).
//
// Usage: ImageLimitBench FORMAT QUALITY LIMITS OUTDIR FILE...
//   FORMAT jpg|png|heic, QUALITY a fraction, LIMITS comma-separated bytes.
// Times are of ImageConverter::convert, run in this process one after the
// other; with RUNS=N in the environment, each picture's plain conversion and
// its limited ones run N times, alternating, and the medians are printed
// (the output of the last round is the one measured). The quality and the count of encodings come
// from SizeFit::fit run once more on the picture prepared as the converter prepares it without
// metadata (they are not part of convert's result).
#include "ImageColour.h"
#include "ImageConverter.h"
#include "ImageMetadata.h"
#include "LumaSsim.h"
#include "SizeFit.h"

#include "OutputNaming.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>

#include <vips/vips8>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using vips::VImage;

// The luma SSIM of `output` against `plain`, `output` scaled to its size.
double ssimAgainst(const QString& output, const QString& plain) {
    VImage a =
        VImage::new_from_file(plain.toUtf8().constData()).colourspace(VIPS_INTERPRETATION_sRGB);
    VImage b =
        VImage::new_from_file(output.toUtf8().constData()).colourspace(VIPS_INTERPRETATION_sRGB);
    a = a.extract_band(0, VImage::option()->set("n", 3)).cast(VIPS_FORMAT_UCHAR);
    b = b.extract_band(0, VImage::option()->set("n", 3)).cast(VIPS_FORMAT_UCHAR);
    if (b.width() != a.width() || b.height() != a.height()) {
        b = b.resize(double(a.width()) / b.width(),
                     VImage::option()
                         ->set("vscale", double(a.height()) / b.height())
                         ->set("kernel", VIPS_KERNEL_LANCZOS3));
    }
    size_t sizeA = 0;
    size_t sizeB = 0;
    const std::unique_ptr<void, decltype(&g_free)> pa(
        vips_image_write_to_memory(a.get_image(), &sizeA), &g_free);
    const std::unique_ptr<void, decltype(&g_free)> pb(
        vips_image_write_to_memory(b.get_image(), &sizeB), &g_free);
    if (!pa || !pb || sizeA != sizeB)
        return -1;
    return LumaSsim::rgbSsim(static_cast<const uint8_t*>(pa.get()),
                             static_cast<const uint8_t*>(pb.get()), a.width(), a.height());
}

// The picture as the converter hands it to the encoder without metadata.
VImage prepared(const QString& file, ImageFormat format) {
    VImage image = VImage::thumbnail(file.toUtf8().constData(), 100000,
                                     VImage::option()->set("size", VIPS_SIZE_DOWN));
    if (format != ImageFormat::png) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
        if (image.has_alpha())
            image = image.flatten(
                VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    }
    return ImageMetadata::prepared(ImageColour::forOutput(image, format), true);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s FORMAT QUALITY LIMITS OUTDIR FILE...\n", argv[0]);
        return 2;
    }
    ImageConverter::initialize();
    const QString name = QString::fromUtf8(argv[1]);
    const ImageFormat format = name == "png"    ? ImageFormat::png
                               : name == "heic" ? ImageFormat::heic
                                                : ImageFormat::jpg;
    const double quality = QString::fromUtf8(argv[2]).toDouble();
    QList<qint64> limits;
    for (const QString& limit : QString::fromUtf8(argv[3]).split(','))
        limits.append(limit.toLongLong());
    const QString out = QString::fromUtf8(argv[4]);
    std::printf("%-28s %9s %10s %6s %5s %6s %7s %6s %4s %4s %s\n", "file", "limit", "bytes",
                "/limit", "q", "edge", "ssim", "time×", "enc", "red", "note");
    const int runs = std::max(1, std::atoi(qgetenv("RUNS").isEmpty() ? "1" : qgetenv("RUNS")));
    for (int i = 5; i < argc; ++i) {
        const QString source = QString::fromUtf8(argv[i]);
        const QString base = QFileInfo(source).completeBaseName();
        const QString ext = rawValue(format);
        // Every round but the last writes into a folder of its own, removed
        // after it, so that each round writes under the same names.
        std::vector<double> plainTimes;
        std::vector<std::vector<double>> limitTimes(limits.size());
        QUrl plain;
        std::vector<QUrl> written(limits.size());
        std::vector<QString> notes(limits.size());
        std::vector<QStringList> warnings(limits.size());
        for (int round = 0; round < runs; ++round) {
            const bool last = round + 1 == runs;
            const QString folder = last ? out : out + "/round-" + QString::number(round);
            QDir().mkpath(folder);
            QElapsedTimer timer;
            timer.start();
            plain =
                ImageConverter::convert(QUrl::fromLocalFile(source),
                                        QUrl::fromLocalFile(folder + "/" + base + "-plain." + ext),
                                        {.format = format, .quality = quality});
            plainTimes.push_back(timer.nsecsElapsed() / 1e9);
            for (qsizetype k = 0; k < limits.size(); ++k) {
                ConvertWarnings roundWarnings;
                notes[k].clear();
                written[k].clear();
                timer.restart();
                try {
                    written[k] = ImageConverter::convert(
                        QUrl::fromLocalFile(source),
                        QUrl::fromLocalFile(folder + "/" + base + "-" + QString::number(limits[k]) +
                                            "." + ext),
                        {.format = format, .quality = quality, .maxBytes = limits[k]}, nullptr,
                        &roundWarnings);
                } catch (const ConvertError& error) {
                    notes[k] = error.message();
                }
                limitTimes[k].push_back(timer.nsecsElapsed() / 1e9);
                if (last)
                    warnings[k] = roundWarnings.take();
            }
            if (!last)
                QDir(folder).removeRecursively();
        }
        const double plainTime = median(plainTimes);
        const qint64 plainBytes = QFileInfo(plain.toLocalFile()).size();
        std::printf("%-28s %9s %10lld %6s %5s %6s %7s %6.2fs\n", qPrintable(base.left(28)), "none",
                    plainBytes, "", "", "", "", plainTime);
        for (qsizetype k = 0; k < limits.size(); ++k) {
            const qint64 limit = limits[k];
            const QString& note = notes[k];
            const double time = median(limitTimes[k]);
            if (written[k].isEmpty()) {
                std::printf("%-28s %9lld %10s %6s %5s %6s %7s %6.2f %4s %4s %s\n",
                            qPrintable(base.left(28)), limit, "-", "-", "-", "-", "-",
                            time / plainTime, "", "", qPrintable(note));
                continue;
            }
            const QString path = written[k].toLocalFile();
            const qint64 bytes = QFileInfo(path).size();
            // The search runs again only to report its quality and its
            // number of encodes; should it fail where the conversion did
            // not, the row says so instead of showing made-up figures.
            SizeFit::Fitted fitted;
            QString searchError;
            try {
                fitted = SizeFit::fit(prepared(source, format), format,
                                      std::clamp(int(std::lround(quality * 100)), 1, 100), limit,
                                      nullptr);
            } catch (const ConvertError& error) {
                searchError = QStringLiteral("search again failed: ") + error.message();
            }
            const VImage header = VImage::new_from_file(path.toUtf8().constData());
            const QStringList& rowNotes = warnings[k];
            const QString q =
                !searchError.isEmpty() ? QStringLiteral("?")
                : fitted.chromaOffset == 0
                    ? QString::number(fitted.quality)
                    : QStringLiteral("%1c%2").arg(fitted.quality).arg(fitted.chromaOffset);
            const QString reductions =
                QStringLiteral("%1/%2").arg(fitted.fromWhole).arg(fitted.reductions);
            std::printf("%-28s %9lld %10lld %6.3f %5s %6d %7.4f %6.2f %4d %4s %s\n",
                        qPrintable(base.left(28)), limit, bytes, double(bytes) / limit,
                        qPrintable(q), std::max(header.width(), header.height()),
                        ssimAgainst(path, plain.toLocalFile()), time / plainTime, fitted.attempts,
                        qPrintable(reductions),
                        !searchError.isEmpty() ? qPrintable(searchError)
                        : rowNotes.isEmpty()   ? ""
                                               : "shrunk");
        }
    }
    return 0;
}
