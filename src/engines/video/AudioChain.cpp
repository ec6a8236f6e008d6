// Decoder, resampler, sample FIFO and AAC encoder of the video engine's sound
// path.
#include "AudioChain.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdlib>

namespace LibAv {

namespace {

// The AAC encoder's rates; any other source rate becomes 48 kHz.
int outputRate(const AVCodec* aac, int sourceRate) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)  // FFmpeg 7.1: asked by function
    const void* rates = nullptr;
    if (avcodec_get_supported_config(nullptr, aac, AV_CODEC_CONFIG_SAMPLE_RATE, 0, &rates,
                                     nullptr) < 0)
        rates = nullptr;
#else
    const int* rates = aac->supported_samplerates;
#endif
    for (auto* rate = static_cast<const int*>(rates); rate && *rate; ++rate) {
        if (*rate == sourceRate)
            return sourceRate;
    }
    return 48000;
}

}  // namespace

AudioChain::AudioChain(AVStream* stream, int64_t stereoBitrate, int64_t startOffset)
    : stream_(stream),
      stereoBitrate_(stereoBitrate),
      startOffset_(startOffset),
      decoded_(newFrame()),
      converted_(newFrame()),
      chunk_(newFrame()),
      encoded_(newPacket()) {
    const AVCodecParameters* par = stream->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr)
        throw Unusable{};
    dec_.reset(avcodec_alloc_context3(codec));
    if (!dec_ || avcodec_parameters_to_context(dec_.get(), par) < 0)
        throw Unusable{};
    dec_->pkt_timebase = stream->time_base;
    dec_->codec_whitelist = av_strdup(decoderWhitelist);
    if (avcodec_open2(dec_.get(), codec, nullptr) < 0 || dec_->sample_rate <= 0 ||
        dec_->ch_layout.nb_channels <= 0)
        throw Unusable{};
}

AudioChain::~AudioChain() {
    av_channel_layout_uninit(&swrInLayout_);
    av_channel_layout_uninit(&outLayout_);
}

void AudioChain::openEncoder() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr)
        throw Failure{AVERROR_ENCODER_NOT_FOUND};
    enc_.reset(avcodec_alloc_context3(codec));
    if (!enc_)
        throw Failure{AVERROR(ENOMEM)};
    AVCodecContext* enc = enc_.get();
    // Mono stays mono; anything with more channels is mixed down to stereo,
    // which every phone, TV and browser plays.
    const bool mono = dec_->ch_layout.nb_channels == 1;
    const AVChannelLayout monoLayout = AV_CHANNEL_LAYOUT_MONO;
    const AVChannelLayout stereoLayout = AV_CHANNEL_LAYOUT_STEREO;
    check(av_channel_layout_copy(&outLayout_, mono ? &monoLayout : &stereoLayout));
    check(av_channel_layout_copy(&enc->ch_layout, &outLayout_));
    outRate_ = outputRate(codec, dec_->sample_rate);
    enc->sample_rate = outRate_;
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->bit_rate = mono ? stereoBitrate_ / 2 : stereoBitrate_;
    enc->time_base = {1, outRate_};
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(enc, codec, nullptr));

    fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, outLayout_.nb_channels, enc->frame_size));
    if (!fifo_)
        throw Failure{AVERROR(ENOMEM)};
}

void AudioChain::push(const AVPacket* packet, PacketSink& sink) {
    // A damaged packet costs a moment of sound, never the export.
    avcodec_send_packet(dec_.get(), packet);
    receiveFrames(sink);
    if (packet != nullptr)
        return;
    if (swr_)
        convert(nullptr, 0);  // what the resampler still holds
    encodeFull(sink, true);
    send(nullptr, sink);
}

void AudioChain::receiveFrames(PacketSink& sink) {
    for (;;) {
        const int got = avcodec_receive_frame(dec_.get(), decoded_.get());
        if (got < 0)
            return;  // EAGAIN, end of stream, or a damaged frame
        resample(decoded_.get());
        av_frame_unref(decoded_.get());
        encodeFull(sink, false);
    }
}

