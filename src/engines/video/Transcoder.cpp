// Demuxing, the main packet loop and MP4 muxing of one export.
#include "Transcoder.h"

#include "OutputIo.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace LibAv {

namespace {

// Moves `done` on to where a packet of `timeBase` ends, as a fraction of
// `duration` (never back).
void advance(std::atomic<double>& done, const AVPacket* packet, AVRational timeBase,
             double duration) {
    if (duration <= 0 || packet->pts == AV_NOPTS_VALUE)
        return;
    const double end = (packet->pts + packet->duration) * av_q2d(timeBase);
    const double fraction = std::clamp(end / duration, 0.0, 1.0);
    if (fraction > done.load(std::memory_order_relaxed))
        done.store(fraction, std::memory_order_relaxed);
}

// Where a first pass's packets go: only counted, for progress and for the
// size its picture would have had.
class FirstPassSink final : public PacketSink {
public:
    FirstPassSink(double duration, std::atomic<double>& done, const CancelFlag* cancel)
        : duration_(duration), done_(done), cancel_(cancel) {}

    void write(AVPacket* packet, const AVCodecContext* encoder) override {
        if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed))
            throw Cancelled{};
        bytes_ += packet->size;
        advance(done_, packet, encoder->time_base, duration_);
    }
    int64_t bytes() const { return bytes_; }

private:
    double duration_;
    std::atomic<double>& done_;
    const CancelFlag* cancel_;
    int64_t bytes_ = 0;
};

// Keeps a copy of every packet on its way to `next`.
class RecordingSink final : public PacketSink {
public:
    RecordingSink(PacketSink* next, std::vector<PacketPtr>& kept) : next_(next), kept_(kept) {}

    void write(AVPacket* packet, const AVCodecContext* encoder) override {
        PacketPtr copy = newPacket();
        check(av_packet_ref(copy.get(), packet));
        kept_.push_back(std::move(copy));
        if (next_ != nullptr)
            next_->write(packet, encoder);
    }

private:
    PacketSink* next_;
    std::vector<PacketPtr>& kept_;
};

// The MP4 writer, into the file open at a descriptor; every result is
// checked, since a full disk shows up first as a failed write, then again
// at the trailer and the flush.
class Mp4Output final : public PacketSink {
public:
    Mp4Output(int fd, double duration, std::atomic<double>& done, const CancelFlag* cancel)
        : io_(fd), duration_(duration), done_(done), cancel_(cancel) {
        // The name only tells the muxer's second opening what it reopens.
        check(avformat_alloc_output_context2(&ctx_, nullptr, "mp4", "output.mp4"));
    }
    ~Mp4Output() override { avformat_free_context(ctx_); }
    Mp4Output(const Mp4Output&) = delete;
    Mp4Output& operator=(const Mp4Output&) = delete;

    void addStream(const AVCodecContext* encoder) {
        AVStream* stream = avformat_new_stream(ctx_, nullptr);
        if (stream == nullptr)
            throw Failure{AVERROR(ENOMEM)};
        check(avcodec_parameters_from_context(stream->codecpar, encoder));
        stream->time_base = encoder->time_base;
        streams_.emplace_back(encoder, stream);
    }

    void open(const AVDictionary* sourceMetadata) {
        // When it was filmed is kept, so galleries sort the copy with the
        // original; no other tag (places, device names) is carried over.
        if (const AVDictionaryEntry* e = av_dict_get(sourceMetadata, "creation_time", nullptr, 0))
            av_dict_set(&ctx_->metadata, "creation_time", e->value, 0);
        io_.serve(ctx_);
        Dict options;
        options.set("movflags", "+faststart");
        check(avformat_write_header(ctx_, options.ptr()));
    }

    void write(AVPacket* packet, const AVCodecContext* encoder) override {
        if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed))
            throw Cancelled{};
        const auto found = std::find_if(streams_.begin(), streams_.end(),
                                        [&](const auto& s) { return s.first == encoder; });
        AVStream* stream = found->second;
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        advance(done_, packet, stream->time_base, duration_);
        if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
            videoBytes_ += packet->size;
            advance(videoDone_, packet, stream->time_base, duration_);
        }
        check(av_interleaved_write_frame(ctx_, packet));
    }
    int64_t videoBytes() const { return videoBytes_; }
    // The share of the duration that the picture's packets so far cover
    // (the sound's may run ahead of it).
    double videoShare() const { return videoDone_.load(std::memory_order_relaxed); }

    void finish() {
        check(av_write_trailer(ctx_));
        check(io_.flush());
    }

