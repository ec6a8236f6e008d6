// Error texts and allocations shared by the video engine's pipeline.
#include "LibAv.h"

#include <algorithm>

namespace LibAv {

QString errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (code == 0 || av_strerror(code, text, sizeof text) < 0)
        return {};
    return QString::fromUtf8(text);
}

const uint8_t* streamSideData(const AVStream* stream, AVPacketSideDataType type, size_t minSize) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 30, 100)  // FFmpeg 6.1: in the parameters
    const AVPacketSideData* side = av_packet_side_data_get(
        stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data, type);
    return side && side->size >= minSize ? side->data : nullptr;
#else
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, type, &size);
    return data && size >= minSize ? data : nullptr;
#endif
}

FramePtr newFrame() {
    FramePtr frame(av_frame_alloc());
    if (!frame)
        throw Failure{AVERROR(ENOMEM)};
    return frame;
}

PacketPtr newPacket() {
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        throw Failure{AVERROR(ENOMEM)};
    return packet;
}

std::vector<AVStream*> movieStreams(const AVFormatContext* ctx) {
    std::vector<AVStream*> candidates;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* st = ctx->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            candidates.push_back(st);
    }
    std::stable_partition(candidates.begin(), candidates.end(), [](const AVStream* st) {
        return (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
    });
    return candidates;
}

}  // namespace LibAv
