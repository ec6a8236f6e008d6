// The pixel size stored in an image file's header, read without the image
// library, and the image variants that no decoder here reads.
//
// libvips refuses a header that it finds implausible (a width of 0, a side
// beyond its own coordinate limit) before telling the size. The converter
// still owes the user the size message or the pixel-limit message for such a
// file, so when libvips cannot open a header it asks this small reader, which
// knows the headers of PNG, JPEG, GIF, BMP and WebP and trusts what they say.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace ImageHeader {

struct Size {
    qint64 width = 0;
    qint64 height = 0;
};

// The size that the file's header claims, or nothing when the file is not
// one of the formats above or its header is cut short.
std::optional<Size> storedSize(const QString& path);

// What the marker segments of a JPEG say before its first scan.
struct JpegHeader {
    uchar frame = 0;    // the first frame header's marker, SOFn: 0xc0 + n
    int precision = 0;  // bits per sample
    Size size;
    int components = 0;
    bool adobe = false;  // an Adobe APP14 segment: a CMYK image is stored inverted
};

// The header of the JPEG at `path`, or nothing when the file does not start
// as a JPEG or ends before a frame header. Stray bytes between segments are
// passed over, as decoders do; segments after the frame header are read up
// to the first scan, and a file cut short there still gives what was read.
std::optional<JpegHeader> jpegHeader(const QString& path);

// False for images of a variant that this machine's decoders do not read,
// though libvips may open their headers: JPEG 2000, and JPEGs that are
// lossless or have 12-bit samples. True for everything else, including
// files that cannot be opened (their failure comes later).
bool decodable(const QString& path);

}  // namespace ImageHeader