private:
    OutputIo io_;
    double duration_;
    std::atomic<double>& done_;
    const CancelFlag* cancel_;
    int64_t videoBytes_ = 0;
    std::atomic<double> videoDone_{0};
    AVFormatContext* ctx_ = nullptr;
    std::vector<std::pair<const AVCodecContext*, AVStream*>> streams_;
};

}  // namespace

Transcoder::Transcoder(const QByteArray& sourcePath, const VideoPlan::Settings& settings) {
    // The demuxer reads through our own I/O, never by opening a path.
    source_ = std::make_unique<SourceIo>(sourcePath);
    input_ = openInput(*source_, sourcePath);
    AVFormatContext* ctx = input_.get();
    if (avformat_find_stream_info(ctx, nullptr) < 0)
        throw Unusable{};

    const int64_t start = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
    sourceStart_ = start;

    // The first video stream that opens, the default one first; cover art
    // pictures are not the movie.
    const std::vector<AVStream*> candidates = movieStreams(ctx);
    bool dolbyVisionOnly = false;
    for (AVStream* st : candidates) {
        try {
            const int64_t offset = av_rescale_q(start, AV_TIME_BASE_Q, st->time_base);
            video_ = std::make_unique<VideoChain>(st, settings, offset);
            videoIndex_ = st->index;
            videoStart_ = offset;
            break;
        } catch (const Unusable&) {
        } catch (const DolbyVisionOnly&) {
            dolbyVisionOnly = true;
        }
    }
    std::vector<AVStream*> sounds;
    const int best = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, videoIndex_, nullptr, 0);
    if (best >= 0)
        sounds.push_back(ctx->streams[best]);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && int(i) != best)
            sounds.push_back(ctx->streams[i]);
    }
    if (!video_ && dolbyVisionOnly)
        throw DolbyVisionOnly{};
    // A song or a voice memo with a movie's name (an .m4a renamed .mp4):
    // there is nothing to make a picture from.
    if (candidates.empty() && !sounds.empty())
        throw SoundOnly{};
    if (!video_)
        throw Unusable{};

    // The best sound track, or failing that the first other one that can be
    // decoded (a DTS track with a stereo AC-3 beside it).
    for (AVStream* st : sounds) {
        try {
            audio_ = std::make_unique<AudioChain>(st, settings.audioBitrateStereo, start);
            audioIndex_ = st->index;
            break;
        } catch (const Unusable&) {
        }
    }
    soundLeftOut_ = !sounds.empty() && !audio_;
    // Subtitles, data tracks and extra streams are not read at all.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (int(i) != videoIndex_ && int(i) != audioIndex_)
            ctx->streams[i]->discard = AVDISCARD_ALL;
    }

    const AVStream* vs = ctx->streams[videoIndex_];
    if (ctx->duration > 0)
        duration_ = double(ctx->duration) / AV_TIME_BASE;
    else if (vs->duration > 0)
        duration_ = vs->duration * av_q2d(vs->time_base);
    sourceVideoBitrate_ = vs->codecpar->bit_rate > 0 ? vs->codecpar->bit_rate : ctx->bit_rate;
    const AVCodecID codec = vs->codecpar->codec_id;
    sourceCodecDenser_ =
        codec == AV_CODEC_ID_HEVC || codec == AV_CODEC_ID_VP9 || codec == AV_CODEC_ID_AV1;
}

Transcoder::~Transcoder() = default;

