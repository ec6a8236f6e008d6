// The engine calls the batch runner makes, as one replaceable set.
//
// The window and the command line install the real engines (RealEngines.h);
// tests install their own to drive the runner through failures, slow files
// and late progress reports. Every call runs on a worker thread, throws
// ConvertError (or another exception, shown by its description) on failure,
// and returns the location it wrote with the warnings the engine gave about
// it (ConvertWarnings.h); a plain location converts to a result without any.
// A `maxBytes` (an image's in its options) above 0 is the size limit the
// output must meet; an engine that cannot meet it fails and writes nothing.
#pragma once

#include "Cancel.h"
#include "ImageOptions.h"
#include "Types.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

struct ImageJob {
    QUrl source;
    QUrl destination;
    ImageOptions options;
};

// What a successful engine call wrote, and what the user should read about it.
struct Converted {
    Converted(QUrl output, QStringList warnings = {})  // NOLINT: a location alone is a result
        : output(std::move(output)), warnings(std::move(warnings)) {}
    QUrl output;
    QStringList warnings;
};

struct CompressedPDF {
    QUrl output;
    qint64 size = 0;
    QStringList warnings = {};
};

using ProgressCallback = std::function<void(double)>;

// Makes the thumbnail of the local file at `path` as a PNG that fits a
// square of `pixels` (1 to 256); throws ConvertError when the file gives
// none. Runs on a worker thread; not part of a batch, and may run beside
// one.
using MakeThumbnail =
    std::function<QByteArray(const QString& path, int pixels, const CancelFlag& cancel)>;

struct Engines {
    std::function<Converted(const ImageJob&, const CancelFlag&)> convertImage;
    std::function<Converted(const QList<QUrl>& inputs, const QUrl& to, qint64 maxBytes,
                            const CancelFlag&)>
        mergePDF;
    std::function<Converted(const QUrl& source, const QUrl& into, const CancelFlag&)> splitPDF;
    std::function<std::optional<CompressedPDF>(const QUrl& source, const QUrl& to, qint64 maxBytes,
                                               const CancelFlag&)>
        compressPDF;
    std::function<Converted(const QUrl& source, const QUrl& to, VideoQuality, qint64 maxBytes,
                            const ProgressCallback&, const CancelFlag&)>
        convertVideo;
};
