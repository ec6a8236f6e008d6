// Preset table, output size and upright orientation of the video engine.
#include "VideoPlan.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>

#include <QStringList>

namespace VideoPlan {

Settings settingsFor(VideoQuality quality) {
    switch (quality) {
        case VideoQuality::high:
            return {0, 0, "medium", 18, 192000};
        case VideoQuality::p1080:
            return {1920, 1080, "veryfast", 22, 160000};
        case VideoQuality::p720:
            return {1280, 720, "veryfast", 23, 128000};
        case VideoQuality::p540:
            return {960, 540, "veryfast", 24, 96000};
    }
    return {};
}

namespace {

// Degrees clockwise in [0, 360), snapped to whole degrees.
double clockwise(double degrees) {
    double theta = std::round(degrees);
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    return theta;
}

bool near(double a, double b) {
    return std::fabs(a - b) < 1.0;
}

}  // namespace

Orientation orientationFrom(const int32_t* m, double rotateTag) {
    // The display matrix says how to turn the stored picture for display,
    // possibly with a mirror; its sign pattern tells a plain quarter turn from
    // a turn with a flip. Angles other than quarter turns are left alone:
    // cameras do not write them, and rotating by them would add black corners.
    if (m == nullptr) {
        const double theta = clockwise(rotateTag);
        if (near(theta, 90))
            return {QStringLiteral("transpose=clock"), true};
        if (near(theta, 180))
            return {QStringLiteral("hflip,vflip"), false};
        if (near(theta, 270))
            return {QStringLiteral("transpose=cclock"), true};
        return {};
    }
    // av_display_rotation_get counts counterclockwise.
    const double theta = clockwise(-av_display_rotation_get(m));
    if (near(theta, 90))
        return {
            m[3] > 0 ? QStringLiteral("transpose=cclock_flip") : QStringLiteral("transpose=clock"),
            true};
    if (near(theta, 270))
        return {
            m[3] < 0 ? QStringLiteral("transpose=clock_flip") : QStringLiteral("transpose=cclock"),
            true};
    if (near(theta, 180)) {
        QStringList flips;
        if (m[0] < 0)
            flips << QStringLiteral("hflip");
        if (m[4] < 0)
            flips << QStringLiteral("vflip");
        return {flips.join(QLatin1Char(',')), false};
    }
    if (near(theta, 0) && m[4] < 0)
        return {QStringLiteral("vflip"), false};
    return {};
}

namespace {

// The even number nearest to `x`, at least 2 and at most `limit` (even).
int evenWithin(double x, int limit) {
    const int even = 2 * static_cast<int>(std::lround(x / 2));
    return std::clamp(even, 2, std::max(2, limit - limit % 2));
}

}  // namespace

Size fitInBox(Size shown, const Settings& settings) {
    const int w = std::max(shown.width, 1);
    const int h = std::max(shown.height, 1);
    if (settings.boxLong <= 0)
        return {evenWithin(w - w % 2, w), evenWithin(h - h % 2, h)};

    const bool portrait = h > w;
    const int boxW = portrait ? settings.boxShort : settings.boxLong;
    const int boxH = portrait ? settings.boxLong : settings.boxShort;
    const double scale = std::min({1.0, double(boxW) / w, double(boxH) / h});
    return {evenWithin(w * scale, std::min(boxW, w)), evenWithin(h * scale, std::min(boxH, h))};
}

namespace {

bool known(int tag) {
    return tag != AVCOL_PRI_RESERVED0 && tag != AVCOL_PRI_UNSPECIFIED && tag != AVCOL_PRI_RESERVED;
}

// Primaries and transfer that go with a YUV matrix when the source does not
// say; the curves of BT.601 and BT.2020 at 8 bits are BT.709's.
int primariesOf(int matrix) {
    switch (matrix) {
        case AVCOL_SPC_BT470BG:
            return AVCOL_PRI_BT470BG;
        case AVCOL_SPC_SMPTE170M:
            return AVCOL_PRI_SMPTE170M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return AVCOL_PRI_BT2020;
        default:
            return AVCOL_PRI_BT709;
    }
}
int transferOf(int matrix) {
    return matrix == AVCOL_SPC_BT470BG || matrix == AVCOL_SPC_SMPTE170M ? AVCOL_TRC_SMPTE170M
                                                                        : AVCOL_TRC_BT709;
}

}  // namespace

ColourPlan colourPlanFor(const SourceColour& source) {
    ColourPlan plan;
    if (source.transfer == AVCOL_TRC_ARIB_STD_B67 || source.transfer == AVCOL_TRC_SMPTE2084) {
        plan.range = source.transfer == AVCOL_TRC_ARIB_STD_B67 ? ColourPlan::Range::hlg
                                                               : ColourPlan::Range::pq;
        plan.primaries = AVCOL_PRI_BT709;
        plan.transfer = AVCOL_TRC_BT709;
        plan.matrix = AVCOL_SPC_BT709;
        return plan;
    }
    const int longSide = std::max(source.stored.width, source.stored.height);
    const int shortSide = std::min(source.stored.width, source.stored.height);
    const bool hd = longSide >= 1280 || shortSide >= 720;
    const int guessed = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;

    if (source.rgbPixels || source.matrix == AVCOL_SPC_RGB) {
        plan.convertRgbTo = guessed;
        plan.matrix = guessed;
    } else {
        // YUV keeps its matrix: scaling does not change it.
        plan.matrix = known(source.matrix) ? source.matrix : guessed;
    }
    plan.primaries = known(source.primaries) ? source.primaries : primariesOf(plan.matrix);
    plan.transfer = known(source.transfer) ? source.transfer : transferOf(plan.matrix);
    return plan;
}

}  // namespace VideoPlan
