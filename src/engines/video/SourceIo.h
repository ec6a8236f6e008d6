// FFmpeg's reads of a source go through a SourceFile (positioned reads of
// the descriptor the converter was handed, or of the file opened here), so
// that the demuxer never opens a path itself.
#pragma once

#include "LibAv.h"
#include "SourceFile.h"

#include <QByteArray>

namespace LibAv {

class SourceIo {
public:
    // Opens `path` (a native path). Throws Unusable when it cannot be read.
    explicit SourceIo(const QByteArray& path);
    ~SourceIo();
    SourceIo(const SourceIo&) = delete;
    SourceIo& operator=(const SourceIo&) = delete;

    // The I/O context to set as an AVFormatContext's pb (with
    // AVFMT_FLAG_CUSTOM_IO); it stays this object's, so it must outlive the
    // format context that reads through it.
    AVIOContext* context() const { return io_; }

private:
    static int readPacket(void* opaque, uint8_t* into, int length);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    SourceFile file_;
    int64_t position_ = 0;
    AVIOContext* io_ = nullptr;
};

// The movie at `path` (a native path) opened through `io` with the video
// engine's whitelists of containers and decoders; a container that names
// other files (an external track) finds no protocol allowed to open them.
// `io` must outlive the result. Throws Unusable when FFmpeg cannot open it.
InputPtr openInput(SourceIo& io, const QByteArray& path);

}  // namespace LibAv
