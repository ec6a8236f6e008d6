// Writes HEIC files with libheif's x265 encoder at its "ultrafast" preset.
//
// Slower presets were measured too: "superfast" needs twice the CPU time of
// "ultrafast" and, at the same structural similarity to the source, gives
// files no smaller (larger on noisy photos), and a 12-megapixel photo has
// to encode in 3 s on two cores. x265's "tune" (ssim, psnr) and "aq-mode"
// made no difference at this preset, and HEVC's default scaling lists,
// which quantise fine detail coarser as JPEG's tables do, lowered the
// similarity more than the size. What makes HEIC smaller than JPEG is the
// quality chosen for each picture (HeifQuality).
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

// Encodes `image` (8-bit RGB with three bands, metadata prepared) at
// `quality` (1..100, JPEG's scale; the encoder's quality is chosen by
// HeifQuality::measured so that the HEIC is about as similar to the source
// as the JPEG at `quality`) into `output`, in 4:2:0 8-bit, which every phone
// and system reads. Its EXIF block is rebuilt from its
// EXIF fields as libvips does for its own savers; no XMP is written.
Result write(const vips::VImage& image, int quality, PendingOutput& output,
             const CancelFlag* cancel);

}  // namespace HeifWriter
