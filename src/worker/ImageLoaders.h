// The image readers the converter process lets libvips use.
#pragma once

namespace ImageLoaders {

// Blocks every libvips loader, then allows only the formats people bring:
// JPEG, PNG, WebP, HEIF (HEIC and AVIF), TIFF, GIF and SVG. Call once, after
// the image library has started and before any file is opened. libvips picks
// a loader by the file's content, not its name, so without this a file named
// "photo.jpg" could reach any of its readers, ImageMagick's among them.
void restrictToCommonFormats();

}  // namespace ImageLoaders