void Transcoder::run(int outputFd, std::atomic<double>& done, const CancelFlag* cancel,
                     const VideoPlan::RateControl& rate) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
        throw Cancelled{};
    if (rate.mode == VideoPlan::RateControl::Mode::firstPass && outputFd < 0) {
        firstPass(done, cancel, rate);
        return;
    }

    Mp4Output output(outputFd, duration_, done, cancel);
    video_->openEncoder(rate);
    if (keepForReplay_) {
        video_->keepPictures(keptPictureBytes_);
        if (also_)
            also_->keepPictures(keptPictureBytes_);
    }
    // The second picture path's progress is the first's: its own is not
    // reported.
    std::atomic<double> alsoDone{0};
    FirstPassSink alsoSink(duration_, alsoDone, cancel);
    startAlso(alsoSink);
    output.addStream(video_->encoder());
    if (audio_) {
        audio_->openEncoder();
        output.addStream(audio_->encoder());
    }
    output.open(input_->metadata);

    readPackets(cancel, [&](AVPacket* packet) {
        if (packet->stream_index == videoIndex_) {
            video_->push(packet, output);
            if (also_ && alsoKeep_ && !alsoKeep_(output.videoShare(), output.videoBytes()))
                dropAlso();
        } else if (audio_ && packet->stream_index == audioIndex_) {
            keepSound(packet);
            audio_->push(packet, output);
        }
    });
    video_->push(nullptr, output);
    // x264 holds back as many frames as its lookahead and threads take,
    // which on a short clip can be most of it: the whole picture is known
    // before the second path encodes the frames it holds.
    if (also_ && alsoKeep_ && !alsoKeep_(output.videoShare(), output.videoBytes()))
        dropAlso();
    if (audio_)
        audio_->push(nullptr, output);
    if (video_->framesEncoded() == 0)
        throw Failure{video_->lastDecodeError()};
    output.finish();
    videoBytes_ = output.videoBytes();
    video_->closeEncoder();
    endAlso(alsoSink);
}

void Transcoder::keepForReplay(int64_t pictureBytes) {
    keepForReplay_ = pictureBytes > 0;
    keptPictureBytes_ = pictureBytes;
}

void Transcoder::keepSound(const AVPacket* packet) {
    if (!keepForReplay_)
        return;
    // Nothing is replayed once neither picture path could keep its pictures.
    if (!video_->keptPictures() && !(also_ && also_->keptPictures())) {
        sound_.clear();
        return;
    }
    PacketPtr copy = newPacket();
    check(av_packet_ref(copy.get(), packet));
    sound_.push_back(
        {video_->framesEncoded(), also_ ? also_->framesEncoded() : 0, std::move(copy)});
}

bool Transcoder::replayable(bool other) const {
    const VideoChain* chain = other ? (alsoCompleted_ ? also_.get() : nullptr) : video_.get();
    return keepForReplay_ && chain != nullptr && chain->keptPictures() &&
           chain->framesEncoded() > 0;
}

void Transcoder::replay(int outputFd, std::atomic<double>& done, const CancelFlag* cancel,
                        const VideoPlan::RateControl& rate, bool other,
                        int64_t soundBitrateStereo) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
        throw Cancelled{};
    VideoChain& video = other ? *also_ : *video_;
    // The sound is encoded again from the source's packets, at the rate
    // asked for, by a chain as new as a fresh read's.
    std::unique_ptr<AudioChain> audio;
    if (audio_)
        audio = std::make_unique<AudioChain>(input_->streams[audioIndex_], soundBitrateStereo,
                                             sourceStart_);
    Mp4Output output(outputFd, duration_, done, cancel);
    video.openEncoder(rate);
    output.addStream(video.encoder());
    if (audio) {
        audio->openEncoder();
        output.addStream(audio->encoder());
    }
    output.open(input_->metadata);
    // The picture's packets are kept, for resound().
    written_.packets.clear();
    written_.params.reset();
    RecordingSink picture(&output, written_.packets);
    size_t next = 0;
    video.encodeKept(picture, [&](int64_t pictures) {
        for (; next < sound_.size() &&
               (other ? sound_[next].afterOtherPictures : sound_[next].afterPictures) <= pictures;
             ++next)
            audio->push(sound_[next].packet.get(), output);
    });
    if (audio)
        audio->push(nullptr, output);
    output.finish();
    videoBytes_ = output.videoBytes();
    written_.params.reset(avcodec_alloc_context3(nullptr));
    if (!written_.params)
        throw Failure{AVERROR(ENOMEM)};
    AVCodecParameters* params = avcodec_parameters_alloc();
    if (params == nullptr)
        throw Failure{AVERROR(ENOMEM)};
    const int copied = avcodec_parameters_from_context(params, video.encoder());
    const int set = copied < 0 ? copied : avcodec_parameters_to_context(written_.params.get(), params);
    avcodec_parameters_free(&params);
    check(set);
    written_.params->time_base = video.encoder()->time_base;
    video.closeEncoder();
}

