// FFmpeg's writes of an export go through the descriptor of its pending
// output, never through a path: in the converter that file is the one the
// program made and handed over, in a folder the converter may not open.
// The MP4 muxer's faststart step opens its output a second time, to read
// back what it moves; that opening is served from the same descriptor,
// reading by position.
#pragma once

#include "LibAv.h"

namespace LibAv {

// The bytes FFmpeg hands a write callback: read-only from libavformat 61
// (FFmpeg 7, Debian 13) on.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WrittenBytes = const uint8_t*;
#else
using WrittenBytes = uint8_t*;
#endif

class OutputIo {
public:
    // Over `fd` (open for reading and writing, kept by the caller), which
    // is emptied first. Throws Failure when no context can be made.
    explicit OutputIo(int fd);
    ~OutputIo();
    OutputIo(const OutputIo&) = delete;
    OutputIo& operator=(const OutputIo&) = delete;

    // Sets the writing context as `ctx`'s pb and makes its further
    // openings of the output read this file; both stay this object's, so
    // it must outlive `ctx`'s use of them. Any opening for writing fails.
    void serve(AVFormatContext* ctx);

    // Writes what is buffered; the first write error, or 0.
    int flush();

private:
    static int writePacket(void* opaque, WrittenBytes data, int length);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    static int openAgain(AVFormatContext* ctx, AVIOContext** pb, const char* url, int flags,
                         AVDictionary** options);
    static int closeAgain(AVFormatContext* ctx, AVIOContext* pb);

    int fd_;
    int64_t position_ = 0;
    int error_ = 0;
    AVIOContext* io_ = nullptr;
};

}  // namespace LibAv
