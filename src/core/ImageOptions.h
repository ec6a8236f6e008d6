// What an image conversion is asked to make: the one set of image options
// that the window's model, the command line, the converter process's jobs and
// the image engine all pass along, with the defaults a first launch starts
// from.
//
// A plain aggregate: callers name the fields they set
// (`ImageOptions{.format = ImageFormat::png}`) and leave the rest at their
// defaults, so a field added at the end changes no caller. Every field has
// an initializer, which also keeps GCC from warning about the ones left out.
#pragma once

#include "Types.h"

#include <optional>

struct ImageOptions {
    ImageFormat format = ImageFormat::jpg;
    // A fraction, 0..1; the encoders' 1..100 scale is the engine's business.
    // Ignored for PNG.
    double quality = 0.85;
    // The longest edge of the output, in pixels; absent: no limit. Never
    // enlarges.
    std::optional<qint64> maxPixel = std::nullopt;
    // Removes location, camera, dates, XMP, IPTC and maker notes
    // (ImageMetadata.h says exactly what is kept).
    bool stripMetadata = true;
    // The largest file the output may be, in bytes; 0: no limit.
    qint64 maxBytes = 0;

    bool operator==(const ImageOptions&) const = default;
};
