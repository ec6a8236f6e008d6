// One export from start to end: the source opened with a whitelist of real
// movie containers, the picture and sound paths, and the MP4 muxer with the
// index at the start of the file.
#pragma once

#include "AudioChain.h"
#include "Cancel.h"
#include "LibAv.h"
#include "SourceIo.h"
#include "VideoChain.h"
#include "VideoPlan.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace LibAv {

class Transcoder {
public:
    // Opens the file at `sourcePath` (a native path) and the decoders.
    // Throws Unusable when it is no movie this engine reads: not a media file
    // or a container outside the whitelist, unreadable, truncated before its
    // index, or without a video stream that can be decoded. Throws
    // SoundOnly when it has sound but no picture, DolbyVisionOnly when the
    // only video is Dolby Vision without a compatible base layer. When no
    // sound stream can be decoded the sound is left out (soundLeftOut).
    Transcoder(const QByteArray& sourcePath, const VideoPlan::Settings& settings);
    ~Transcoder();

    // The source has sound, but none that can be decoded: the output will
    // have no sound.
    bool soundLeftOut() const { return soundLeftOut_; }

    // What a size limit is worked out from.
    double duration() const { return duration_; }             // seconds; 0 when unknown
    double frameRate() const { return video_->frameRate(); }  // 0 when unknown
    VideoPlan::Size shownSize() const { return video_->shownSize(); }
    VideoPlan::Size outputSize() const { return video_->outputSize(); }
    bool hasSound() const { return audio_ != nullptr; }
    bool monoSound() const { return audio_ && audio_->mono(); }
    // The source picture's bits a second (the whole file's when the stream
    // does not say; 0 when neither does) and whether its codec packs a
    // picture into about half the bits H.264 needs (HEVC, VP9, AV1).
    int64_t sourceVideoBitrate() const { return sourceVideoBitrate_; }
    bool sourceCodecDenser() const { return sourceCodecDenser_; }

    // Writes the MP4 file into the file open at `outputFd` (for reading and
    // writing; emptied first, and only ever reached through that
    // descriptor), the picture encoded as `rate` says. A first pass with
    // `outputFd` -1 writes no file and leaves the sound alone: only x264's
    // statistics come out of it; with a file it writes the whole file as
    // well. `done` follows the fraction of the
    // source's duration encoded so far, between 0 and 1. `cancel` is read
    // once per packet. Throws Failure, RateRefused (a second pass) or
    // Cancelled; the file is then
    // incomplete and is the caller's to remove. x264's statistics are
    // complete when it returns. One Transcoder runs once (and may then
    // replay).
    void run(int outputFd, std::atomic<double>& done, const CancelFlag* cancel,
             const VideoPlan::RateControl& rate = {});
    // The bytes of picture the last run produced.
    int64_t videoBytes() const { return videoBytes_; }
    // Before run(): the run also makes a first pass at `settings` (another
    // picture size) from the same decoded pictures, writing only x264's
    // statistics (as `rate` says, a first pass), so a second pass at
    // either size needs no further reading of the source. Throws Unusable
    // as the constructor does.
    void alsoFirstPass(const VideoPlan::Settings& settings, const VideoPlan::RateControl& rate);
    // After alsoFirstPass(), for a run that writes a file: `keep` is asked
    // after each packet of the source's picture, and once more when the
    // whole picture is written, with the share of the duration the picture
    // written so far covers and its bytes; once it
    // says false, the other first pass stops, and its statistics are not
    // to be used (alsoCompleted()).
    void alsoWhile(std::function<bool(double share, int64_t pictureBytes)> keep);
    // Whether the other first pass ran to the end, its statistics complete.
    bool alsoCompleted() const { return alsoCompleted_; }

    // Before a run() (a first pass too): the run also keeps the pictures
    // it encodes, on each picture path while they take at most
    // `pictureBytes` in memory, and the source's sound packets, so that the
    // file can be written again at another rate without reading the
    // source.
    void keepForReplay(int64_t pictureBytes);
    // After that run: whether the main picture path (`other`: the other
    // first pass's, complete) kept all it encoded.
    bool replayable(bool other) const;
    // When replayable(other): writes the MP4 file again into `outputFd`,
    // as run() does, from that path's kept pictures encoded as `rate` says
    // and the sound encoded at `soundBitrateStereo`: the pictures and sound
    // a new Transcoder's run() at those settings would encode. May be
    // called again. Throws as run().
    void replay(int outputFd, std::atomic<double>& done, const CancelFlag* cancel,
                const VideoPlan::RateControl& rate, bool other, int64_t soundBitrateStereo);
    // After a replay of a clip with sound: writes that file again with the
    // picture's packets as they were and the sound encoded anew at
    // `soundBitrateStereo`, with no picture encoded at all. Throws as run().
    bool resoundable() const;
    void resound(int outputFd, std::atomic<double>& done, const CancelFlag* cancel,
                 int64_t soundBitrateStereo);

private:
    // A sound packet of the source kept for a replay, and how many pictures
    // each picture path had handed to its encoder before it.
    struct Sound {
        int64_t afterPictures = 0;
        int64_t afterOtherPictures = 0;
        PacketPtr packet;
    };

    void firstPass(std::atomic<double>& done, const CancelFlag* cancel,
                   const VideoPlan::RateControl& rate);
    // Opens the second picture path's encoder, if there is one, and has the
    // first feed it; after the last push, drains and closes it.
    void startAlso(PacketSink& sink);
    void endAlso(PacketSink& sink);
    void dropAlso();
    void keepSound(const AVPacket* packet);
    // Reads the source's packets to the end, handing each to `take` (which
    // must not keep it); a read error fails, a set cancel flag ends it.
    void readPackets(const CancelFlag* cancel, const std::function<void(AVPacket*)>& take);

    std::unique_ptr<SourceIo> source_;  // outlives input_, which reads through it
    InputPtr input_;
    int videoIndex_ = -1;
    int audioIndex_ = -1;
    std::unique_ptr<VideoChain> video_;
    std::unique_ptr<AudioChain> audio_;
    std::unique_ptr<VideoChain> also_;  // the second picture path, when there is one
    VideoPlan::RateControl alsoRate_;
    std::function<bool(double, int64_t)> alsoKeep_;
    bool alsoCompleted_ = false;
    bool keepForReplay_ = false;
    int64_t keptPictureBytes_ = 0;
    std::vector<Sound> sound_;
    // The last replay's picture, as packets, and the parameters of the
    // encoder that made them.
    struct Written {
        std::vector<PacketPtr> packets;
        CodecPtr params;
    } written_;
    int64_t videoStart_ = 0;   // the video stream's first time, in its time base
    int64_t sourceStart_ = 0;  // the source's first time, in AV_TIME_BASE
    double duration_ = 0;      // seconds; 0 when unknown
    bool soundLeftOut_ = false;
    int64_t sourceVideoBitrate_ = 0;
    bool sourceCodecDenser_ = false;
    int64_t videoBytes_ = 0;
};

}  // namespace LibAv
