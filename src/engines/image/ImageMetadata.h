// Which of a source photo's metadata goes into the converted file.
//
// libvips carries a source's metadata as image fields: "exif-data" (the EXIF
// block) with one "exif-ifdN-Tag" field per EXIF entry, "xmp-data",
// "iptc-data", "icc-profile-data", "png-comment-…" texts and
// "jpeg-thumbnail-data" (the small preview inside the EXIF block). Its
// encoders rebuild the EXIF block from the fields that are left, dropping
// the entries whose fields were removed, so metadata is chosen by removing
// fields one by one. (libvips' "strip" save option is not used: it also drops
// the colour profile, and colours would shift.)
//
// Always:
// - the colour profile is kept, so colours stay as they were;
// - the orientation is reset: the pixels are already upright, and an EXIF
//   block that is written says orientation 1;
// - XMP, maker notes, PNG text chunks and the EXIF preview image (taken before
//   rotating and scaling, so it would show the old picture) are dropped.
// Removing metadata (the usual choice) drops the source's EXIF block
// entirely, with location, camera make, model and serial numbers, dates and
// exposure data, and the IPTC captions and keywords. A JPEG still gets a
// fresh minimal EXIF block from libvips (orientation, resolution, pixel size
// and, from the source, the colour space tag); PNG and HEIC get none.
// Keeping metadata keeps the EXIF (camera, exposure, dates, and serial
// numbers too: the user asked to keep the camera's data), TIFF, GPS and IPTC
// data, with the pixel size updated. libvips writes IPTC into JPEG files
// only; PNG and HEIC outputs lose it.
#pragma once

#include <vips/vips8>

namespace ImageMetadata {

// A copy of `image` carrying only the metadata described above.
vips::VImage prepared(const vips::VImage& image, bool strip);

}  // namespace ImageMetadata
