// The image readers the converter process lets libvips use.
#pragma once

#include <QString>

namespace ImageLoaders {

// Writes an ImageMagick policy of our own into `folder` and points
// ImageMagick at it: it may read BMP, ICO and PSD and nothing else, within
// memory, disk and pixel bounds of its own. Call before the image library
// starts. Returns whether the policy is in place.
bool prepareMagickPolicy(const QString& folder);

// Blocks every libvips loader, then allows only the formats people bring:
// JPEG (MPO included), PNG, WebP, HEIF (HEIC and AVIF), TIFF, GIF and SVG,
// and, when `withMagick` (the policy above is in place), BMP, ICO and PSD
// through ImageMagick. Call once, after the image library has started and
// before any file is opened. libvips picks a loader by the file's content,
// not its name, so without this a file named "photo.jpg" could reach any of
// its readers. Camera raw files do not go through libvips (see RawImage.h).
void restrictToCommonFormats(bool withMagick);

// Opens libvips' PDF loader (poppler) as well, for the page a PDF's
// thumbnail shows, for as long as it lives. Made only for a thumbnail job
// of a PDF: conversions, which the same process runs before and after,
// never reach the loader, whose parser was not written for hostile input.
class PdfPages {
public:
    PdfPages();
    ~PdfPages();
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;
};

}  // namespace ImageLoaders
