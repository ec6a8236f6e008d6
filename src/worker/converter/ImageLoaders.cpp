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
// image engine and by this process's own limits.
//
// BMP, ICO and PSD have no reader of libvips' own; they come through its
// ImageMagick loader, which would otherwise open every format ImageMagick
// knows (PostScript through Ghostscript, MVG and MSL scripts, URLs ...). Our
// policy file allows those three coders only (and PNG, in which ICO files
// store their large icons; PNG files themselves go to libvips' own reader,
// which comes first), forbids delegates (external
// programs), indirect file names ("@file") and filters, and bounds memory,
// disk and pixels. ImageMagick reads the policy files of its configuration
// path and then the system's; the system's rules can only forbid more.
#include "ImageLoaders.h"

#include <QDir>
#include <QFile>

#include <vips/vips.h>

#include <cstdlib>
#include <initializer_list>

namespace ImageLoaders {
namespace {

constexpr char policy[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<policymap>
  <policy domain="resource" name="memory" value="512MiB"/>
  <policy domain="resource" name="map" value="1GiB"/>
  <policy domain="resource" name="disk" value="2GiB"/>
  <policy domain="resource" name="area" value="250MP"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
  <policy domain="delegate" rights="none" pattern="*"/>
  <policy domain="filter" rights="none" pattern="*"/>
  <policy domain="path" rights="none" pattern="@*"/>
  <policy domain="coder" rights="none" pattern="*"/>
  <policy domain="coder" rights="read" pattern="{BMP,BMP2,BMP3,DIB,ICO,ICON,PNG,PSD}"/>
</policymap>
)";

}  // namespace

bool prepareMagickPolicy(const QString& folder) {
    if (folder.isEmpty() || !QDir(folder).exists())
        return false;
    // The folder is this process's own and goes with it: the file needs no
    // flush to disk (which costs every start a wait on the disk's journal),
    // only a complete write.
    QFile file(QDir(folder).filePath(QStringLiteral("policy.xml")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        file.write(policy) != qint64(sizeof policy - 1) || !file.flush())
        return false;
    file.close();
    if (file.error() != QFileDevice::NoError)
        return false;
    return ::setenv("MAGICK_CONFIGURE_PATH", QFile::encodeName(folder).constData(), 1) == 0;
}

void restrictToCommonFormats(bool withMagick) {
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* family :
         {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp", "VipsForeignLoadHeif",
          "VipsForeignLoadTiff", "VipsForeignLoadNsgif", "VipsForeignLoadSvg"}) {
        vips_operation_block_set(family, FALSE);
    }
    if (withMagick)
        vips_operation_block_set("VipsForeignLoadMagick", FALSE);
}

PdfPages::PdfPages() {
    vips_operation_block_set("VipsForeignLoadPdf", FALSE);
}

PdfPages::~PdfPages() {
    vips_operation_block_set("VipsForeignLoadPdf", TRUE);
}

}  // namespace ImageLoaders
