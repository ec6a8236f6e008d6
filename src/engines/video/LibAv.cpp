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

FilterGraph makeFilterGraph(const QByteArray& sourceArgs, const QString& chain) {
    FilterGraph g;
    g.graph.reset(avfilter_graph_alloc());
    if (!g.graph)
        throw Failure{AVERROR(ENOMEM)};
    check(avfilter_graph_create_filter(&g.source, avfilter_get_by_name("buffer"), "in",
                                       sourceArgs.constData(), nullptr, g.graph.get()));
    check(avfilter_graph_create_filter(&g.sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                       nullptr, g.graph.get()));
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (outputs == nullptr || inputs == nullptr) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        throw Failure{AVERROR(ENOMEM)};
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = g.source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = g.sink;
    const int parsed = avfilter_graph_parse_ptr(g.graph.get(), chain.toLatin1().constData(),
                                                &inputs, &outputs, nullptr);
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    check(parsed);
    check(avfilter_graph_config(g.graph.get(), nullptr));
    return g;
}

}  // namespace LibAv
