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
#include "HeifEncoding.h"

#include <vips/vips8>

#include <QByteArray>

#include <optional>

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

// One picture ready to be encoded, once or several times at different
// encoder qualities (the size limit's search): its pixels held by libheif,
// its colour profile, and the EXIF block libvips would write for it. Move-only.
class Picture {
public:
    // Computes the pixels of `image` (8-bit RGB with three bands, metadata
    // prepared) now. When `quality` (1..100, JPEG's scale) is given, the
    // encoder quality for it is chosen on the pixels (HeifQuality::measured,
    // so that the HEIC is about as similar to the source as the JPEG at
    // `quality`) and kept as chosenQuality(). Sets `failure` and returns
    // nothing when the pixels cannot be computed (decodeFailed, also on
    // cancel) or the image cannot be written as HEIC (encodeFailed).
    static std::optional<Picture> from(const vips::VImage& image, std::optional<int> quality,
                                       const CancelFlag* cancel, Result& failure);

    int width() const { return width_; }
    int height() const { return height_; }
    // The encoder quality chosen in from(); 0 when none was asked for.
    int chosenQuality() const { return chosen_; }

    // The whole HEIC file at libheif quality `encoderQuality` (and
    // `chromaOffset`, see HeifEncoding::encode), in 4:2:0 8-bit, checked to
    // read back; on failure `file` is left empty and the result says why
    // (encodeFailed, or decodeFailed on cancel).
    Result encode(int encoderQuality, int chromaOffset, QByteArray& file,
                  const CancelFlag* cancel) const;

private:
    Picture() = default;

    HeifEncoding::Ptr<heif_image> image_;
    QByteArray exif_;
    int width_ = 0;
    int height_ = 0;
    int chosen_ = 0;
};

// Encodes `image` as Picture::from and Picture::encode do, at the encoder
// quality chosen for `quality`, into `output`. Its EXIF block is rebuilt
// from its EXIF fields as libvips does for its own savers; no XMP is written.
Result write(const vips::VImage& image, int quality, PendingOutput& output,
             const CancelFlag* cancel);

// Throws ConvertCancelled when *cancel is raised, else the ConvertError the
// user sees for a result other than done; returns for done.
void throwOnFailure(Result result, const CancelFlag* cancel);

}  // namespace HeifWriter
