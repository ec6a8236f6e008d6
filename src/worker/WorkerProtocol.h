// What the program and its converter process (tovira-worker) say to each
// other: one JSON object per line over a local stream socket, which is the
// converter's standard input and output.
//
// The program sends one job at a time, and may cancel the job in work:
//   {"job":7,"op":"image","lang":"vi","cpu":600,"inputs":["/p/a.heic"],
//    "to":"/p/a.jpg","format":"JPG","quality":0.85,"maxPixel":2048,"strip":true}
//   {"job":8,"op":"video","lang":"en","cpu":900,"inputs":[...],"to":...,
//    "videoQuality":"Nén vừa (1080p)"}            (also "merge", "split", "compress")
//   {"cancel":8}
// The converter says once that it is ready, then, for a job, any number of
// progress and temporary-item lines and one answer, each with the job's
// number:
//   {"ready":1,"pid":4242,"tmp":"/tmp/tovira-worker-Ab12Cd"}
//   {"job":8,"progress":0.42}
//   {"job":8,"temp":"/p/.a - compressed.tovira-Xy12Ab.mp4","created":true}
//   {"job":8,"ok":true,"output":"/p/a - compressed.mp4","size":1234}
//   {"job":8,"ok":false,"error":"Không đọc được ảnh"}
//   {"job":8,"ok":false,"cancelled":true,"error":"Đã huỷ"}
//   {"job":8,"ok":false,"memory":true}
// "ready" carries the protocol version; a converter of another version is
// not used. A compress whose result was not smaller answers ok without an
// output. Locations are local paths.
#pragma once

#include "Types.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace WorkerProtocol {

inline constexpr int version = 2;

// The exit status of a converter that ran out of its address space inside a
// library that cannot report it (GLib ends the process on a failed
// allocation).
inline constexpr int memoryLimitExitCode = 90;

enum class Op { image, merge, split, compress, video };
QString name(Op op);
std::optional<Op> opFromName(const QString& name);

struct Job {
    qint64 id = 0;
    Op op = Op::image;
    QString lang;           // "vi" or "en": the language of the answer's texts
    qint64 cpuSeconds = 0;  // CPU time the job may use (a video: per advance)
    QStringList inputs;     // the sources; one except for a merge
    QString to;             // the destination file, or the folder of a split
    ImageFormat format = ImageFormat::jpg;
    double quality = 0.85;
    std::optional<qint64> maxPixel;
    bool stripMetadata = true;
    VideoQuality videoQuality = VideoQuality::p1080;
};

QJsonObject toJson(const Job& job);
// Nothing when a field is missing or of the wrong type.
std::optional<Job> jobFromJson(const QJsonObject& object);

// Lines over a blocking stream socket. Writes never raise SIGPIPE; a peer
// that went away shows as a failed write or a closed read.
class LineChannel {
public:
    explicit LineChannel(int fd) : fd_(fd) {}

    enum class Read { line, timeout, closed };
    // Waits up to timeoutMs (-1: without end) for the next whole line and
    // parses it. `closed` covers the end of the stream, an error, an
    // overlong line and a line that is not a JSON object.
    Read read(int timeoutMs, QJsonObject* message);
    // Writes the object as one line; false when the peer is gone.
    bool write(const QJsonObject& message);

private:
    int fd_;
    QByteArray buffer_;
};

}  // namespace WorkerProtocol
