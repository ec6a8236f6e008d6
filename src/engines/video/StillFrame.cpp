// Finding, decoding and converting the one frame a video's thumbnail shows.
#include "StillFrame.h"

#include "Lang.h"
#include "LibAv.h"
#include "SourceIo.h"
#include "ToneMap.h"
#include "VideoPlan.h"

#include <QFile>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace StillFrame {

namespace {

using namespace LibAv;

// After the seek, at most this many frames are decoded on the way to the
// tenth: a clip with keyframes far apart (or one that cannot seek) gives
// the last of them rather than decoding minutes of video for a thumbnail.
constexpr int maxFramesDecoded = 300;

struct Source {
    std::unique_ptr<SourceIo> io;  // outlives input, which reads through it
    InputPtr input;
    AVStream* stream = nullptr;
    CodecPtr decoder;
};

ConvertError unusable() {
    return ConvertError(L(QStringLiteral("Không xử lý được video này")));
}

// The decoder of `stream` with the video engine's bounds; nothing when it
// cannot be opened or shows Dolby Vision without a base layer others read.
CodecPtr openDecoder(const AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    if (par->width <= 0 || par->height <= 0 || int64_t(par->width) * par->height > maxVideoPixels)
        return nullptr;
    const auto* dovi = reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(
        streamSideData(stream, AV_PKT_DATA_DOVI_CONF, sizeof(AVDOVIDecoderConfigurationRecord)));
    if (dovi != nullptr && dovi->bl_present_flag && dovi->dv_bl_signal_compatibility_id == 0)
        return nullptr;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr)
        return nullptr;
    CodecPtr dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), par) < 0)
        return nullptr;
    dec->pkt_timebase = stream->time_base;
    dec->thread_count = 0;
    dec->max_pixels = maxVideoPixels;
    dec->codec_whitelist = av_strdup(decoderWhitelist);
    if (avcodec_open2(dec.get(), codec, nullptr) < 0)
        return nullptr;
    return dec;
}

// The source opened as the video engine opens it, with the first video
// stream that decodes, the default one first; cover art is not the movie.
Source open(const QString& sourcePath) {
    Source source;
    try {
        const QByteArray path = QFile::encodeName(sourcePath);
        source.io = std::make_unique<SourceIo>(path);
        source.input = openInput(*source.io, path);
    } catch (const Unusable&) {
        throw unusable();
    }
    AVFormatContext* ctx = source.input.get();
    if (avformat_find_stream_info(ctx, nullptr) < 0)
        throw unusable();

    const std::vector<AVStream*> candidates = movieStreams(ctx);
    for (AVStream* st : candidates) {
        source.decoder = openDecoder(st);
        if (source.decoder) {
            source.stream = st;
            break;
        }
    }
    if (source.stream == nullptr)
        throw unusable();
    // Only the picture's packets are worth reading.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (ctx->streams[i] != source.stream)
            ctx->streams[i]->discard = AVDISCARD_ALL;
    }
    return source;
}

// A tenth of the way in, in the stream's time base; AV_NOPTS_VALUE when
// the duration is unknown.
int64_t tenthOfTheWay(const Source& source) {
    const AVFormatContext* ctx = source.input.get();
    const AVStream* st = source.stream;
    const int64_t start = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
    if (ctx->duration > 0)
        return av_rescale_q(start + ctx->duration / 10, AV_TIME_BASE_Q, st->time_base);
    if (st->duration > 0) {
        const int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        return first + st->duration / 10;
    }
    return AV_NOPTS_VALUE;
}

// Takes the frames the decoder has ready, keeping the latest in `kept`;
// true once one at or past `target` came (or any, when there is no target
// or the frame has no time).
bool takeFrames(AVCodecContext* dec, AVFrame* scratch, AVFrame* kept, int64_t target,
                int* decoded) {
    while (avcodec_receive_frame(dec, scratch) == 0) {
        av_frame_unref(kept);
        av_frame_move_ref(kept, scratch);
        ++*decoded;
        const int64_t at = kept->best_effort_timestamp;
        if (target == AV_NOPTS_VALUE || at == AV_NOPTS_VALUE || at >= target ||
            *decoded >= maxFramesDecoded)
            return true;
    }
    return false;
}

// The frame a tenth of the way in, or the last one decoded before the
// file or the frame budget ended.
FramePtr frameAtTenth(Source& source, const CancelFlag* cancel) {
    AVFormatContext* ctx = source.input.get();
    AVCodecContext* dec = source.decoder.get();
    const int index = source.stream->index;
    const int64_t target = tenthOfTheWay(source);
    // To the keyframe before the target; a file that cannot seek is read
    // from where it is, its start.
    if (target != AV_NOPTS_VALUE && target > 0)
        av_seek_frame(ctx, index, target, AVSEEK_FLAG_BACKWARD);

    PacketPtr packet = newPacket();
    FramePtr scratch = newFrame();
    FramePtr kept = newFrame();
    int decoded = 0;
    bool reached = false;
    while (!reached) {
        throwIfCancelled(cancel);
        if (av_read_frame(ctx, packet.get()) < 0)
            break;  // the end, or damage the demuxer cannot read past
        // A damaged packet is skipped; the next keyframe may decode.
        if (packet->stream_index == index && avcodec_send_packet(dec, packet.get()) >= 0)
            reached = takeFrames(dec, scratch.get(), kept.get(), target, &decoded);
        av_packet_unref(packet.get());
    }
    if (!reached && avcodec_send_packet(dec, nullptr) >= 0)
        takeFrames(dec, scratch.get(), kept.get(), target, &decoded);
    if (decoded == 0)
        throw unusable();
    return kept;
}

