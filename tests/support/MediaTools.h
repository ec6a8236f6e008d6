// What the video tests ask of the `ffmpeg` and `ffprobe` programs: making
// fixtures, reading a file's streams, counting its frames, and finding when
// its flashes and beeps start, so that timing can be checked by tools that
// are not the engine's own.
#pragma once

#include "Programs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSize>
#include <QStringList>

#include <algorithm>
#include <cstdlib>

namespace MediaTools {

// Runs `ffmpeg` or `ffprobe` and returns its standard output.
inline QByteArray runTool(const QString& program, const QStringList& args, bool* ok) {
    QByteArray out;
    *ok = Programs::run(program, args, &out);
    return out;
}

// Runs `ffmpeg` to make a fixture at `path`.
inline bool ffmpeg(const QStringList& args, const QString& path) {
    bool ok = false;
    runTool(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args + QStringList{path},
            &ok);
    return ok;
}

// Whether the `ffmpeg` program has an encoder of that name.
inline bool hasEncoder(const QString& name) {
    bool ok = false;
    const QByteArray list =
        runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-hide_banner", "-encoders"}, &ok);
    for (const QByteArray& line : list.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words[1] == name.toLatin1())
            return true;
    }
    return false;
}

// What ffprobe says about a file: its streams and its format.
struct Probe {
    bool ok = false;
    QList<QJsonObject> streams;
    QJsonObject format;

    QStringList streamKinds() const {
        QStringList kinds;
        for (const QJsonObject& s : streams)
            kinds << s["codec_type"].toString() + ':' + s["codec_name"].toString();
        return kinds;
    }
    QJsonObject first(const QString& type) const {
        for (const QJsonObject& s : streams) {
            if (s["codec_type"].toString() == type)
                return s;
        }
        return {};
    }
    QJsonObject video() const { return first(QStringLiteral("video")); }
    QJsonObject audio() const { return first(QStringLiteral("audio")); }
    QSize videoSize() const { return {video()["width"].toInt(), video()["height"].toInt()}; }
};

inline Probe probe(const QString& path) {
    Probe result;
    const QByteArray json =
        runTool(QStringLiteral("ffprobe"),
                {"-v", "error", "-show_streams", "-show_format", "-of", "json", path}, &result.ok);
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    for (const QJsonValue& s : root["streams"].toArray())
        result.streams << s.toObject();
    result.format = root["format"].toObject();
    return result;
}

// The number of pictures the first video stream decodes to; -1 when ffprobe
// fails.
inline int frameCount(const QString& path) {
    bool ok = false;
    const QByteArray out =
        runTool(QStringLiteral("ffprobe"),
                {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                 "stream=nb_read_frames", "-of", "csv=p=0", path},
                &ok);
    // A transport stream lists the stream once more under its program, and
    // MPEG-2's buffer side data adds an empty field.
    return ok ? out.trimmed().split('\n').first().split(',').first().toInt() : -1;
}

// The presentation times (seconds) of the first video stream's frames, in
// display order.
inline QList<double> frameTimes(const QString& path) {
    bool ok = false;
    const QByteArray times = runTool(QStringLiteral("ffprobe"),
                                     {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "frame=pts_time", "-of", "csv=p=0", path},
                                     &ok);
    // ffprobe may add a field separator and blank lines for side data.
    QList<double> pts;
    for (const QByteArray& line : times.split('\n')) {
        if (!line.trimmed().isEmpty())
            pts << line.split(',').first().trimmed().toDouble();
    }
    return pts;
}

// Times (seconds) at which a beep starts in the first sound stream: the
// first loud sample after at least 0.3 s of quiet.
inline QList<double> beepStarts(const QString& path) {
    bool ok = false;
    const QByteArray pcm = runTool(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "8000", "-f", "s16le", "-"},
        &ok);
    QList<double> starts;
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    qsizetype quiet = 8000;
    for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
        if (std::abs(samples[i]) > 6000) {
            if (quiet >= 2400)
                starts << double(i) / 8000;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return starts;
}

// Times (seconds) of the frames at which the picture turns from dark to
// light, as a player shows them.
inline QList<double> flashStarts(const QString& path) {
    const QList<double> pts = frameTimes(path);
    bool ok = false;
    const QByteArray grey =
        runTool(QStringLiteral("ffmpeg"),
                {"-v", "error", "-i", path, "-map", "0:v:0", "-vf", "scale=1:1,format=gray",
                 "-fps_mode", "passthrough", "-f", "rawvideo", "-"},
                &ok);
    QList<double> starts;
    bool light = false;
    for (qsizetype i = 0; i < std::min(pts.size(), grey.size()); ++i) {
        const bool now = quint8(grey[i]) > 128;
        if (now && !light)
            starts << pts[i];
        light = now;
    }
    return starts;
}

// How many frames FFmpeg's field detector finds interlaced.
inline int interlacedFrames(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), {"-v", "info", "-nostats", "-i", path, "-map", "0:v:0",
                                             "-vf", "idet", "-f", "null", "-"});
    if (!process.waitForFinished(120000))
        return -1;
    const QString log = QString::fromUtf8(process.readAllStandardError());
    // FFmpeg 7 also reports a detector of the first filter set-up that saw
    // no frame; the last report is the one of the whole clip.
    const qsizetype at = log.lastIndexOf(QLatin1String("Multi frame detection:"));
    if (at < 0)
        return -1;
    const QStringList words =
        log.mid(at).section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // "Multi frame detection: TFF: n BFF: n Progressive: n Undetermined: n"
    return words.value(4).toInt() + words.value(6).toInt();
}

}  // namespace MediaTools
