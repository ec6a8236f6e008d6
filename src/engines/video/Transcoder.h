// One export from start to end: the source opened with a whitelist of real
// movie containers, the picture and sound paths, and the MP4 muxer with the
// index at the start of the file.
#pragma once

#include "AudioChain.h"
#include "Cancel.h"
#include "LibAv.h"
#include "VideoChain.h"
#include "VideoPlan.h"

#include <QByteArray>

#include <atomic>
#include <memory>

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

    // Writes the MP4 file at `outputPath` (a native path; created or
    // truncated). `done` follows the fraction of the source's duration
    // written so far, between 0 and 1. `cancel` is read once per packet.
    // Throws Failure or Cancelled; the file is then incomplete and is the
    // caller's to remove.
    void run(const QByteArray& outputPath, std::atomic<double>& done, const CancelFlag* cancel);

private:
    InputPtr input_;
    int videoIndex_ = -1;
    int audioIndex_ = -1;
    std::unique_ptr<VideoChain> video_;
    std::unique_ptr<AudioChain> audio_;
    double duration_ = 0;  // seconds; 0 when unknown
    bool soundLeftOut_ = false;
};

}  // namespace LibAv
