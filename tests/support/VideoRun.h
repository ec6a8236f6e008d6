// One call of the video engine as the video tests make it, with all it
// reported, and the check that an output is the MP4 file the engine
// promises.
#pragma once

#include "MediaTools.h"

#include "VideoConverter.h"

#include <QFile>
#include <QtEndian>

#include <mutex>

namespace VideoRun {

using MediaTools::Probe;
using MediaTools::probe;

// The types of the top-level MP4 boxes, in file order.
inline QStringList topLevelBoxes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList boxes;
    qint64 at = 0;
    while (at + 8 <= file.size()) {
        file.seek(at);
        const QByteArray head = file.read(16);
        quint64 size = qFromBigEndian<quint32>(head.constData());
        if (size == 1 && head.size() == 16)
            size = qFromBigEndian<quint64>(head.constData() + 8);
        else if (size == 0)
            size = file.size() - at;
        boxes << QString::fromLatin1(head.mid(4, 4));
        if (size < 8)
            break;
        at += qint64(size);
    }
    return boxes;
}

// Why `path` is not the MP4 the engine promises: H.264 in 8-bit 4:2:0,
// upright (no display matrix), the index ahead of the media data. Empty when
// it is.
inline QString outputProblem(const QString& path) {
    const Probe p = probe(path);
    if (!p.ok)
        return QStringLiteral("ffprobe cannot read the output");
    if (!p.format["format_name"].toString().contains(QLatin1String("mp4")) ||
        p.format["tags"].toObject()["major_brand"].toString() != QLatin1String("isom"))
        return QStringLiteral("not an MP4 file");
    const QJsonObject v = p.video();
    if (v["codec_name"].toString() != QLatin1String("h264") ||
        v["pix_fmt"].toString() != QLatin1String("yuv420p"))
        return QStringLiteral("video is %1 %2")
            .arg(v["codec_name"].toString(), v["pix_fmt"].toString());
    if (v.contains(QLatin1String("side_data_list")))
        return QStringLiteral("the output still carries a display matrix");
    const QStringList boxes = topLevelBoxes(path);
    const qsizetype moov = boxes.indexOf(QStringLiteral("moov"));
    const qsizetype mdat = boxes.indexOf(QStringLiteral("mdat"));
    if (moov < 0 || mdat < 0 || moov > mdat)
        return QStringLiteral("boxes in order %1").arg(boxes.join(' '));
    return {};
}

// One call of the engine, with everything it reported.
struct Outcome {
    QUrl written;
    QString error;
    QList<double> reports;
    // What the engine warned about a finished export.
    QStringList warnings;
};

inline Outcome convert(const QString& source, const QString& to, VideoQuality quality,
                       const CancelFlag* cancel = nullptr,
                       const std::function<void(double)>& onReport = {}, qint64 maxBytes = 0) {
    Outcome outcome;
    std::mutex mutex;
    ConvertWarnings warnings;
    try {
        outcome.written = VideoConverter::convert(
            QUrl::fromLocalFile(source), QUrl::fromLocalFile(to), quality,
            [&](double p) {
                {
                    std::lock_guard lock(mutex);
                    outcome.reports << p;
                }
                if (onReport)
                    onReport(p);
            },
            cancel, &warnings, maxBytes);
        outcome.warnings = warnings.take();
    } catch (const ConvertError& e) {
        outcome.error = e.message();
    }
    return outcome;
}

}  // namespace VideoRun
