// The allow-list of libvips loaders.
//
// libvips flags the loaders that were not written for hostile input
// (ImageMagick, OpenSlide, FITS, MAT, Analyze, PPM, Radiance, CSV, raw,
// JPEG 2000, JPEG XL, OpenEXR, PDF, SVG, its own .v format). Blocking the
// flagged ones is the library's own advice for untrusted files; we go one
// step further and block every loader, then open the families people use.
// The six photo and web formats are not flagged. SVG is: librsvg is written
// in Rust and the files are common for logos and icons, and what a drawing
// can cost (its pixel size, its time) is bounded by the pixel limit of the
// image engine and by this process's own limits. The price: BMP, ICO, PSD and
// the camera raw formats, which libvips reads only through ImageMagick, are
// refused as unreadable images.
#include "ImageLoaders.h"

#include <vips/vips.h>

#include <initializer_list>

namespace ImageLoaders {

void restrictToCommonFormats() {
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* family :
         {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp", "VipsForeignLoadHeif",
          "VipsForeignLoadTiff", "VipsForeignLoadNsgif", "VipsForeignLoadSvg"}) {
        vips_operation_block_set(family, FALSE);
    }
}

}  // namespace ImageLoaders
