// What a video becomes: the encoder settings behind each size preset, the
// picture size of the output and the filters that turn a rotated phone video
// upright. Plain arithmetic, no FFmpeg state, so it can be reasoned about (and
// read) apart from the pipeline that applies it.
#pragma once

#include "Types.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace VideoPlan {

// The encoder settings of one preset.
//
// | preset | box (landscape) | x264 preset | CRF | AAC stereo / mono |
// |--------|-----------------|-------------|-----|-------------------|
// | high   | source size     | medium      | 18  | 192k / 96k        |
// | 1080p  | 1920x1080       | veryfast    | 22  | 160k / 80k        |
// | 720p   | 1280x720        | veryfast    | 23  | 128k / 64k        |
// | 540p   | 960x540         | veryfast    | 24  | 96k / 48k         |
//
// Why: on a two-core machine x264 "veryfast" encodes 720p at about 95 frames
// a second, three times real time, while "fast" and "medium" cost 40 and 50 %
// more for files a little smaller at the same quality. The size presets are
// asked for to make files small and quick, so they use "veryfast" and let the
// CRF set the quality: 23 is x264's own default, a visually clean result for
// phone footage; one step lower for 1080p, whose title promises only medium
// compression, and one higher for 540p, the smallest. "Giữ chất lượng" keeps
// the full size and promises quality, so it takes "medium" (at 1080p still
// near real time here) and CRF 18, close to visually lossless for camera
// footage. The output is always 8-bit 4:2:0 (yuv420p), High profile, so 10-bit
// HEVC phone clips play on every device and browser. AAC is FFmpeg's native
// encoder at 64 kbit/s per channel for 720p and more for the larger presets;
// mono stays mono, every other layout is mixed down to stereo, and the sample
// rate is kept when AAC supports it (44.1 and 48 kHz are), else 48 kHz.
struct Settings {
    int boxLong = 0;   // longer side of the box; 0 keeps the source size
    int boxShort = 0;  // shorter side of the box
    const char* x264Preset = "veryfast";
    double crf = 23;
    int64_t audioBitrateStereo = 128000;
};

Settings settingsFor(VideoQuality quality);

// How the picture's bits are spent in one encode. A plain conversion is one
// pass at the preset's CRF. A size limit takes two passes at an average
// rate: the first writes x264's statistics to `statsFile` at the preset's
// CRF, the second reads them to spread `videoBitrate` over the clip where
// the picture needs it. A first pass whose picture is thrown away takes
// x264's fast first-pass settings (`fast`); one that writes the file is the
// plain conversion itself, encoded exactly as without statistics.
struct RateControl {
    enum class Mode { crf, firstPass, secondPass };
    Mode mode = Mode::crf;
    int64_t videoBitrate = 0;  // bits a second; for the second pass only
    QByteArray statsFile;      // native path; for the two passes only
    bool fast = true;          // for the first pass only
    double crf = 0;            // for the CRF mode only; 0 takes the settings' own
};

// A picture size in pixels.
struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// How the decoded picture must be turned to be upright, from the stream's
// display matrix (nullptr when it has none) or, when there is no matrix, the
// legacy "rotate" tag in degrees clockwise (0 when absent).
struct Orientation {
    // Filters in libavfilter syntax, applied in order ("transpose=clock",
    // "hflip", ...); empty for an upright source.
    QString filters;
    // Width and height trade places (a quarter turn).
    bool swapsSides = false;
};
Orientation orientationFrom(const int32_t* displayMatrix, double rotateTag);

// The output size for a picture that is displayed at `shown` (already turned
// upright, in square pixels). The box has the orientation of the picture: a
// portrait picture fits a portrait box (1080x1920 at 720p gives 720x1280),
// since that is what a phone user expects of "720p". The aspect ratio is kept,
// the picture is never enlarged, and both sides are even (as 4:2:0 needs),
// rounded to the nearest even number that still fits. A box of 0 keeps the
// size, only made even.
Size fitInBox(Size shown, const Settings& settings);

// The colour of the source as its stream is tagged (FFmpeg's AVCOL_* codes;
// 2 is "unspecified") and whether its pixels are RGB rather than YUV.
struct SourceColour {
    int primaries = 2;
    int transfer = 2;
    int matrix = 2;
    bool rgbPixels = false;
    bool fullRange = false;
    Size stored;  // the coded picture size
};

// How the picture's colour is handled and what the output is tagged with.
// The tags always describe the output pixels: H.264 is YUV, so an RGB
// source is converted with a YUV matrix and tagged with it, never "RGB".
struct ColourPlan {
    enum class Range { standard, hlg, pq };
    // HLG and PQ (and Dolby Vision profile 8, whose base layer is one of
    // them) are tone-mapped to BT.709 SDR: shown as they are, they look
    // washed out on every player without HDR support.
    Range range = Range::standard;
    // The YUV matrix an RGB source is converted with (AVCOL_SPC_*); 2 when
    // the source is YUV and keeps its matrix.
    int convertRgbTo = 2;
    int primaries = 1;
    int transfer = 1;
    int matrix = 1;
};

// BT.709 for HD sources (either side at least 1280, or both at least 720)
// whose tags are missing, the source's own tags otherwise (an SD clip stays
// BT.601); missing primaries and transfer follow the matrix.
ColourPlan colourPlanFor(const SourceColour& source);

}  // namespace VideoPlan
