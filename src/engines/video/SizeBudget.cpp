// The size limit's arithmetic; see SizeBudget.h.
#include "SizeBudget.h"

#include <algorithm>
#include <cmath>

namespace SizeBudget {

namespace {

// Boxes below the presets' own, largest first (landscape).
constexpr VideoPlan::Size smallerBoxes[] = {
    {1920, 1080}, {1280, 720}, {960, 540}, {640, 360}, {426, 240}};

int64_t pixels(VideoPlan::Size size) {
    return int64_t(size.width) * size.height;
}

}  // namespace

int64_t containerBytes(double seconds, double frameRate, bool sound) {
    // The header, the tracks' descriptions and the codecs' set-up take
    // about a kilobyte; the index 14 bytes a frame (its size, its
    // reorder offset, the time and chunk tables) and 4 bytes an AAC packet
    // of 1024 samples (its size; the rest repeats).
    const double frames = seconds * frameRate;
    const double packets = sound ? seconds * 48000 / 1024 : 0;
    return 1000 + int64_t(std::ceil(14 * frames + 4 * packets));
}

int64_t soundBytes(int64_t stereoBitrate, bool mono, double seconds) {
    // FFmpeg's AAC encoder keeps to its rate only on average; a few percent
    // more is allowed for.
    const double rate = mono ? stereoBitrate / 2.0 : double(stereoBitrate);
    return int64_t(std::ceil(rate * seconds / 8 * 1.03));
}

int64_t pictureBitrate(int64_t maxBytes, double seconds, int64_t otherBytes) {
    if (seconds <= 0)
        return 0;
    const double bytes = maxBytes * aim - otherBytes;
    return bytes <= 0 ? 0 : int64_t(bytes * 8 / seconds);
}

double bitsPerPixel(int64_t bitrate, VideoPlan::Size size, double frameRate) {
    const double perSecond = double(pixels(size)) * frameRate;
    return perSecond > 0 ? bitrate / perSecond : 0;
}

std::vector<Rung> rungs(const VideoPlan::Settings& preset, VideoPlan::Size presetSize,
                        VideoPlan::Size shown) {
    std::vector<Rung> list{{preset, presetSize}};
    for (const VideoPlan::Size box : smallerBoxes) {
        VideoPlan::Settings settings = preset;
        settings.boxLong = box.width;
        settings.boxShort = box.height;
        const VideoPlan::Size size = VideoPlan::fitInBox(shown, settings);
        if (pixels(size) < pixels(list.back().size))
            list.push_back({settings, size});
    }
    return list;
}

bool choose(const std::vector<Rung>& rungs, double seconds, double frameRate, bool sound, bool mono,
            int64_t maxBytes, Choice* choice) {
    const int64_t presetSound = rungs.front().settings.audioBitrateStereo;
    const int64_t lowSound = sound ? std::min(presetSound, lowSoundStereo) : presetSound;
    for (size_t i = 0; i < rungs.size(); ++i) {
        const Rung& rung = rungs[i];
        // The sound is lowered before the picture is made smaller, and
        // stays low at every smaller size.
        std::vector<int64_t> soundRates{lowSound};
        if (i == 0 && presetSound != lowSound)
            soundRates.insert(soundRates.begin(), presetSound);
        for (size_t j = 0; j < soundRates.size(); ++j) {
            const int64_t other = containerBytes(seconds, frameRate, sound) +
                                  (sound ? soundBytes(soundRates[j], mono, seconds) : 0);
            const int64_t bitrate = pictureBitrate(maxBytes, seconds, other);
            const double bpp = bitsPerPixel(bitrate, rung.size, frameRate);
            const bool last = i + 1 == rungs.size() && j + 1 == soundRates.size();
            if (bitrate > 0 && (bpp >= minBitsPerPixel || (last && bpp >= floorBitsPerPixel))) {
                *choice = {rung, soundRates[j], bitrate, i > 0};
                choice->rung.settings.audioBitrateStereo = soundRates[j];
                return true;
            }
        }
    }
    return false;
}

bool keepsSize(const Rung& first, double seconds, double frameRate, bool sound, bool mono,
               int64_t maxBytes, int64_t crfPictureBytes, Choice* choice) {
    if (seconds <= 0)
        return false;
    const double crfBitrate = crfPictureBytes * 8 / seconds;
    const int64_t presetSound = first.settings.audioBitrateStereo;
    for (const int64_t soundRate : {presetSound, std::min(presetSound, lowSoundStereo)}) {
        const int64_t other = containerBytes(seconds, frameRate, sound) +
                              (sound ? soundBytes(soundRate, mono, seconds) : 0);
        const int64_t bitrate = pictureBitrate(maxBytes, seconds, other);
        if (bitrate > 0 && bitrate >= easyShare * crfBitrate) {
            *choice = {first, soundRate, bitrate, false};
            choice->rung.settings.audioBitrateStereo = soundRate;
            return true;
        }
    }
    return false;
}

int64_t correctedBitrate(const std::vector<Try>& tries, int64_t fileBytes, int64_t maxBytes) {
    if (tries.empty() || tries.back().pictureBytes <= 0)
        return 0;
    const Try& last = tries.back();
    // What the picture may take now that the rest has been measured.
    const double wanted = maxBytes * aim - double(fileBytes - last.pictureBytes);
    if (wanted <= 0)
        return 0;
    const double ratio = wanted / last.pictureBytes;
    const bool over = fileBytes > maxBytes;
    // Over: the encoder is taken to miss the new rate as it missed the old
    // one, aimed 2 % lower still. Under: x264's shortfall shrinks as the
    // rate rises (on clips of a second, asking a fifth more gave a third
    // more picture), so the rate goes up by less than the shortfall: a
    // file over the limit costs a try, one a little under does not.
    double next = over ? last.bitrate * ratio * 0.98 : last.bitrate * std::pow(ratio, 0.65);
    if (tries.size() >= 2 && tries[tries.size() - 2].bitrate != last.bitrate) {
        // Later tries follow the line through the last two: x264 misses
        // more the lower it is asked to go (the key frames and the headers
        // stay), and a try on each side of the aim brackets it.
        const Try& before = tries[tries.size() - 2];
        const double slope =
            double(last.pictureBytes - before.pictureBytes) / double(last.bitrate - before.bitrate);
        if (slope > 0) {
            const double line = last.bitrate + (wanted - last.pictureBytes) / slope;
            next =
                over ? std::min(next, line) : std::min(std::max(next, line), last.bitrate * ratio);
        }
    }
    return int64_t(std::max(next, last.bitrate * 0.25));
}

int64_t sparedSoundRate(int64_t stereoRate, bool mono, double seconds, int64_t fileBytes,
                        int64_t maxBytes) {
    if (seconds <= 0 || fileBytes <= maxBytes || fileBytes > maxBytes * (1 + smallOvershoot))
        return 0;
    const double shed = fileBytes - maxBytes * aim;
    // Mono sound takes half the stereo rate's bytes.
    const double lower = stereoRate - shed * 8 / seconds * (mono ? 2 : 1);
    if (lower < lowSoundStereo)
        return 0;
    return int64_t(std::floor(lower / 1000) * 1000);
}

double nextCrf(const std::vector<CrfTry>& tries, int64_t fileBytes, int64_t maxBytes) {
    if (tries.empty() || tries.back().pictureBytes <= 0)
        return 0;
    const CrfTry& last = tries.back();
    const double wanted = maxBytes * aim - double(fileBytes - last.pictureBytes);
    if (wanted <= 0)
        return 0;
    const auto logBytes = [](const CrfTry& t) { return std::log(double(t.pictureBytes)); };
    // The nearest tries on either side of the aim: the highest CRF whose
    // picture is too large and the lowest whose picture is not.
    const CrfTry* over = nullptr;
    const CrfTry* under = nullptr;
    for (const CrfTry& t : tries) {
        if (t.pictureBytes <= 0)
            continue;
        if (t.pictureBytes > wanted && (!over || t.crf > over->crf))
            over = &t;
        if (t.pictureBytes <= wanted && (!under || t.crf < under->crf))
            under = &t;
    }
    double next = 0;
    if (over && under && over->crf < under->crf) {
        // Between them, along the line through them, but never in the
        // outer fifths; and halfway once the last two landed on the same
        // side. Where grain stops being coded, the picture can fall by ten
        // times within a step, and a line through such a cliff would creep
        // toward it one sliver at a time.
        if (under->crf - over->crf < 2 * crfStep)
            return 0;
        double along =
            (logBytes(*over) - std::log(wanted)) / (logBytes(*over) - logBytes(*under));
        along = std::clamp(along, 0.2, 0.8);
        if (tries.size() >= 2 &&
            (tries[tries.size() - 2].pictureBytes > wanted) == (last.pictureBytes > wanted))
            along = 0.5;
        next = over->crf + along * (under->crf - over->crf);
    } else {
        // On one side: the picture is taken to halve every six steps of
        // CRF, no further than six steps (on nearly still pictures the
        // bytes change several times faster than that), or to follow the
        // last two tries, no further than twelve.
        double slope = -std::log(2.0) / 6;  // of ln(bytes) per step of CRF
        double reach = 6;
        if (tries.size() >= 2) {
            const CrfTry& before = tries[tries.size() - 2];
            if (before.pictureBytes > 0 && std::abs(last.crf - before.crf) >= crfStep / 2) {
                slope = (logBytes(last) - logBytes(before)) / (last.crf - before.crf);
                // A picture that grows, or barely shrinks, as the CRF
                // rises is at x264's floor (its key frames and headers) or
                // beyond what this search can follow.
                if (slope > -0.01)
                    return 0;
                reach = 12;
            }
        }
        next = last.crf + std::log(wanted / double(last.pictureBytes)) / slope;
        next = std::clamp(next, last.crf - reach, last.crf + reach);
    }
    next = std::clamp(next, 1.0, maxCrf);
    for (const CrfTry& t : tries)
        if (std::abs(t.crf - next) < crfStep / 2)
            return 0;
    return next;
}

}  // namespace SizeBudget
