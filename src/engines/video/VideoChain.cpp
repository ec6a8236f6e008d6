// Decoder, filter graph and x264 encoder of the video engine's picture path.
#include "VideoChain.h"

#include "ToneMap.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <utility>

namespace LibAv {

namespace {

AVRational validSar(AVRational sar) {
    return sar.num > 0 && sar.den > 0 ? sar : AVRational{1, 1};
}

// Takes the next frame a graph has ready into `frame`, its timestamp in
// `timeBase`; false when it has none yet or has ended. The graph's own time
// base may differ: the deinterlacer halves it (it could send one frame per
// field), and a timestamp read in the wrong one plays the picture at half
// speed and late.
bool nextFrame(AVFilterContext* sink, AVFrame* frame, AVRational timeBase) {
    const int got = av_buffersink_get_frame(sink, frame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
        return false;
    check(got);
    if (frame->pts != AV_NOPTS_VALUE)
        frame->pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(sink), timeBase);
    return true;
}

}  // namespace

VideoChain::VideoChain(AVStream* stream, const VideoPlan::Settings& settings, int64_t startOffset)
    : stream_(stream),
      settings_(settings),
      startOffset_(startOffset),
      fedFrame_(newFrame()),
      decoded_(newFrame()),
      filtered_(newFrame()),
      toneMappedFrame_(newFrame()),
      encoded_(newPacket()) {
    const AVCodecParameters* par = stream->codecpar;
    if (par->width <= 0 || par->height <= 0 || int64_t(par->width) * par->height > maxVideoPixels)
        throw Unusable{};
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr)
        throw Unusable{};
    dec_.reset(avcodec_alloc_context3(codec));
    if (!dec_ || avcodec_parameters_to_context(dec_.get(), par) < 0)
        throw Unusable{};
    dec_->pkt_timebase = stream->time_base;
    dec_->thread_count = 0;  // as many as there are cores
    dec_->max_pixels = maxVideoPixels;
    dec_->codec_whitelist = av_strdup(decoderWhitelist);
    if (avcodec_open2(dec_.get(), codec, nullptr) < 0)
        throw Unusable{};

    // Dolby Vision whose base layer has a compatible signal (profile 8: HLG,
    // HDR10 or SDR) converts through that layer; without one (profile 5)
    // there is nothing a standard decoder shows right.
    const auto* dovi = reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(
        streamSideData(stream, AV_PKT_DATA_DOVI_CONF, sizeof(AVDOVIDecoderConfigurationRecord)));
    if (dovi != nullptr && dovi->bl_present_flag && dovi->dv_bl_signal_compatibility_id == 0)
        throw DolbyVisionOnly{};

