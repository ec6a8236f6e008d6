// The libheif quality at which a picture's HEIC looks as good as its JPEG
// at the same setting, chosen per picture by measurement: how much HEVC
// needs differs between photos more than any fixed mapping can follow (a
// clean phone photo needs a much higher libheif quality than a noisy one
// for the same similarity to the source as the JPEG).
#pragma once

#include "Cancel.h"

#include <cstdint>

namespace HeifQuality {

// A fixed libheif quality for a JPEG-scale quality (0..100), measured over
// phone photos as the one that serves the photo that needs the most. The
// measured choice uses it where it cannot measure (a picture too small or
// too thin to sample).
int fallback(int quality);

// The lowest libheif quality (even, since x265 gets half of it as its CRF)
// at which HEVC at the writer's settings keeps the luma SSIM of samples of
// the picture within 0.002 of what JPEG at `quality` (1..100, with the
// JPEG writer's options) keeps, searched from 10 to 90, or 90 when none
// reaches it; but never one at which the samples come out larger as HEIC
// than as JPEG (then the quality just below that). `rgb` is `width` x
// `height` packed interleaved 8-bit RGB.
// Encodes 64 small tiles of the picture with a border each, about 5 % of a
// 12-megapixel photo, a handful of times; pictures with a side under 32
// pixels get fallback(). Returns early with fallback() when `cancel` is
// raised, which the caller checks.
int measured(const uint8_t* rgb, int width, int height, int quality, const CancelFlag* cancel);

}  // namespace HeifQuality
