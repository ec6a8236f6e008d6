// The picture path of one export: decoder, a filter graph that turns the
// picture upright, scales it and makes it 8-bit 4:2:0, and the x264 encoder.
// An HDR picture leaves the first graph in linear light, is tone mapped
// (ToneMap.h) and goes through a second graph to 8-bit BT.709.
#pragma once

#include "LibAv.h"
#include "VideoPlan.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace LibAv {

class VideoChain {
public:
    // Opens the decoder of `stream` and works out the output size. Throws
    // Unusable when the stream cannot be decoded or is larger than the
    // engine accepts, DolbyVisionOnly for Dolby Vision without a compatible
    // base layer. `startOffset` (stream time base) is subtracted from
    // every timestamp so the output starts at zero.
    VideoChain(AVStream* stream, const VideoPlan::Settings& settings, int64_t startOffset);

    // Opens the encoder with the preset's x264 preset and `rate`; throws
    // Failure, or RateRefused when x264 finds a second pass's rate too low.
    // Must precede push().
    void openEncoder(const VideoPlan::RateControl& rate = {});
    const AVCodecContext* encoder() const { return enc_.get(); }
    // Closes the encoder once its last packet is written; x264 writes its
    // two-pass statistics out as it closes.
    void closeEncoder() { enc_.reset(); }

    // The picture as it is shown, upright and in square pixels, before any
    // scaling; the size presets fit this into their box.
    VideoPlan::Size shownSize() const { return shown_; }
    // The size written.
    VideoPlan::Size outputSize() const { return output_; }
    // Frames a second as the stream states or FFmpeg guesses it; 0 if unknown.
    double frameRate() const;

    // Decodes one packet of the stream and hands every packet the encoder
    // produces to `sink`. nullptr ends the stream: everything still held by
    // the decoder, the filters and the encoder is drained. Throws Failure.
    void push(const AVPacket* packet, PacketSink& sink);

    // Hands every decoded frame also to `other`, a chain of the same stream
    // (at another size) whose own decoder stays unused, which sends what it
    // encodes to `sink`: two encodes from one decoding. Before push().
    void alsoFeed(VideoChain* other, PacketSink* sink) {
        fed_ = other;
        fedSink_ = sink;
    }
    // Ends the stream of a chain fed by another, after that one's last push:
    // drains its filters and its encoder into `sink`.
    void endFed(PacketSink& sink) {
        drain(sink);
        encode(nullptr, sink);
    }

    // Before push(): every picture handed to the encoder is kept as well,
    // as long as they take at most `budgetBytes` together; past that none
    // is (keptPictures() false).
    void keepPictures(int64_t budgetBytes);
    bool keptPictures() const { return keptBudget_ > 0 && !keptOver_; }
    // After the stream ended with pictures kept, and openEncoder(): the
    // kept pictures encoded again, exactly as they were the first time, the
    // packets handed to `sink`. `before(i)` is called before picture i is
    // sent, and with their count once the encoder is drained.
    void encodeKept(PacketSink& sink, const std::function<void(int64_t)>& before);

    int64_t framesEncoded() const { return framesEncoded_; }
    // The last error of a damaged packet that was skipped, 0 if none.
    int lastDecodeError() const { return lastDecodeError_; }

private:
    void receiveFrames(PacketSink& sink);
    void filter(AVFrame* frame, PacketSink& sink);
    void buildGraph(const AVFrame* frame);
    bool hdr() const { return colour_.range != VideoPlan::ColourPlan::Range::standard; }
    QString pictureFilters() const;
    void drain(PacketSink& sink);
    void pullFiltered(PacketSink& sink);
    void pullToneMapped(PacketSink& sink);
    void encode(AVFrame* frame, PacketSink& sink);

    // Passes the encoder's packets on with the duration of their frame.
    class TimedPackets final : public PacketSink {
    public:
        TimedPackets(VideoChain& chain, PacketSink& next) : chain_(chain), next_(next) {}
        void write(AVPacket* packet, const AVCodecContext* encoder) override;

    private:
        VideoChain& chain_;
        PacketSink& next_;
    };

    AVStream* stream_;
    VideoPlan::Settings settings_;
    int64_t startOffset_;
    VideoPlan::Orientation orientation_;
    VideoPlan::SourceColour sourceColour_;
    VideoPlan::ColourPlan colour_;
    VideoPlan::Size shown_;
    VideoPlan::Size output_;
    AVRational outputSar_{1, 1};
    AVRational frameRate_{0, 1};

    CodecPtr dec_;
    CodecPtr enc_;

    FilterGraph graph_;
    FilterGraph toneMapped_;  // only for HDR sources
    int graphWidth_ = 0;
    int graphHeight_ = 0;
    int graphFormat_ = -1;

    VideoChain* fed_ = nullptr;
    PacketSink* fedSink_ = nullptr;
    FramePtr fedFrame_;
    FramePtr decoded_;
    FramePtr filtered_;
    FramePtr toneMappedFrame_;
    PacketPtr encoded_;
    int64_t lastPts_ = 0;
    // Each frame's duration (output time base) by its timestamp, from when
    // it is encoded until its packet is written: the time to the next frame,
    // or for the newest frame the duration of the one before it.
    std::map<int64_t, int64_t> durations_;
    int64_t frameDuration_ = 1;
    int64_t firstFrameDuration_ = 1;  // what frameDuration_ starts at
    std::vector<FramePtr> kept_;      // the pictures as handed to the encoder
    int64_t keptBytes_ = 0;
    int64_t keptBudget_ = 0;
    bool keeping_ = false;  // from keepPictures() to encodeKept()
    bool keptOver_ = false;
    int64_t framesEncoded_ = 0;
    int lastDecodeError_ = 0;
};

}  // namespace LibAv
