// The pixel size stored in an image file's header, read without the image
// library.
//
// libvips refuses a header that it finds implausible (a width of 0, a side
// beyond its own coordinate limit) before telling the size. The converter
// still owes the user the size message or the pixel-limit message for such a
// file, so when libvips cannot open a header it asks this small reader, which
// knows the headers of PNG, JPEG, GIF, BMP and WebP and trusts what they say.
#pragma once

#include <QString>

#include <optional>

namespace ImageHeader {

struct Size {
    qint64 width = 0;
    qint64 height = 0;
};

// The size that the file's header claims, or nothing when the file is not
// one of the formats above or its header is cut short.
std::optional<Size> storedSize(const QString& path);

}  // namespace ImageHeader
