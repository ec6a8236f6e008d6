// The engine calls the batch runner makes, as one replaceable set.
//
// The window and the command line install the real engines (RealEngines.h);
// tests install their own to drive the runner through failures, slow files
// and late progress reports. Every call runs on a worker thread, throws
// ConvertError (or another exception, shown by its description) on failure,
// and returns the location it wrote.
#pragma once

#include "Cancel.h"
#include "Types.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <optional>

struct ImageJob {
    QUrl source;
    QUrl destination;
    ImageFormat format = ImageFormat::jpg;
    double quality = 0.85;
    std::optional<qint64> maxPixel;
    bool stripMetadata = true;
};

struct CompressedPDF {
    QUrl output;
    qint64 size = 0;
};

using ProgressCallback = std::function<void(double)>;

struct Engines {
    std::function<QUrl(const ImageJob&, const CancelFlag&)> convertImage;
    std::function<QUrl(const QList<QUrl>& inputs, const QUrl& to, const CancelFlag&)> mergePDF;
    std::function<QUrl(const QUrl& source, const QUrl& into, const CancelFlag&)> splitPDF;
    std::function<std::optional<CompressedPDF>(const QUrl& source, const QUrl& to,
                                               const CancelFlag&)>
        compressPDF;
    std::function<QUrl(const QUrl& source, const QUrl& to, VideoQuality, const ProgressCallback&,
                       const CancelFlag&)>
        convertVideo;
};
