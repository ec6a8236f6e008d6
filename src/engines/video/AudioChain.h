// The sound path of one export: decoder, resampler to the AAC encoder's
// planar float format, a sample FIFO that cuts the sound into the encoder's
// 1024-sample frames, and FFmpeg's native AAC encoder.
#pragma once

#include "LibAv.h"

#include <cstdint>

namespace LibAv {

class AudioChain {
public:
    // Opens the decoder of `stream`; throws Unusable when it cannot (the
    // caller then leaves the sound out). `startOffset` is in AV_TIME_BASE
    // units and is subtracted so the output starts at zero.
    AudioChain(AVStream* stream, int64_t stereoBitrate, int64_t startOffset);
    ~AudioChain();
    AudioChain(const AudioChain&) = delete;
    AudioChain& operator=(const AudioChain&) = delete;

    // Opens the encoder; throws Failure. Must precede push().
    void openEncoder();
    const AVCodecContext* encoder() const { return enc_.get(); }
    // The output is mono (the source is), at half the stereo rate.
    bool mono() const { return dec_->ch_layout.nb_channels == 1; }

    // Decodes one packet and hands every encoded packet to `sink`; nullptr
    // drains everything. Throws Failure; damaged packets are skipped.
    void push(const AVPacket* packet, PacketSink& sink);

private:
    void receiveFrames(PacketSink& sink);
    void resample(const AVFrame* frame);
    void encodeFull(PacketSink& sink, bool drain);
    void send(AVFrame* frame, PacketSink& sink);
    void convert(const uint8_t** data, int samples);

    AVStream* stream_;
    int64_t stereoBitrate_;
    int outRate_ = 0;
    AVChannelLayout outLayout_{};
    int64_t startOffset_;

    CodecPtr dec_;
    CodecPtr enc_;
    SwrPtr swr_;
    AVChannelLayout swrInLayout_{};
    int swrInFormat_ = -1;
    int swrInRate_ = 0;
    FifoPtr fifo_;

    FramePtr decoded_;
    FramePtr converted_;
    FramePtr chunk_;
    PacketPtr encoded_;
    int64_t nextSample_ = 0;  // position of the next sample sent, in samples
};

}  // namespace LibAv