    const auto* matrix = reinterpret_cast<const int32_t*>(
        streamSideData(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    double rotateTag = 0;
    if (const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "rotate", nullptr, 0))
        rotateTag = QByteArray(tag->value).toDouble();
    orientation_ = VideoPlan::orientationFrom(matrix, rotateTag);

    AVRational sar = validSar(stream->sample_aspect_ratio.num > 0 ? stream->sample_aspect_ratio
                                                                  : par->sample_aspect_ratio);
    VideoPlan::Size upright{par->width, par->height};
    if (orientation_.swapsSides) {
        std::swap(upright.width, upright.height);
        std::swap(sar.num, sar.den);
    }
    shown_ = {std::max(2, static_cast<int>(std::lround(upright.width * av_q2d(sar)))),
              upright.height};
    if (settings.boxLong <= 0) {
        // The full-size preset keeps the stored picture and its pixel shape.
        output_ = VideoPlan::fitInBox(upright, settings);
        outputSar_ = sar;
    } else {
        // The size presets fit what is shown, and write square pixels.
        output_ = VideoPlan::fitInBox(shown_, settings);
        outputSar_ = {1, 1};
    }
    frameRate_ = av_guess_frame_rate(nullptr, stream, nullptr);
    // Until two frames have been seen, a frame lasts what the rate says.
    if (frameRate_.num > 0 && frameRate_.den > 0)
        frameDuration_ =
            std::max<int64_t>(1, av_rescale_q(1, av_inv_q(frameRate_), stream->time_base));
    firstFrameDuration_ = frameDuration_;

    const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(AVPixelFormat(par->format));
    VideoPlan::SourceColour colour;
    colour.primaries = par->color_primaries;
    colour.transfer = par->color_trc;
    colour.matrix = par->color_space;
    colour.rgbPixels = pixels != nullptr && (pixels->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    colour.fullRange = par->color_range == AVCOL_RANGE_JPEG;
    colour.stored = {par->width, par->height};
    sourceColour_ = colour;
    colour_ = VideoPlan::colourPlanFor(colour);
}

double VideoChain::frameRate() const {
    return frameRate_.num > 0 && frameRate_.den > 0 ? av_q2d(frameRate_) : 0;
}

void VideoChain::openEncoder(const VideoPlan::RateControl& rate) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr)
        throw Failure{AVERROR_ENCODER_NOT_FOUND};
    enc_.reset(avcodec_alloc_context3(codec));
    if (!enc_)
        throw Failure{AVERROR(ENOMEM)};
    AVCodecContext* enc = enc_.get();
    enc->width = output_.width;
    enc->height = output_.height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->sample_aspect_ratio = outputSar_;
    // Timestamps go through unchanged, so variable frame rate phone clips
    // keep their timing; the frame rate only guides x264's rate control.
    enc->time_base = stream_->time_base;
    if (frameRate_.num > 0 && frameRate_.den > 0)
        enc->framerate = frameRate_;
    // The tags say what the filters made of the pixels (VideoPlan.h); the
    // range is always limited.
    enc->color_primaries = AVColorPrimaries(colour_.primaries);
    enc->color_trc = AVColorTransferCharacteristic(colour_.transfer);
    enc->colorspace = AVColorSpace(colour_.matrix);
    enc->color_range = AVCOL_RANGE_MPEG;
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // MP4 keeps SPS/PPS in the sample description
    enc->thread_count = 0;
    check(av_opt_set(enc->priv_data, "preset", settings_.x264Preset, 0));
    using Mode = VideoPlan::RateControl::Mode;
    if (rate.mode == Mode::crf) {
        check(av_opt_set_double(enc->priv_data, "crf", rate.crf > 0 ? rate.crf : settings_.crf, 0));
    } else {
        // x264 keeps its two-pass statistics in a file of its own (and the
        // macroblock-tree data beside it), named by "stats"; libavcodec's
        // stats_in and stats_out are not used by this encoder.
        check(av_opt_set(enc->priv_data, "stats", rate.statsFile.constData(), 0));
        if (rate.mode == Mode::firstPass) {
            // A first pass that only has to tell easy frames from hard ones
            // takes x264's fast first pass (one reference, no 8x8 transform,
            // no trellis) at a fraction of the cost. It runs at the preset's
            // CRF, so its size also foretells the plain conversion's (and,
            // without the fast settings, it is the plain conversion); the
            // second pass may aim at any rate from it.
            enc->flags |= AV_CODEC_FLAG_PASS1;
            check(av_opt_set_double(enc->priv_data, "crf", settings_.crf, 0));
            check(av_opt_set_int(enc->priv_data, "fastfirstpass", rate.fast ? 1 : 0, 0));
        } else {
            enc->flags |= AV_CODEC_FLAG_PASS2;
            enc->bit_rate = rate.videoBitrate;
            // A size limit wants the whole file at the rate, not the best
            // spread of bits: x264's default tolerance (1.0) lets a clip of
            // a second or two end at three quarters of it, having too few
            // frames left to make up for the first ones; a quarter of that
            // lands most of them within a few percent.
            check(av_opt_set(enc->priv_data, "x264-params", "ratetol=0.25", 0));
        }
    }
    check(av_opt_set(enc->priv_data, "profile", "high", 0));
    const int opened = avcodec_open2(enc, codec, nullptr);
    // x264 refuses a second pass whose rate its statistics cannot reach by
    // failing to open, which libavcodec reports as an external error; any
    // other failure (memory, options) is the export's failure, not a limit
    // that cannot be met.
    if (opened == AVERROR_EXTERNAL && rate.mode == Mode::secondPass)
        throw RateRefused{};
    check(opened);
}

void VideoChain::push(const AVPacket* packet, PacketSink& sink) {
    const int sent = avcodec_send_packet(dec_.get(), packet);
    // A damaged packet is skipped, as players do; the export fails only when
    // nothing at all could be decoded.
    if (sent < 0 && sent != AVERROR_EOF)
        lastDecodeError_ = sent;
    receiveFrames(sink);
    if (packet != nullptr)
        return;
    drain(sink);
    encode(nullptr, sink);
}

