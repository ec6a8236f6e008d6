// Wires the engine functions into the runner's set of engine calls.
//
// An engine that has warnings to give takes a ConvertWarnings it fills while
// it works; what it gathered goes with the location it returns.
#include "RealEngines.h"

#include "ConvertWarnings.h"
#include "ImageConverter.h"
#include "PDFTools.h"
#include "VideoConverter.h"

// The lambdas capture nothing and each call makes its own ConvertWarnings, so the returned Engines
// carries no state between conversions and the warnings of one call cannot end up with the result
// of another.
Engines realEngines() {
    ImageConverter::initialize();
    Engines engines;
    engines.convertImage = [](const ImageJob& job, const CancelFlag& cancel) -> Converted {
        ConvertWarnings warnings;
        // The engine runs in a statement of its own because C++ leaves the order of constructor
        // arguments in parentheses open. Written as one expression, warnings.take() could run
        // before the engine had filled it. The other calls keep the same order.
        const QUrl written =
            ImageConverter::convert(job.source, job.destination, job.options, &cancel, &warnings);
        return Converted(written, warnings.take());
    };
    engines.mergePDF = [](const QList<QUrl>& inputs, const QUrl& to, qint64 maxBytes,
                          const CancelFlag& cancel) {
        ConvertWarnings warnings;
        // The order of arguments changes here: the runner gives maxBytes before the cancel flag,
        // while merge() takes it last, after the warnings.
        const QUrl written = PDFTools::merge(inputs, to, &cancel, &warnings, maxBytes);
        return Converted(written, warnings.take());
    };
    engines.splitPDF = [](const QUrl& source, const QUrl& into, const CancelFlag& cancel) {
        ConvertWarnings warnings;
        const QUrl written = PDFTools::split(source, into, &cancel, &warnings);
        return Converted(written, warnings.take());
    };
    engines.compressPDF = [](const QUrl& source, const QUrl& to, qint64 maxBytes,
                             const CancelFlag& cancel) -> std::optional<CompressedPDF> {
        ConvertWarnings warnings;
        const std::optional<PDFTools::Compressed> result =
            PDFTools::compress(source, to, &cancel, &warnings, maxBytes);
        // An empty result is passed on as an empty optional, and warnings gathered up to that
        // point are dropped with the local object.
        if (!result)
            return std::nullopt;
        return CompressedPDF{result->output, result->size, warnings.take()};
    };
    engines.convertVideo = [](const QUrl& source, const QUrl& to, VideoQuality quality,
                              qint64 maxBytes, const ProgressCallback& progress,
                              const CancelFlag& cancel) -> Converted {
        ConvertWarnings warnings;
        const QUrl written =
            VideoConverter::convert(source, to, quality, progress, &cancel, &warnings, maxBytes);
        return Converted(written, warnings.take());
    };
    return engines;
}
