// Pictures opened by libvips through a SourceFile rather than by name: in
// the converter the file is read through the descriptor the program handed
// over (SourceDescriptors.h), elsewhere through one opened here. Each
// opening reads at a place of its own, so a header read, a decode and a
// second look at the same file never move each other.
//
// A few formats have no loader that reads a stream in this libvips (those
// that ImageMagick reads: BMP, ICO); their file is read into memory and
// loaded from there.
//
// Any thread, once libvips was started.
#pragma once

#include <QByteArray>

#include <vips/vips8>

namespace PictureSource {

// The picture at `path` as VImage::new_from_file opens it: `path` is a
// native path, possibly followed by loader options in brackets
// ("icons.ico[page=2]"). Throws vips::VError when the file cannot be read or
// decoded.
vips::VImage open(const QByteArray& path, vips::VOption* options = nullptr);

// VImage::thumbnail of the picture at `path` (as for open()). libvips'
// thumbnail of a stream does not hand its "fail_on" to the loader: options
// for the loader go in `loaderOptions` ("fail_on=error").
vips::VImage thumbnail(const QByteArray& path, int width, vips::VOption* options = nullptr,
                       const QByteArray& loaderOptions = {});

}  // namespace PictureSource