void VideoChain::receiveFrames(PacketSink& sink) {
    for (;;) {
        const int got = avcodec_receive_frame(dec_.get(), decoded_.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return;
        if (got < 0) {
            lastDecodeError_ = got;
            return;
        }
        filter(decoded_.get(), sink);
    }
}

void VideoChain::filter(AVFrame* frame, PacketSink& sink) {
    frame->pts = frame->best_effort_timestamp;
    if (fed_ != nullptr) {
        // The other chain takes a reference of its own: the filters below
        // take this frame's.
        check(av_frame_ref(fedFrame_.get(), frame));
        fed_->filter(fedFrame_.get(), *fedSink_);
        av_frame_unref(fedFrame_.get());
    }
    if (!graph_.graph || frame->width != graphWidth_ || frame->height != graphHeight_ ||
        frame->format != graphFormat_) {
        // First frame, or the stream changed size or format midway: drain
        // the old graph and build a new one that scales to the same output.
        drain(sink);
        buildGraph(frame);
    }
    check(av_buffersrc_add_frame(graph_.source, frame));
    pullFiltered(sink);
}

void VideoChain::drain(PacketSink& sink) {
    if (!graph_.graph)
        return;
    check(av_buffersrc_add_frame(graph_.source, nullptr));
    pullFiltered(sink);
    if (toneMapped_.graph) {
        check(av_buffersrc_add_frame(toneMapped_.source, nullptr));
        pullToneMapped(sink);
    }
}

void VideoChain::buildGraph(const AVFrame* frame) {
    const AVRational sar = validSar(frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio
                                                                       : dec_->sample_aspect_ratio);
    const auto sourceArgs = [&](int width, int height, int format, AVRational pixelAspect) {
        return QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
            .arg(width)
            .arg(height)
            .arg(format)
            .arg(stream_->time_base.num)
            .arg(stream_->time_base.den)
            .arg(pixelAspect.num)
            .arg(pixelAspect.den)
            .toLatin1();
    };

    // Camcorders and TV recordings are often interlaced; shown as frames on a
    // computer or phone, every movement would comb. bwdif only touches the
    // frames marked interlaced and keeps one frame per frame.
    const AVFieldOrder fields = stream_->codecpar->field_order;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 29, 100)  // FFmpeg 6.1: a frame flag
    const bool interlacedFrame = frame->flags & AV_FRAME_FLAG_INTERLACED;
#else
    const bool interlacedFrame = frame->interlaced_frame;
#endif
    QString chain;
    if (interlacedFrame || (fields != AV_FIELD_UNKNOWN && fields != AV_FIELD_PROGRESSIVE))
        chain = QStringLiteral("bwdif=mode=send_frame:parity=auto:deint=interlaced,");
    chain += orientation_.filters;
    if (!orientation_.filters.isEmpty())
        chain += QLatin1Char(',');
    chain +=
        pictureFilters() + QStringLiteral(",setsar=%1/%2").arg(outputSar_.num).arg(outputSar_.den);

    graph_ = makeFilterGraph(sourceArgs(frame->width, frame->height, frame->format, sar), chain);
    if (hdr())
        toneMapped_ = makeFilterGraph(
            sourceArgs(output_.width, output_.height, AV_PIX_FMT_GBRPF32, outputSar_),
            QStringLiteral("zscale=t=bt709:p=bt709:m=bt709:r=tv,format=yuv420p"));
    else
        toneMapped_ = {};
    graphWidth_ = frame->width;
    graphHeight_ = frame->height;
    graphFormat_ = frame->format;
}

QString VideoChain::pictureFilters() const {
    if (hdr()) {
        // HDR to SDR with zimg and the Mobius tone curve (ToneMap.h). The
        // size changes first, so the costly float steps only see the
        // output's pixels; the input's tags are spelled out because MP4
        // files often carry them in the container only. Linear light is
        // scaled so SDR white (100 cd/m2) is 1.0; the Mobius curve keeps
        // everything below that almost as it is and rolls highlights off
        // smoothly, where Hable darkened the whole picture and Reinhard
        // dulled mid-tones; scaling all three channels alike keeps bright
        // colours from fading to white. This graph ends in linear light;
        // the second one changes the primaries too, which is one float pass
        // less than doing that here, a tenth of the time.
        const bool hlg = colour_.range == VideoPlan::ColourPlan::Range::hlg;
        return linearLightFilter(sourceColour_, hlg, output_);
    }
    // Bicubic is what the ffmpeg tool scales with by default; limited range
    // is what every player expects of H.264. An RGB source gets the YUV
    // matrix it is tagged with; YUV keeps its own.
    QString matrix;
    if (colour_.convertRgbTo == AVCOL_SPC_BT709)
        matrix = QStringLiteral(":out_color_matrix=bt709");
    else if (colour_.convertRgbTo != AVCOL_SPC_UNSPECIFIED)
        matrix = QStringLiteral(":out_color_matrix=bt601");
    return QStringLiteral("scale=%1:%2:flags=bicubic:out_range=tv%3,format=yuv420p")
        .arg(output_.width)
        .arg(output_.height)
        .arg(matrix);
}

