// Camera data of TIFF files, which libvips 8.14 does not read.
//
// A camera or a raw developer writes make, model, dates and exposure into a
// TIFF's own tags and its EXIF directory; libvips' TIFF reader delivers no
// EXIF fields for them, so a TIFF converted with its metadata kept would lose
// them. They are read here with libtiff and set as libvips' EXIF fields, which
// the savers write and the metadata choice removes like any other photo's.
// (Location data is not read from TIFF files.)
#pragma once

#include <QString>

#include <vips/vips8>

namespace TiffCameraData {

// Adds the camera data of the TIFF file at `path` to `image` as EXIF fields,
// unless `image` has EXIF data of its own. Does nothing for other files.
void add(vips::VImage& image, const QString& path);

}  // namespace TiffCameraData
