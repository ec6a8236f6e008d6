// Converts one image file into a new JPEG, PNG or HEIC file: shrunk so that
// its long edge fits a limit, upright, flattened on white where the format
// has no transparency, with or without the source's camera and location data.
//
// Stateless; runs on any thread except that the image library must have been
// started once (ImageConverter::initialize) before the first call. On failure
// nothing is left on disk and the source is never written.
#pragma once

#include "Cancel.h"
#include "ConvertWarnings.h"
#include "ImageOptions.h"
#include "Types.h"

#include <QUrl>

namespace vips {
class VImage;
class VOption;
}  // namespace vips

namespace ImageConverter {

// The largest source image, in pixels (width times height); the converter
// process's memory bound is sized for it (WorkerEngines.h).
inline constexpr qint64 maxSourcePixels = 250'000'000;

// Starts the image library; call once on the main thread before any worker
// thread uses this converter. Safe to call again. Returns whether the
// library started; when it did not, every conversion fails with "Không xử
// lý được ảnh".
bool initialize();

// Writes `source` converted to `options.format` at `to` (a location chosen
// with uniqueURL) and returns the location written: `to`, or, when another
// program took `to` meanwhile, the first free name numbered from `to`'s own
// name ("Photo (1).jpg" for "Photo.jpg"). `options.quality` is a fraction
// (clamped to 0..1, then mapped to the encoders' 1..100; ignored for PNG);
// `options.maxPixel` limits the long edge (absent: no limit; never
// enlarges); `options.stripMetadata` removes location, camera, dates, XMP,
// IPTC and maker notes (see ImageMetadata.h for exactly what is kept). When
// *cancel becomes true the conversion stops, leaves nothing and throws
// ConvertCancelled ("Đã huỷ"), which is no failure of the file.
// `options.maxBytes` above 0 is a limit on the file's size that the output
// always meets: the highest quality, not above `options.quality`, whose file
// fits, then a shorter long edge, never below 320 pixels (SizeFit.h); a file
// that fits as asked is the same, byte for byte, as without the limit. A
// picture made smaller than asked adds a note to `warnings`; when nothing
// fits, the conversion fails ("Không thể làm ảnh nhỏ hơn %@") and writes
// nothing. 0 means no limit.
// Throws ConvertError with the message shown to the user.
QUrl convert(const QUrl& source, const QUrl& to, const ImageOptions& options,
             const CancelFlag* cancel = nullptr, ConvertWarnings* warnings = nullptr);

// The name under which libvips reads the picture of the file at `path` (in
// the file system's encoding): for an ICO file, its largest icon; for any
// other file, `path` itself.
QByteArray largestIcon(const QByteArray& path);

// Opens the picture of the file at `path` (a name from largestIcon) with
// libvips and `options`: a Photoshop file as its flattened picture alone,
// any other file as libvips opens it. Throws vips::VError.
vips::VImage openPicture(const QByteArray& path, vips::VOption* options = nullptr);

// Throws ConvertError when width times height is above maxSourcePixels.
void checkPixelLimit(qint64 width, qint64 height);
// The same check on the size stored in an image file's header, without
// decoding pixels; a file whose size cannot be read passes.
void checkPixelLimit(const QUrl& image);

}  // namespace ImageConverter
