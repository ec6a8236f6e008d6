// Camera raw files (DNG, CR2, CR3, NEF, ARW, RAF, ORF, RW2, PEF and the
// other formats LibRaw knows), developed with LibRaw.
//
// libvips 8.14 has no raw reader: it would read a NEF or a DNG as a TIFF and
// deliver the small preview stored first in the file. So a file whose name
// says camera raw is developed here instead: the camera's white balance,
// LibRaw's default demosaicing, sRGB output with 8 bits per sample, turned
// upright by the camera's orientation. When the output is much smaller than
// the sensor, LibRaw develops at half size (four times less work, and still
// more pixels than the output needs).
#pragma once

#include "Cancel.h"

#include <QString>

#include <vips/vips8>

#include <optional>

namespace RawImage {

// Whether the name's extension is one of a camera raw format.
bool isRawName(const QString& path);

struct Size {
    qint64 width = 0;
    qint64 height = 0;
};
// The developed image's size, upright, read without decoding; nothing when
// LibRaw does not recognise the file.
std::optional<Size> storedSize(const QString& path);

// The developed image, upright, reduced to fit `target` on its long edge,
// with the camera's make, model, date, exposure and location as EXIF fields.
// Nothing when the file cannot be developed or *cancel became true.
std::optional<vips::VImage> developed(const QString& path, int target, const CancelFlag* cancel);

}  // namespace RawImage