void AudioChain::resample(const AVFrame* frame) {
    AVChannelLayout inLayout{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
    else
        check(av_channel_layout_copy(&inLayout, &frame->ch_layout));

    if (!swr_ || frame->format != swrInFormat_ || frame->sample_rate != swrInRate_ ||
        av_channel_layout_compare(&inLayout, &swrInLayout_) != 0) {
        if (swr_)
            convert(nullptr, 0);  // keep the tail of the old format
        SwrContext* swr = nullptr;
        const int made =
            swr_alloc_set_opts2(&swr, &outLayout_, AV_SAMPLE_FMT_FLTP, outRate_, &inLayout,
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        swr_.reset(swr);
        if (made < 0) {
            av_channel_layout_uninit(&inLayout);
            throw Failure{made};
        }
        // The resampler follows the source's timestamps: a gap in the sound
        // (a dropped packet, a pause in recording) is filled with silence
        // and an overlap is trimmed once they pass 20 ms, so the sound stays
        // with the picture to the end. Its output starts where the written
        // sound has got to, at zero for the first frame.
        check(av_opt_set_double(swr_.get(), "async", 1, 0));
        check(av_opt_set_double(swr_.get(), "min_hard_comp", 0.02, 0));
        // (first_pts counts input samples.)
        const int64_t written = nextSample_ + av_audio_fifo_size(fifo_.get());
        check(av_opt_set_int(swr_.get(), "first_pts",
                             av_rescale(written, frame->sample_rate, outRate_), 0));
        check(swr_init(swr_.get()));
        av_channel_layout_uninit(&swrInLayout_);
        swrInLayout_ = inLayout;  // takes ownership
        swrInFormat_ = frame->format;
        swrInRate_ = frame->sample_rate;
    } else {
        av_channel_layout_uninit(&inLayout);
    }

    const int64_t pts = frame->best_effort_timestamp;
    int64_t next = INT64_MIN;  // unknown: the sound simply goes on
    if (pts != AV_NOPTS_VALUE) {
        // Where this frame belongs, in 1/(input rate * output rate) units,
        // counted from the start of the file.
        const int64_t perSecond = int64_t(frame->sample_rate) * outRate_;
        const int64_t at =
            av_rescale(pts, stream_->time_base.num * perSecond, stream_->time_base.den) -
            av_rescale(startOffset_, perSecond, AV_TIME_BASE);
        const int64_t written = nextSample_ + av_audio_fifo_size(fifo_.get());
        // A jump of more than a minute is a damaged timestamp, not a pause
        // worth a minute of silence.
        if (std::llabs(at / frame->sample_rate - written) < int64_t(outRate_) * 60)
            next = at;
    }
    swr_next_pts(swr_.get(), next);
    convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
}

void AudioChain::convert(const uint8_t** data, int samples) {
    const int room = check(swr_get_out_samples(swr_.get(), samples));
    if (room <= 0)
        return;
    if (converted_->nb_samples < room) {
        av_frame_unref(converted_.get());
        converted_->format = AV_SAMPLE_FMT_FLTP;
        check(av_channel_layout_copy(&converted_->ch_layout, &outLayout_));
        converted_->sample_rate = outRate_;
        converted_->nb_samples = room;
        check(av_frame_get_buffer(converted_.get(), 0));
    }
    const int made = check(swr_convert(swr_.get(), converted_->data, room, data, samples));
    if (made > 0)
        check(av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted_->data), made));
}

void AudioChain::encodeFull(PacketSink& sink, bool drain) {
    const int frameSize = enc_->frame_size > 0 ? enc_->frame_size : 1024;
    for (;;) {
        const int queued = av_audio_fifo_size(fifo_.get());
        if (queued <= 0 || (queued < frameSize && !drain))
            return;
        const int samples = std::min(queued, frameSize);
        // A fresh buffer per frame: the encoder may still hold the last one.
        av_frame_unref(chunk_.get());
        chunk_->format = AV_SAMPLE_FMT_FLTP;
        check(av_channel_layout_copy(&chunk_->ch_layout, &outLayout_));
        chunk_->sample_rate = outRate_;
        chunk_->nb_samples = samples;
        check(av_frame_get_buffer(chunk_.get(), 0));
        check(av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(chunk_->data), samples));
        chunk_->pts = nextSample_;
        nextSample_ += samples;
        send(chunk_.get(), sink);
    }
}

void AudioChain::send(AVFrame* frame, PacketSink& sink) {
    LibAv::encode(enc_.get(), frame, encoded_.get(), sink);
}

}  // namespace LibAv
