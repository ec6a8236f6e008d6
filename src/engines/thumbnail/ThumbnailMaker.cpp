#include "ThumbnailMaker.h"

#include "ConvertError.h"
#include "ImageConverter.h"
#include "ImageOptions.h"
#include "Lang.h"
#include "PictureSource.h"
#include "StillFrame.h"

#include <vips/vips8>

#include <QFile>
#include <QTemporaryDir>

namespace ThumbnailMaker {

namespace {

using vips::VImage;

// The whole PNG file of `image`. Throws vips::VError.
QByteArray pngOf(const VImage& image) {
    void* png = nullptr;
    size_t size = 0;
    image.write_to_buffer(".png", &png, &size);
    QByteArray bytes(static_cast<const char*>(png), qsizetype(size));
    g_free(png);
    return bytes;
}

// The image engine keeps a photo's own colour space (Display P3, Adobe RGB,
// ProPhoto) where PNG can carry it, as a conversion should. A thumbnail is
// painted in the row and read by file managers as sRGB, unmanaged, so its
// pixels are taken through their profile into 8-bit sRGB and the profile
// goes. A profile that lcms cannot read is dropped, its pixels taken for
// sRGB, as a viewer without colour management would show them.
QByteArray inSrgb(const QByteArray& png) {
    try {
        VImage image = VImage::new_from_buffer(png.constData(), size_t(png.size()), "");
        if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
            try {
                image = image.icc_transform("srgb", VImage::option()
                                                        ->set("embedded", true)
                                                        ->set("intent", VIPS_INTENT_RELATIVE)
                                                        ->set("depth", 8));
            } catch (const vips::VError&) {
                vips_error_clear();
            }
            image = image.copy();
            image.remove(VIPS_META_ICC_NAME);
        }
        if (image.format() != VIPS_FORMAT_UCHAR)
            image = image.colourspace(image.bands() <= 2 ? VIPS_INTERPRETATION_B_W
                                                         : VIPS_INTERPRETATION_sRGB);
        return pngOf(image);
    } catch (const vips::VError&) {
        vips_error_clear();
        throw ConvertError(L("Không xử lý được ảnh"));
    }
}

QByteArray fromImageEngine(const QUrl& source, int pixels, const CancelFlag* cancel) {
    QTemporaryDir folder;
    if (!folder.isValid())
        throw ConvertError(L("Không ghi được file"));
    const QUrl to = QUrl::fromLocalFile(folder.filePath(QStringLiteral("thumbnail.png")));
    const ImageOptions options{
        .format = ImageFormat::png, .maxPixel = pixels, .stripMetadata = true};
    QFile written(ImageConverter::convert(source, to, options, cancel).toLocalFile());
    if (!written.open(QIODevice::ReadOnly))
        throw ConvertError(L("Không đọc được ảnh"));
    return inSrgb(written.readAll());
}

// The first page drawn by poppler through libvips, on white, in sRGB.
QByteArray firstPage(const QUrl& source, int pixels) {
    try {
        VImage page = PictureSource::thumbnail(
            QFile::encodeName(source.toLocalFile()), pixels,
            VImage::option()->set("height", pixels)->set("size", VIPS_SIZE_DOWN));
        if (page.has_alpha())
            page = page.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
        page = page.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
        return pngOf(page);
    } catch (const vips::VError&) {
        vips_error_clear();
        throw ConvertError(L("Không mở được PDF"));
    }
}

// The video engine's picture of the clip, tagged sRGB as it was made.
QByteArray videoFrame(const QUrl& source, int pixels, const CancelFlag* cancel) {
    const StillFrame::Picture picture = StillFrame::at(source.toLocalFile(), pixels, cancel);
    try {
        VImage image = VImage::new_from_memory(const_cast<char*>(picture.rgb.constData()),
                                               size_t(picture.rgb.size()), picture.width,
                                               picture.height, 3, VIPS_FORMAT_UCHAR);
        image = image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        return pngOf(image);
    } catch (const vips::VError&) {
        vips_error_clear();
        throw ConvertError(L("Không xử lý được video này"));
    }
}

}  // namespace

QByteArray makePng(const QUrl& source, FileKind kind, int pixels, const CancelFlag* cancel) {
    if (pixels < 1)
        throw ConvertError(L("Không đọc được ảnh"));
    switch (kind) {
        case FileKind::image:
            return fromImageEngine(source, pixels, cancel);
        case FileKind::pdf:
            return firstPage(source, pixels);
        case FileKind::video:
            return videoFrame(source, pixels, cancel);
        case FileKind::other:
            break;
    }
    throw ConvertError(L("Không chuyển được file"));
}

}  // namespace ThumbnailMaker
