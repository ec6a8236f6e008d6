// What the program and its converter process (tovira-worker) say to each
// other: one JSON object per line over a local stream socket, which is the
// converter's standard input and output.
//
// The program sends one job at a time, and may cancel the job in work:
//   {"job":7,"op":"image","lang":"vi","inputs":["/p/a.heic"],
//    "to":"/p/a.jpg","output":true,"fds":2,"format":"JPG","quality":0.85,
//    "maxPixel":2048,"strip":true}
//   {"job":8,"op":"video","lang":"en","inputs":[...],"to":...,
//    "videoQuality":"Nén vừa (1080p)","maxBytes":25000000}
//                                       (also "merge", "split", "compress")
//   {"job":9,"op":"thumbnail","lang":"vi","inputs":["/p/b.mov"],
//    "to":"","fds":1,"pixels":256}
//   {"cancel":8}
//   {"job":6,"outputFile":"a - trang 1.pdf","fds":1}
// "maxBytes", the size limit of an image, merge, compress or video job's
// output, is sent only when there is one.
// A thumbnail job is given its source only: the PNG comes back in its
// answer. No job is given a folder of the user's: a line that asks for one
// ("folder":true, which an older program sent) is refused.
// A job line comes with "fds" descriptors (SCM_RIGHTS), in this order: each source
// opened read-only; then, when the job says "output":true, the pending
// output the program made for "to" (writesThroughDescriptor): a file open
// for reading and writing, or for a split the fresh hidden folder for its
// pages, opened O_PATH.
// The converter reaches the user's files only through them: confined when
// it started, it can open none of the user's files or folders by name, so
// a job reads exactly those sources and writes only the output file it was
// handed, or the page files it is handed (WorkerSandbox.h); a folder's
// descriptor gives it no right beneath the folder. The program publishes
// the output once the job answers with it. A source the program cannot open fails
// before any job is sent.
// The converter says once that it is ready (with the Landlock ABI it
// confined itself with, 0 for none), then, for a job, any number of
// progress and temporary-item lines and one answer, each with the job's
// number:
//   {"ready":3,"pid":4242,"tmp":"/tmp/tovira-worker-Ab12Cd","landlock":7}
//   {"job":8,"progress":0.42}
//   {"job":8,"temp":"/p/.a - compressed.tovira-Xy12Ab.mp4","created":true}
//   {"job":6,"needOutput":"a - trang 1.pdf"}
//   {"job":8,"ok":true,"output":"/p/a - compressed.mp4","size":1234}
//   {"job":9,"ok":true,"output":"/p/Merged.pdf","warnings":["…"]}
//   {"job":9,"ok":true,"png":"iVBORw0KGgo…"}            (base64)
//   {"job":8,"ok":false,"error":"Không đọc được ảnh"}
//   {"job":8,"ok":false,"cancelled":true,"error":"Đã huỷ"}
//   {"job":8,"ok":false,"memory":true}
//   {"job":6,"ok":false,"error":"… thư mục a - các trang.","kept":"/p/a - các trang"}
// "kept" tells of a job that failed after keeping its output (a split with
// pages that could not be written): the program publishes it all the same.
// "ready" carries the protocol version; a converter of another version is
// not used. A compress whose result was not smaller answers ok without an
// output. "warnings", present only when there are any, are the engine's
// notes about an output it did write (ConvertWarnings.h), already in the
// job's language. Locations are local paths. These lines are the values of
// WorkerReply.h.
#pragma once

#include "ImageOptions.h"
#include "Types.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

namespace WorkerProtocol {

inline constexpr int version = 8;

// The exit status of a converter that ran out of its address space inside a
// library that cannot report it (GLib ends the process on a failed
// allocation).
inline constexpr int memoryLimitExitCode = 90;

enum class Op { image, merge, split, compress, video, thumbnail };

// The largest square a thumbnail job may ask for: the cache's large size.
// Its PNG stays well within a protocol line.
inline constexpr int maxThumbnailPixels = 256;
QString name(Op op);
std::optional<Op> opFromName(const QString& name);

// Whether the program makes a job's output itself and hands it over,
// rather than giving the job its destination folder: every operation with
// an output (a thumbnail's comes back in its answer).
bool writesThroughDescriptor(Op op);

struct Job {
    qint64 id = 0;
    Op op = Op::image;
    QString lang;        // "vi" or "en": the language of the answer's texts
    QStringList inputs;  // the sources; one except for a merge
    QString to;          // the destination file, or the folder of a split
    // An image job's options, sent as "format", "quality", "maxPixel",
    // "strip" and "maxBytes".
    ImageOptions image;
    VideoQuality videoQuality = VideoQuality::p1080;
    // The size limit of a merge, compress or video job (an image's is in
    // `image`); 0: none.
    qint64 maxBytes = 0;
    // The square a thumbnail job's picture fits, sent as "pixels".
    int thumbnailPixels = 0;
    // Whether the output's pending file has its descriptor after the
    // sources'.
    bool outputPassed = false;
    // The descriptors that came with the job (not part of its line): one
    // per input, and the output's or -1.
    std::vector<int> sourceFds;
    int outputFd = -1;
};

// How many descriptors come with the job's line ("fds" in it, which the
// converter reads even from a line that is no valid job).
inline qsizetype descriptorCount(const Job& job) {
    return job.inputs.size() + (job.outputPassed ? 1 : 0);
}
qsizetype descriptorCount(const QJsonObject& line);

// The program's answer to a NeedOutput (WorkerReply.h): the file `name`
// made for job `job`, whose descriptor comes with the line when `made`.
struct OutputFile {
    qint64 job = 0;
    QString name;
    bool made = false;
};
QJsonObject toJson(const OutputFile& file);
// Nothing when the line is no output-file line.
std::optional<OutputFile> outputFileFromJson(const QJsonObject& object);

QJsonObject toJson(const Job& job);
// Nothing when a field is missing or of the wrong type.
std::optional<Job> jobFromJson(const QJsonObject& object);

// Lines over a blocking stream socket. Writes never raise SIGPIPE; a peer
// that went away shows as a failed write or a closed read.
class LineChannel {
public:
    explicit LineChannel(int fd) : fd_(fd) {}
    int fd() const { return fd_; }

    enum class Read { line, timeout, closed };
    // Waits up to timeoutMs (-1: without end) for the next whole line and
    // parses it. `closed` covers the end of the stream, an error, an
    // overlong line and a line that is not a JSON object.
    Read read(int timeoutMs, QJsonObject* message);
    // Writes the object as one line, with `fds` passed along (SCM_RIGHTS);
    // false when the peer is gone.
    bool write(const QJsonObject& message, const std::vector<int>& fds = {});

    // The descriptors received so far and not yet taken, oldest first: those
    // of a line come with its first bytes, so a reader that takes a job's
    // count as it reads the job's line gets that job's.
    std::vector<int> takeDescriptors(qsizetype count);
    // Closes every received descriptor not taken.
    ~LineChannel();
    LineChannel(const LineChannel&) = delete;
    LineChannel& operator=(const LineChannel&) = delete;

private:
    int fd_;
    QByteArray buffer_;
    std::deque<int> received_;
};

}  // namespace WorkerProtocol
