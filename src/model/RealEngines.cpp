// Wires the engine functions into the runner's set of engine calls.
#include "RealEngines.h"

#include "ImageConverter.h"
#include "PDFTools.h"
#include "VideoConverter.h"

Engines realEngines() {
    ImageConverter::initialize();
    Engines engines;
    engines.convertImage = [](const ImageJob& job, const CancelFlag& cancel) {
        return ImageConverter::convert(job.source, job.destination, job.format, job.quality,
                                       job.maxPixel, job.stripMetadata, &cancel);
    };
    engines.mergePDF = [](const QList<QUrl>& inputs, const QUrl& to, const CancelFlag& cancel) {
        return PDFTools::merge(inputs, to, &cancel);
    };
    engines.splitPDF = [](const QUrl& source, const QUrl& into, const CancelFlag& cancel) {
        return PDFTools::split(source, into, &cancel);
    };
    engines.compressPDF = [](const QUrl& source, const QUrl& to,
                             const CancelFlag& cancel) -> std::optional<CompressedPDF> {
        const std::optional<PDFTools::Compressed> result = PDFTools::compress(source, to, &cancel);
        if (!result)
            return std::nullopt;
        return CompressedPDF{result->output, result->size};
    };
    engines.convertVideo = [](const QUrl& source, const QUrl& to, VideoQuality quality,
                              const ProgressCallback& progress, const CancelFlag& cancel) {
        return VideoConverter::convert(source, to, quality, progress, &cancel);
    };
    return engines;
}
