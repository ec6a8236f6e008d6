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
    return written.readAll();
}

// The whole PNG file of `image`. Throws vips::VError.
QByteArray pngOf(const VImage& image) {
    void* png = nullptr;
    size_t size = 0;
    image.write_to_buffer(".png", &png, &size);
    QByteArray bytes(static_cast<const char*>(png), qsizetype(size));
    g_free(png);
    return bytes;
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
