#include "SourceIo.h"

#include <QFile>

namespace LibAv {

namespace {

// FFmpeg's own file protocol reads in blocks of this size.
constexpr int bufferSize = 64 * 1024;

}  // namespace

SourceIo::SourceIo(const QByteArray& path) : file_(QFile::decodeName(path)) {
    if (!file_.isOpen())
        throw Unusable{};
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (!buffer)
        throw Unusable{};
    io_ = avio_alloc_context(buffer, bufferSize, 0, this, &SourceIo::readPacket, nullptr,
                             &SourceIo::seek);
    if (!io_) {
        av_free(buffer);
        throw Unusable{};
    }
}

SourceIo::~SourceIo() {
    if (io_) {
        // The buffer may have been replaced by FFmpeg since it was given.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

int SourceIo::readPacket(void* opaque, uint8_t* into, int length) {
    auto* self = static_cast<SourceIo*>(opaque);
    const qint64 got = self->file_.readAt(into, length, self->position_);
    if (got < 0)
        return AVERROR(EIO);
    if (got == 0)
        return AVERROR_EOF;
    self->position_ += got;
    return int(got);
}

int64_t SourceIo::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<SourceIo*>(opaque);
    const int64_t size = self->file_.size();
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += self->position_;
            break;
        case SEEK_END:
            offset += size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    self->position_ = offset;
    return offset;
}

InputPtr openInput(SourceIo& io, const QByteArray& path) {
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx)
        throw Unusable{};
    ctx->pb = io.context();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    Dict options;
    options.set("format_whitelist", containerWhitelist);
    options.set("protocol_whitelist", "none");
    options.set("codec_whitelist", decoderWhitelist);
    // The name only guides the probe, by its extension.
    if (avformat_open_input(&ctx, fileUrl(path).constData(), nullptr, options.ptr()) < 0)
        throw Unusable{};  // avformat_open_input has freed ctx
    return InputPtr(ctx);
}

}  // namespace LibAv
