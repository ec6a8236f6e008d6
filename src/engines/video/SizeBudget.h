// How a video is made to fit a size limit: the bytes the container and the
// sound take, the rate left for the picture, whether that rate is enough
// for the picture size or a smaller size is needed, and how much to lower
// the rate when an encode came out too large. Plain arithmetic, no FFmpeg
// state, like VideoPlan.
#pragma once

#include "VideoPlan.h"

#include <cstdint>
#include <vector>

namespace SizeBudget {

// Below this many bits per pixel per frame, H.264 from x264's fast presets
// shows its blocks in every movement: camera footage at 720p30 needs about
// 1.2 Mbit/s (0.045 * 1280 * 720 * 30) to look clean on a phone, and common
// rules of thumb put good quality for low motion near 0.07. At 540p the
// same rate gives 1.8 times as many bits to every pixel, and a sharp
// smaller picture looks better than a starved larger one, so below this
// the next smaller size is used.
inline constexpr double minBitsPerPixel = 0.045;
// At the smallest size there is nothing smaller to go to; a picture is
// still made down to this, below which x264 cannot reach the rate at all
// on ordinary footage (it is at its coarsest quantizer).
inline constexpr double floorBitsPerPixel = 0.008;
// Share of the limit the file is aimed at: x264's two-pass rate lands
// within a percent or two of what it is asked for, and the container's
// index is only estimated.
inline constexpr double aim = 0.965;
// The sound is lowered to this (stereo; mono half) before the picture gets
// smaller: AAC at 64 kbit/s is still clear speech and fair music, and it
// frees bits the picture needs more.
inline constexpr int64_t lowSoundStereo = 64000;

// Bytes of the MP4 file that are neither picture nor sound: the header and
// the index, which lists every frame and sound packet.
int64_t containerBytes(double seconds, double frameRate, bool sound);
// Bytes of AAC sound at `stereoBitrate` (mono: half) over `seconds`.
int64_t soundBytes(int64_t stereoBitrate, bool mono, double seconds);
// The picture's rate in bits a second that fills `aim` of `maxBytes` when
// `otherBytes` go to everything else; 0 or less when nothing is left.
int64_t pictureBitrate(int64_t maxBytes, double seconds, int64_t otherBytes);
double bitsPerPixel(int64_t bitrate, VideoPlan::Size size, double frameRate);

// One size the picture may be written at.
struct Rung {
    VideoPlan::Settings settings;
    VideoPlan::Size size;
};
// The preset's own size (`presetSize`, as the picture path works it out)
// and then the common smaller sizes the shown picture (upright, square
// pixels) fits in: 1080p, 720p, 540p, 360p and 240p, each box turned to the
// picture's orientation, only those smaller than the one before. Below
// 240p a video is no longer worth watching, and its picture costs little
// beside the sound, so that is the last. Every rung keeps the preset's x264
// preset and sound rate.
std::vector<Rung> rungs(const VideoPlan::Settings& preset, VideoPlan::Size presetSize,
                        VideoPlan::Size shown);

// What the two passes are made with.
struct Choice {
    Rung rung;
    int64_t stereoSoundBitrate = 0;
    int64_t pictureBitrate = 0;
    bool smaller = false;  // a smaller size than the preset's
};
// What a clip of `seconds` at `frameRate` fits `maxBytes` with: the
// preset's size at its sound rate when the picture gets at least
// minBitsPerPixel; else with the sound at lowSoundStereo; else the next
// smaller size (the sound staying low), and so on; at the smallest size
// anything above floorBitsPerPixel. False when even that is out of reach.
bool choose(const std::vector<Rung>& rungs, double seconds, double frameRate, bool sound, bool mono,
            int64_t maxBytes, Choice* choice);

// An easy picture (a still scene, a screen recording) looks fine at a rate
// that would starve camera footage: when the preset's CRF took
// `crfPictureBytes` for the picture at the first rung's size, that size is
// kept as long as the picture gets at least half of it (about six steps of
// x264's quantizer coarser), whatever the bits per pixel. True, with the
// first rung and the higher sound rate that allows it in `choice`, when it
// is kept.
inline constexpr double easyShare = 0.5;
bool keepsSize(const Rung& first, double seconds, double frameRate, bool sound, bool mono,
               int64_t maxBytes, int64_t crfPictureBytes, Choice* choice);

// A file made at a rate (not the plain conversion) that takes less than
// this share of the limit is made again at a higher rate, as long as tries
// are left: on clips of a second or two x264 spends well under what it is
// asked (down to three quarters), having too few frames left to make up for
// the first ones.
inline constexpr double fullEnough = 0.9;

// One second pass: the rate asked for and the bytes of picture it gave.
struct Try {
    int64_t bitrate = 0;
    int64_t pictureBytes = 0;
};
// The picture rate for another try after `tries` (the last gave a file of
// `fileBytes`, over `maxBytes` or under fullEnough of it), with what is not
// picture taken as measured: lowered by the overshoot of the picture, or
// raised by its shortfall; 0 when nothing is left for the picture.
int64_t correctedBitrate(const std::vector<Try>& tries, int64_t fileBytes, int64_t maxBytes);

// A file of `fileBytes` a little over `maxBytes` (by at most
// smallOvershoot of it) can be brought to `aim` of the limit by its sound
// alone: the stereo rate that does it, from `stereoRate`, when that is at
// least lowSoundStereo; else 0.
inline constexpr double smallOvershoot = 0.05;
int64_t sparedSoundRate(int64_t stereoRate, bool mono, double seconds, int64_t fileBytes,
                        int64_t maxBytes);

// On some pictures (a dark room filmed still, even grain) x264's two-pass
// rate control misses by several times, and further the lower it is asked
// to go: more than a try or two can correct. There the file is made at a
// constant quality instead, and that quality searched for by measuring.
struct CrfTry {
    double crf = 0;
    int64_t pictureBytes = 0;
};
// x264's CRF scale: no finer than this is worth a try, and no coarser
// exists.
inline constexpr double crfStep = 0.05;
inline constexpr double maxCrf = 51;
// The CRF for another try after `tries` (the last gave a file of
// `fileBytes`, over `maxBytes` or under fullEnough of it), aimed at `aim`
// of the limit with what is not picture taken as measured: between the
// nearest tries on either side of the aim when there are both, else
// beyond the last along the slope of the last two (or an assumed one). 0
// when no other CRF can do better: nothing is left for the picture, the
// scale's end is reached, or the picture no longer shrinks as the CRF
// rises.
double nextCrf(const std::vector<CrfTry>& tries, int64_t fileBytes, int64_t maxBytes);

}  // namespace SizeBudget