void VideoChain::pullFiltered(PacketSink& sink) {
    while (nextFrame(graph_.sink, filtered_.get(), stream_->time_base)) {
        if (toneMapped_.graph) {
            check(av_frame_make_writable(filtered_.get()));
            toneMapMobius(*filtered_, signalPeak(*filtered_));
            check(av_buffersrc_add_frame(toneMapped_.source, filtered_.get()));
            pullToneMapped(sink);
            continue;
        }
        encode(filtered_.get(), sink);
        av_frame_unref(filtered_.get());
    }
}

void VideoChain::pullToneMapped(PacketSink& sink) {
    while (nextFrame(toneMapped_.sink, toneMappedFrame_.get(), stream_->time_base)) {
        encode(toneMappedFrame_.get(), sink);
        av_frame_unref(toneMappedFrame_.get());
    }
}

void VideoChain::keepPictures(int64_t budgetBytes) {
    keptBudget_ = budgetBytes;
    keeping_ = budgetBytes > 0;
}

void VideoChain::encodeKept(PacketSink& sink, const std::function<void(int64_t)>& before) {
    // What is encoded now is what was kept.
    keeping_ = false;
    framesEncoded_ = 0;
    lastPts_ = 0;
    durations_.clear();
    frameDuration_ = firstFrameDuration_;
    const FramePtr picture = newFrame();
    for (size_t i = 0; i < kept_.size(); ++i) {
        before(int64_t(i));
        // encode() sets the timestamp of the frame it is given: a reference
        // of its own keeps the kept one as it was.
        check(av_frame_ref(picture.get(), kept_[i].get()));
        encode(picture.get(), sink);
        av_frame_unref(picture.get());
    }
    encode(nullptr, sink);
    before(int64_t(kept_.size()));
}

void VideoChain::encode(AVFrame* frame, PacketSink& sink) {
    if (frame != nullptr && keeping_ && !keptOver_) {
        const int bytes =
            av_image_get_buffer_size(AVPixelFormat(frame->format), frame->width, frame->height, 1);
        keptBytes_ += bytes;
        if (bytes <= 0 || keptBytes_ > keptBudget_) {
            keptOver_ = true;
            kept_.clear();
        } else {
            FramePtr copy = newFrame();
            check(av_frame_ref(copy.get(), frame));
            kept_.push_back(std::move(copy));
        }
    }
    if (frame != nullptr) {
        // x264 and the MP4 muxer need strictly rising timestamps; a frame
        // without one, or with one that repeats, takes the next free tick.
        int64_t pts = frame->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : frame->pts - startOffset_;
        if (framesEncoded_ > 0 && (pts == AV_NOPTS_VALUE || pts <= lastPts_))
            pts = lastPts_ + 1;
        else if (pts == AV_NOPTS_VALUE)
            pts = 0;
        if (framesEncoded_ > 0) {
            frameDuration_ = pts - lastPts_;
            durations_[lastPts_] = frameDuration_;
        }
        durations_[pts] = frameDuration_;
        frame->pts = lastPts_ = pts;
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        ++framesEncoded_;
    }
    TimedPackets timed(*this, sink);
    LibAv::encode(enc_.get(), frame, encoded_.get(), timed);
}

void VideoChain::TimedPackets::write(AVPacket* packet, const AVCodecContext* encoder) {
    // x264 gives its packets no duration, and MP4 takes the last sample's
    // length from it: without one the last frame lasts no time, and players
    // and editors drop it.
    const auto found = chain_.durations_.find(packet->pts);
    if (found != chain_.durations_.end()) {
        packet->duration = found->second;
        chain_.durations_.erase(found);
    }
    next_.write(packet, encoder);
}

}  // namespace LibAv
