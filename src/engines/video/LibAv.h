// Small helpers over the FFmpeg C libraries for the video engine: owning
// pointers that free each library object the way it must be freed, and the
// three ways the pipeline can stop early. Only the engine's own .cpp files
// include this; FFmpeg headers never reach the model or the views.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
}

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace LibAv {

// The only decoders a source may reach: what phones, cameras and the web
// record in, and what people kept from before (H.263 and AMR for the 3GP
// clips of older phones, MPEG audio layer II for TV recordings and HDV
// camcorders, IMA and MS ADPCM for the AVIs of compact cameras, MPEG-1 for
// VCDs, Windows Media and VC-1, the MS-MPEG4 of old DivX AVIs, Flash video's
// Sorenson H.263, Ogg Theora, DTS from DVDs and Blu-rays). Each is a
// mainstream decoder of FFmpeg that its continuous fuzzing (OSS-Fuzz, one
// target per decoder) runs on day after day.
// Every other decoder of FFmpeg (hundreds, many for formats
// nobody has tested against hostile input) stays closed, also to the probing
// of avformat_find_stream_info; a video in any other codec is unusable, and
// a sound track in one is left out.
inline constexpr const char* decoderWhitelist =
    "h264,hevc,vp8,vp9,libdav1d,av1,mpeg4,h263,mpeg2video,mjpeg,prores,dvvideo,"
    "mpeg1video,wmv1,wmv2,wmv3,vc1,msmpeg4v1,msmpeg4v2,msmpeg4,flv,theora,"
    "aac,aac_fixed,mp3float,mp3,mp2float,mp2,opus,vorbis,ac3,ac3_fixed,eac3,flac,alac,"
    "amrnb,amrwb,adpcm_ima_wav,adpcm_ima_qt,adpcm_ms,wmav1,wmav2,wmapro,dca,"
    "pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be,pcm_f32le,pcm_f32be,"
    "pcm_f64le,pcm_f64be,pcm_u8,pcm_s8,pcm_alaw,pcm_mulaw,pcm_bluray,pcm_dvd";

// Demuxers of real movie containers, by FFmpeg's names. Everything else
// (raw streams, images, playlists, text formats that probe as media) is
// refused before any of its parsing runs beyond the probe.
inline constexpr const char* containerWhitelist =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,flv,asf,ogg,mxf,dv,rm,nut";

// Larger pictures are refused before decoding: 8192x8192 covers 8K phone
// video with room to spare, and bounds what a hostile file can make the
// decoder allocate.
inline constexpr int64_t maxVideoPixels = 8192LL * 8192;

// The "file:" prefix keeps a name with a colon in it from being read as
// some other protocol's address.
inline QByteArray fileUrl(const QByteArray& path) {
    return QByteArrayLiteral("file:") + path;
}

// The stream's side data of `type` when it has at least `minSize` bytes,
// else nullptr.
const uint8_t* streamSideData(const AVStream* stream, AVPacketSideDataType type, size_t minSize);

// The video streams of `ctx` that may be the movie, the default one first;
// cover art pictures are not the movie.
std::vector<AVStream*> movieStreams(const AVFormatContext* ctx);

// The source cannot be used at all: not a media file, no decodable video.
struct Unusable {};
// The source has sound but no picture (cover art is no picture).
struct SoundOnly {};
// The only picture is Dolby Vision without a base layer any other player can
// show (profile 5): its pixels are in Dolby's own colour space, and decoded
// as plain HEVC they come out green and purple.
struct DolbyVisionOnly {};
// A library call failed while exporting; `code` is FFmpeg's error number, 0
// when there is none that says more than "it failed".
struct Failure {
    int code = 0;
};
// The cancel flag was seen set.
struct Cancelled {};
// x264 refuses a second pass at a rate below the least its statistics say
// the picture needs.
struct RateRefused {};

// Throws Failure for a negative result, passes any other through.
inline int check(int result) {
    if (result < 0)
        throw Failure{result};
    return result;
}

// FFmpeg's own short description of an error number ("Invalid data found
// when processing input"), empty for numbers it has no text for.
QString errorText(int code);

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct GraphFreer {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct SwrFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoFreer {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFreer>;

// Allocations that throw Failure{AVERROR(ENOMEM)} instead of returning null.
FramePtr newFrame();
PacketPtr newPacket();

// An option dictionary that frees itself.
class Dict {
public:
    Dict() = default;
    ~Dict() { av_dict_free(&dict_); }
    Dict(const Dict&) = delete;
    Dict& operator=(const Dict&) = delete;

    void set(const char* key, const char* value) { av_dict_set(&dict_, key, value, 0); }
    AVDictionary** ptr() { return &dict_; }

private:
    AVDictionary* dict_ = nullptr;
};

// Receives each encoded packet, in the encoder's time base.
class PacketSink {
public:
    virtual ~PacketSink() = default;
    virtual void write(AVPacket* packet, const AVCodecContext* encoder) = 0;
};

// Gives `frame` (null: the end of the stream) to `encoder` and hands every
// packet it has ready to `sink`, using `packet` as scratch space.
inline void encode(AVCodecContext* encoder, AVFrame* frame, AVPacket* packet, PacketSink& sink) {
    check(avcodec_send_frame(encoder, frame));
    for (;;) {
        const int got = avcodec_receive_packet(encoder, packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return;
        check(got);
        sink.write(packet, encoder);
        av_packet_unref(packet);
    }
}

// A filter graph from a "buffer" source (`sourceArgs`) through `chain` to a
// "buffersink", configured. Throws Failure.
struct FilterGraph {
    GraphPtr graph;
    AVFilterContext* source = nullptr;  // owned by graph
    AVFilterContext* sink = nullptr;    // owned by graph
};
FilterGraph makeFilterGraph(const QByteArray& sourceArgs, const QString& chain);

}  // namespace LibAv
