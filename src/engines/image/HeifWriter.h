// Writes HEIC files with libheif's x265 encoder at its "ultrafast" preset.
//
// libvips has its own HEIC saver, but it cannot choose the x265 preset (its
// "effort" option does not reach x265), and libheif's default preset "slow"
// spends about 18 s on one 12-megapixel photo on a two-core machine. At the
// same quality setting "ultrafast" takes 2.3 s for the same structural
// similarity to the source (SSIM 0.9751 against 0.9752); the file comes out
// about 7 % larger. So the pixels come from libvips and the encoding is done
// here, with the same colour profile and EXIF block that libvips would write.
#pragma once

#include "Cancel.h"

#include <vips/vips8>

class PendingOutput;

namespace HeifWriter {

// Whether this machine has an HEVC encoder for libheif.
bool available();

enum class Result {
    done,
    decodeFailed,  // the pixels could not be computed (bad source, cancel)
    encodeFailed,  // no encoder, the encoder refused the image, or a side
                   // above 16384 pixels (readers would refuse the file)
    writeFailed,   // the pending output could not take the bytes
};

// Encodes `image` (8-bit sRGB with three bands, metadata prepared) at
// `quality` (1..100) into `output`. Its EXIF block is rebuilt from its EXIF
// fields as libvips does for its own savers; no XMP is written.
Result write(const vips::VImage& image, int quality, PendingOutput& output,
             const CancelFlag* cancel);

}  // namespace HeifWriter