// The name libswscale knows a YUV matrix by (AVCOL_SPC_* codes).
const char* scaleMatrixName(int matrix) {
    switch (matrix) {
        case AVCOL_SPC_BT709:
            return "bt709";
        case AVCOL_SPC_FCC:
            return "fcc";
        case AVCOL_SPC_SMPTE240M:
            return "smpte240m";
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return "bt2020";
        default:
            return "bt601";
    }
}

// The filters from the decoded picture, already upright, to `size` in
// 8-bit sRGB. HDR goes through linear light and the Mobius tone curve, as
// the video engine shows it in SDR.
QString colourFilters(const VideoPlan::SourceColour& colour, VideoPlan::Size size) {
    const VideoPlan::ColourPlan plan = VideoPlan::colourPlanFor(colour);
    if (plan.range != VideoPlan::ColourPlan::Range::standard) {
        const bool hlg = plan.range == VideoPlan::ColourPlan::Range::hlg;
        return linearLightFilter(colour, hlg, size) +
               QStringLiteral(
                   ",tonemap=mobius:desat=0,"
                   "zscale=t=iec61966-2-1:p=bt709:r=full,format=gbrp,format=rgb24");
    }
    // The matrix is spelled out: an untagged HD clip is BT.709, which
    // libswscale would otherwise read as BT.601 and shift its colours.
    QString range;
    if (colour.fullRange)
        range = QStringLiteral(":in_range=pc");
    return QStringLiteral(
               "scale=%1:%2:flags=bicubic:in_color_matrix=%3%4:out_range=pc,format=rgb24")
        .arg(size.width)
        .arg(size.height)
        .arg(QLatin1String(scaleMatrixName(plan.matrix)))
        .arg(range);
}

// The size the picture is shown at, upright and in square pixels, fitted
// into a square of `pixels` without enlarging it.
VideoPlan::Size fittedSize(const AVFrame& frame, const VideoPlan::Orientation& orientation,
                           int pixels) {
    AVRational sar = frame.sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0)
        sar = {1, 1};
    double width = frame.width * av_q2d(sar);
    double height = frame.height;
    if (orientation.swapsSides)
        std::swap(width, height);
    const double scale = std::min({1.0, pixels / width, pixels / height});
    return {std::max(1, int(std::lround(width * scale))),
            std::max(1, int(std::lround(height * scale)))};
}

// Runs `frame` through `chain` and returns what comes out.
FramePtr filtered(const AVFrame& frame, const AVStream& stream, const QString& chain) {
    AVRational sar = frame.sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0)
        sar = {1, 1};
    const QByteArray sourceArgs =
        QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
            .arg(frame.width)
            .arg(frame.height)
            .arg(frame.format)
            .arg(stream.time_base.num)
            .arg(stream.time_base.den)
            .arg(sar.num)
            .arg(sar.den)
            .toLatin1();
    const FilterGraph graph = makeFilterGraph(sourceArgs, chain);

    check(av_buffersrc_add_frame_flags(graph.source, const_cast<AVFrame*>(&frame),
                                       AV_BUFFERSRC_FLAG_KEEP_REF));
    check(av_buffersrc_add_frame(graph.source, nullptr));
    FramePtr result = newFrame();
    check(av_buffersink_get_frame(graph.sink, result.get()));
    return result;
}

// The decoded frame turned upright, scaled and in sRGB.
Picture render(const AVFrame& frame, const AVStream& stream, int pixels) {
    const auto* matrix = reinterpret_cast<const int32_t*>(
        streamSideData(&stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    double rotateTag = 0;
    if (const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "rotate", nullptr, 0))
        rotateTag = QByteArray(tag->value).toDouble();
    const VideoPlan::Orientation orientation = VideoPlan::orientationFrom(matrix, rotateTag);

    const AVCodecParameters* par = stream.codecpar;
    const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
    VideoPlan::SourceColour colour;
    colour.primaries = par->color_primaries;
    colour.transfer = par->color_trc;
    colour.matrix = par->color_space;
    colour.rgbPixels = described != nullptr && (described->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    colour.fullRange =
        par->color_range == AVCOL_RANGE_JPEG || frame.color_range == AVCOL_RANGE_JPEG;
    colour.stored = {frame.width, frame.height};

    const VideoPlan::Size size = fittedSize(frame, orientation, pixels);
    QString chain = orientation.filters;
    if (!chain.isEmpty())
        chain += QLatin1Char(',');
    chain += colourFilters(colour, size);
    const FramePtr rgb = filtered(frame, stream, chain);
    if (rgb->format != AV_PIX_FMT_RGB24 || rgb->width < 1 || rgb->height < 1)
        throw Failure{};

    Picture picture{rgb->width, rgb->height, QByteArray()};
    const qsizetype row = qsizetype(rgb->width) * 3;
    picture.rgb.resize(row * rgb->height);
    for (int y = 0; y < rgb->height; ++y)
        std::copy_n(rgb->data[0] + qsizetype(y) * rgb->linesize[0], row,
                    picture.rgb.data() + y * row);
    return picture;
}

}  // namespace

Picture at(const QString& sourcePath, int pixels, const CancelFlag* cancel) {
    if (pixels < 1)
        throw unusable();
    throwIfCancelled(cancel);
    try {
        Source source = open(sourcePath);
        const FramePtr frame = frameAtTenth(source, cancel);
        return render(*frame, *source.stream, pixels);
    } catch (const Failure&) {
        throw unusable();
    }
}

}  // namespace StillFrame
