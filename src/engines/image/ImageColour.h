// Colour profiles that always describe the pixels they come with.
//
// A converted image keeps its source's colour profile where it can, so that
// a Display P3 or ProPhoto photo keeps its look without its pixels being
// touched. Where the pixels were changed into another colour space, or the
// output cannot carry the profile, the pixels are converted with the profile
// (lcms through libvips) and the output says what they are now:
// - CMYK pixels become sRGB through the file's own CMYK profile (libvips'
//   built-in CMYK profile only for files without one);
// - RGB pixels never carry a profile of another colour space (CMYK, Lab):
//   libvips turned them into sRGB, and that is what the output says;
// - grey stays grey, with its grey profile, except in HEIC, which is written
//   as RGB: there the grey is converted through its profile into sRGB;
// - a profile that the output format's writer would refuse (libpng refuses
//   profiles that it finds slightly malformed, such as some ProPhoto ones)
//   is not silently dropped: the pixels are converted into sRGB first.
#pragma once

#include "Types.h"

#include <vips/vips8>

#include <string>

namespace ImageColour {

// The colour space named in the image's ICC profile ("RGB ", "GRAY",
// "CMYK", "Lab " ...); empty when it has no profile.
std::string profileSpace(const vips::VImage& image);

// CMYK pixels (with or without alpha) converted to 8-bit sRGB through the
// image's own profile, or the built-in CMYK profile when it has none; the
// result carries the sRGB profile.
vips::VImage cmykToSrgb(const vips::VImage& image);

// `image` (RGB or grey pixels, 8 or 16 bits, alpha allowed) with a profile
// that describes its pixels and that `format` can carry, converting the
// pixels where the rules above say so. Throws vips::VError.
vips::VImage forOutput(vips::VImage image, ImageFormat format);

}  // namespace ImageColour