bool Transcoder::resoundable() const {
    return audio_ && written_.params && !written_.packets.empty();
}

void Transcoder::resound(int outputFd, std::atomic<double>& done, const CancelFlag* cancel,
                         int64_t soundBitrateStereo) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
        throw Cancelled{};
    AudioChain audio(input_->streams[audioIndex_], soundBitrateStereo, sourceStart_);
    audio.openEncoder();
    std::vector<PacketPtr> sound;
    RecordingSink soundSink(nullptr, sound);
    for (const Sound& kept : sound_)
        audio.push(kept.packet.get(), soundSink);
    audio.push(nullptr, soundSink);

    Mp4Output output(outputFd, duration_, done, cancel);
    const AVCodecContext* picture = written_.params.get();
    output.addStream(picture);
    output.addStream(audio.encoder());
    output.open(input_->metadata);
    // Both streams in the order of their times, as the muxer would have
    // had them from the encoders.
    const PacketPtr scratch = newPacket();
    size_t p = 0;
    size_t a = 0;
    while (p < written_.packets.size() || a < sound.size()) {
        const bool takePicture =
            a == sound.size() ||
            (p < written_.packets.size() &&
             av_compare_ts(written_.packets[p]->dts, picture->time_base, sound[a]->dts,
                           audio.encoder()->time_base) <= 0);
        const AVPacket* next = takePicture ? written_.packets[p++].get() : sound[a++].get();
        check(av_packet_ref(scratch.get(), next));
        output.write(scratch.get(), takePicture ? picture : audio.encoder());
    }
    output.finish();
    videoBytes_ = output.videoBytes();
}

void Transcoder::startAlso(PacketSink& sink) {
    if (!also_)
        return;
    also_->openEncoder(alsoRate_);
    video_->alsoFeed(also_.get(), &sink);
}

void Transcoder::endAlso(PacketSink& sink) {
    if (!also_)
        return;
    also_->endFed(sink);
    also_->closeEncoder();
}

void Transcoder::alsoFirstPass(const VideoPlan::Settings& settings,
                               const VideoPlan::RateControl& rate) {
    also_ = std::make_unique<VideoChain>(input_->streams[videoIndex_], settings, videoStart_);
    alsoRate_ = rate;
    alsoCompleted_ = true;
}

void Transcoder::alsoWhile(std::function<bool(double, int64_t)> keep) {
    alsoKeep_ = std::move(keep);
}

void Transcoder::dropAlso() {
    video_->alsoFeed(nullptr, nullptr);
    also_.reset();
    alsoCompleted_ = false;
}

void Transcoder::firstPass(std::atomic<double>& done, const CancelFlag* cancel,
                           const VideoPlan::RateControl& rate) {
    // The sound is not needed to learn about the picture: its packets are
    // not even read, unless they are kept for a replay.
    if (audioIndex_ >= 0 && !(keepForReplay_ && audio_))
        input_->streams[audioIndex_]->discard = AVDISCARD_ALL;
    FirstPassSink sink(duration_, done, cancel);
    video_->openEncoder(rate);
    if (keepForReplay_)
        video_->keepPictures(keptPictureBytes_);
    // The second picture path's progress is the first's: its own is not
    // reported.
    std::atomic<double> alsoDone{0};
    FirstPassSink alsoSink(duration_, alsoDone, cancel);
    startAlso(alsoSink);
    readPackets(cancel, [&](AVPacket* packet) {
        if (packet->stream_index == videoIndex_)
            video_->push(packet, sink);
        else if (audio_ && packet->stream_index == audioIndex_)
            keepSound(packet);
    });
    video_->push(nullptr, sink);
    if (video_->framesEncoded() == 0)
        throw Failure{video_->lastDecodeError()};
    videoBytes_ = sink.bytes();
    video_->closeEncoder();
    endAlso(alsoSink);
}

void Transcoder::readPackets(const CancelFlag* cancel, const std::function<void(AVPacket*)>& take) {
    const PacketPtr packet = newPacket();
    for (;;) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
            throw Cancelled{};
        const int read = av_read_frame(input_.get(), packet.get());
        if (read == AVERROR_EOF)
            break;
        // A read error is not the end of the movie: a damaged or unreadable
        // file fails rather than giving a silently shortened copy.
        check(read);
        take(packet.get());
        av_packet_unref(packet.get());
    }
}

}  // namespace LibAv
