#include "OutputIo.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace LibAv {

namespace {

// FFmpeg's own file protocol works in blocks of this size.
constexpr int bufferSize = 64 * 1024;

// A read-only opening of the output: its own place in the same file.
struct Reader {
    int fd;
    int64_t position = 0;
};

int64_t sizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
}

// Where a seek of `whence` from `position` lands, or a negative error.
int64_t target(int fd, int64_t position, int64_t offset, int whence) {
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return sizeOf(fd);
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += position;
            break;
        case SEEK_END: {
            const int64_t size = sizeOf(fd);
            if (size < 0)
                return size;
            offset += size;
            break;
        }
        default:
            return AVERROR(EINVAL);
    }
    return offset < 0 ? AVERROR(EINVAL) : offset;
}

int readPacket(void* opaque, uint8_t* into, int length) {
    auto* reader = static_cast<Reader*>(opaque);
    ssize_t got;
    do {
        got = ::pread(reader->fd, into, size_t(length), off_t(reader->position));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return AVERROR(errno);
    if (got == 0)
        return AVERROR_EOF;
    reader->position += got;
    return int(got);
}

int64_t seekReader(void* opaque, int64_t offset, int whence) {
    auto* reader = static_cast<Reader*>(opaque);
    const int64_t to = target(reader->fd, reader->position, offset, whence);
    if (to >= 0 && (whence & ~AVSEEK_FORCE) != AVSEEK_SIZE)
        reader->position = to;
    return to;
}

AVIOContext* context(int writable, void* opaque, int (*read)(void*, uint8_t*, int),
                     int (*write)(void*, WrittenBytes, int), int64_t (*seek)(void*, int64_t, int)) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (!buffer)
        return nullptr;
    AVIOContext* io = avio_alloc_context(buffer, bufferSize, writable, opaque, read, write, seek);
    if (!io) {
        av_free(buffer);
        return nullptr;
    }
    io->seekable = AVIO_SEEKABLE_NORMAL;
    return io;
}

void release(AVIOContext* io) {
    // The buffer may have been replaced by FFmpeg since it was given.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

}  // namespace

OutputIo::OutputIo(int fd) : fd_(fd) {
    // As the file protocol truncates the file it opens: a try before may
    // have written more.
    if (::ftruncate(fd_, 0) != 0)
        throw Failure{AVERROR(errno)};
    io_ = context(1, this, nullptr, &OutputIo::writePacket, &OutputIo::seek);
    if (!io_)
        throw Failure{AVERROR(ENOMEM)};
}

OutputIo::~OutputIo() {
    release(io_);
}

void OutputIo::serve(AVFormatContext* ctx) {
    ctx->pb = io_;
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->opaque = this;
    ctx->io_open = &OutputIo::openAgain;
    ctx->io_close2 = &OutputIo::closeAgain;
}

int OutputIo::flush() {
    avio_flush(io_);
    return error_ != 0 ? error_ : io_->error;
}

int OutputIo::writePacket(void* opaque, WrittenBytes data, int length) {
    auto* self = static_cast<OutputIo*>(opaque);
    int left = length;
    while (left > 0) {
        const ssize_t n = ::pwrite(self->fd_, data, size_t(left), off_t(self->position_));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            self->error_ = n < 0 ? AVERROR(errno) : AVERROR(EIO);
            return self->error_;
        }
        data += n;
        left -= int(n);
        self->position_ += n;
    }
    return length;
}

int64_t OutputIo::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<OutputIo*>(opaque);
    const int64_t to = target(self->fd_, self->position_, offset, whence);
    if (to >= 0 && (whence & ~AVSEEK_FORCE) != AVSEEK_SIZE)
        self->position_ = to;
    return to;
}

int OutputIo::openAgain(AVFormatContext* ctx, AVIOContext** pb, const char*, int flags,
                        AVDictionary**) {
    // Only the output itself, and only to read: the muxer has no other file.
    if ((flags & AVIO_FLAG_WRITE) != 0)
        return AVERROR(EPERM);
    auto* self = static_cast<OutputIo*>(ctx->opaque);
    auto* reader = new Reader{self->fd_};
    *pb = context(0, reader, &readPacket, nullptr, &seekReader);
    if (!*pb) {
        delete reader;
        return AVERROR(ENOMEM);
    }
    return 0;
}

int OutputIo::closeAgain(AVFormatContext* ctx, AVIOContext* pb) {
    auto* self = static_cast<OutputIo*>(ctx->opaque);
    if (pb == nullptr || pb == self->io_)
        return 0;  // the writing context is this object's to free
    delete static_cast<Reader*>(pb->opaque);
    release(pb);
    return 0;
}

}  // namespace LibAv
