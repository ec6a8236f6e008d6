#include "ToneMap.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace LibAv {

namespace {

constexpr double sdrWhite = 100.0;  // cd/m2

// Four floats, one per pixel, that GCC keeps in one SSE register; the same
// expressions work on them as on single floats.
using Lanes = float __attribute__((vector_size(16)));

// The curve for one value or four. The order of the float operations is the
// filter's, so the results match it; the curve is computed for every pixel
// and chosen afterwards, which keeps the loop free of branches.
template <typename T>
void mapPixels(T& g, T& b, T& r, float knee, float a, float bend, float scale) {
    const T gb = g > b ? g : b;
    T sig = gb > r ? gb : r;
    sig = sig > 1e-6f ? sig : T{} + 1e-6f;
    const T curved = scale * (sig + a) / (sig + bend);
    const T factor = (sig <= knee ? sig : curved) / sig;
    r *= factor;
    g *= factor;
    b *= factor;
}

void mapRow(float* g, float* b, float* r, int width, float knee, float a, float bend, float scale) {
    constexpr int lanes = sizeof(Lanes) / sizeof(float);
    int x = 0;
    for (; x + lanes <= width; x += lanes) {
        Lanes gx, bx, rx;
        std::memcpy(&gx, g + x, sizeof gx);
        std::memcpy(&bx, b + x, sizeof bx);
        std::memcpy(&rx, r + x, sizeof rx);
        mapPixels(gx, bx, rx, knee, a, bend, scale);
        std::memcpy(g + x, &gx, sizeof gx);
        std::memcpy(b + x, &bx, sizeof bx);
        std::memcpy(r + x, &rx, sizeof rx);
    }
    for (; x < width; ++x)
        mapPixels(g[x], b[x], r[x], knee, a, bend, scale);
}

}  // namespace

double signalPeak(const AVFrame& frame) {
    double peak = 0;
    if (const AVFrameSideData* side =
            av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL))
        peak = reinterpret_cast<const AVContentLightMetadata*>(side->data)->MaxCLL / sdrWhite;
    if (peak == 0) {
        if (const AVFrameSideData* side =
                av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
            const auto* display = reinterpret_cast<const AVMasteringDisplayMetadata*>(side->data);
            if (display->has_luminance)
                peak = av_q2d(display->max_luminance) / sdrWhite;
        }
    }
    if (peak == 0)
        peak = frame.color_trc == AVCOL_TRC_SMPTE2084 ? 100.0 : 10.0;
    return peak;
}

void toneMapMobius(AVFrame& frame, double peak, float knee) {
    const float j = knee;
    // The filter computes these two in double (its peak is a double) and
    // keeps them as float.
    const float a = float(-j * j * (peak - 1.0f) / (j * j - 2.0f * j + peak));
    const float bend = float((j * j - 2.0f * j * peak + peak) / std::max(peak - 1.0f, 1e-6));
    const float scale = (bend * bend + 2.0f * bend * j + j * j) / (bend - a);
    for (int y = 0; y < frame.height; ++y) {
        auto row = [&](int plane) {
            return reinterpret_cast<float*>(frame.data[plane] +
                                            std::ptrdiff_t(y) * frame.linesize[plane]);
        };
        mapRow(row(0), row(1), row(2), frame.width, j, a, bend, scale);
    }
    av_frame_remove_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
    av_frame_remove_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
}

QString linearLightFilter(const VideoPlan::SourceColour& colour, bool hlg, VideoPlan::Size size) {
    const int matrix =
        colour.matrix == AVCOL_SPC_BT2020_CL ? AVCOL_SPC_BT2020_CL : AVCOL_SPC_BT2020_NCL;
    return QStringLiteral(
               "zscale=w=%1:h=%2:f=bicubic:tin=%3:min=%4:pin=%5:rin=%6:t=linear:npl=100,"
               "format=gbrpf32le")
        .arg(size.width)
        .arg(size.height)
        .arg(hlg ? QStringLiteral("arib-std-b67") : QStringLiteral("smpte2084"))
        .arg(matrix)
        .arg(colour.primaries == AVCOL_PRI_UNSPECIFIED ? int(AVCOL_PRI_BT2020) : colour.primaries)
        .arg(colour.fullRange ? QStringLiteral("full") : QStringLiteral("limited"));
}

}  // namespace LibAv
