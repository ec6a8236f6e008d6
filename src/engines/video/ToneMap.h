// HDR to SDR tone mapping of pictures in linear light, the step between
// zimg's conversion to linear RGB and its conversion back to BT.709.
// The curve is FFmpeg's tonemap filter with the Mobius curve and desat=0,
// value for value; it is done here because that filter goes pixel by
// pixel through a call that finds each plane again, and so took about 40 %
// of an HLG clip's conversion time, where whole rows in one loop the
// compiler turns into vector code take a few per cent.
#pragma once

#include "VideoPlan.h"

#include <QString>

extern "C" {
#include <libavutil/frame.h>
}

namespace LibAv {

// The brightest the frame's signal gets, with SDR white (100 cd/m2) at 1.0:
// its content light level, else its mastering display's peak, else what the
// transfer implies (PQ 10000 cd/m2, anything else an HLG display's 1000),
// as FFmpeg's filters read it.
double signalPeak(const AVFrame& frame);

// Maps a planar float RGB frame (GBRPF32) in place: the brightest channel
// of each pixel goes through the Mobius curve (straight up to `knee`, then
// bending so that `peak` lands on 1.0), and all three channels are scaled
// by the same factor, so hues stay as they were. The frame must be
// writable. Its HDR metadata is removed: it no longer describes the pixels.
void toneMapMobius(AVFrame& frame, double peak, float knee = 0.3f);

// The zimg step from an HDR picture (PQ, or HLG when `hlg`, with `colour`'s
// tags, spelled out because MP4 files often carry them in the container
// only) to linear light at `size`, in planar float RGB (GBRPF32), scaled so
// that SDR white (100 cd/m2) is 1.0: what toneMapMobius takes.
QString linearLightFilter(const VideoPlan::SourceColour& colour, bool hlg, VideoPlan::Size size);

}  // namespace LibAv
