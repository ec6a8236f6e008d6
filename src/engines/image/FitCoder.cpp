// Encoding to memory with the converter's own settings: JPEG with the JPEG
// writer's options, PNG with every row filter, HEIC through HeifWriter's
// Picture. libvips' buffer savers write the same bytes as its target savers.
#include "FitCoder.h"

#include "HeifQuality.h"
#include "Lang.h"
#include "VipsOutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using vips::VError;
using vips::VImage;

namespace {

[[noreturn]] void failed(const CancelFlag* cancel) {
    vips_error_clear();
    throwIfCancelled(cancel);
    throw ConvertError(L("Không xử lý được ảnh"));
}

// The pixels of `image` in memory, computed once.
VImage inMemory(const VImage& image, const CancelFlag* cancel) {
    try {
        CancelHook hook(image, cancel);
        return image.copy_memory();
    } catch (const VError&) {
        failed(cancel);
    }
}

// Every field of `from` (profile, EXIF, ...) set on `to` as well, but the
// mark of a picture read line by line: on pixels in memory it would only
// make libvips compute what reads them in strips the width of the picture.
void copyFields(const VImage& from, VImage& to) {
    gchar** fields = vips_image_get_fields(from.get_image());
    for (gchar** field = fields; field && *field; ++field) {
        if (std::strcmp(*field, "vips-sequential") == 0)
            continue;
        GValue value = G_VALUE_INIT;
        if (vips_image_get(from.get_image(), *field, &value) == 0) {
            vips_image_set(to.get_image(), *field, &value);
            g_value_unset(&value);
        }
    }
    g_strfreev(fields);
    to.get_image()->Type = from.interpretation();
}

// A second image over the pixels of `image`, in memory, with its fields:
// nothing of the computation that made them (its progress, the shape of
// region it was computed in).
VImage view(const VImage& image, const CancelFlag* cancel) {
    VImage pixels(vips_image_new_from_memory(
        const_cast<void*>(image.data()), VIPS_IMAGE_SIZEOF_IMAGE(image.get_image()), image.width(),
        image.height(), image.bands(), image.format()));
    if (!pixels.get_image())
        failed(cancel);
    copyFields(image, pixels);
    return pixels;
}

// The same Lanczos-3 reduction as libvips' resize down to a quarter (below
// that, resize first shrinks by whole pixels), in a third of the time:
// libvips 8.14 vectorises its vertical pass over 8-bit pixels but not its
// horizontal one, so both passes run vertically, the picture turned a
// quarter between them. The pixels differ from resize's by rounding (a
// level or two, a few here and there). It starts from a view of the pixels,
// without the mark of a picture read line by line (copyFields): the turned
// picture computed in strips the width of the picture would reduce every
// column again for each strip.
VImage lanczosByColumns(const VImage& image, double scale, const CancelFlag* cancel) {
    const auto kernel = [] { return VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3); };
    return view(image, cancel)
        .reducev(1 / scale, kernel())
        .rot90()
        .reducev(1 / scale, kernel())
        .rot270();
}

QByteArray bytesOf(VipsBlob* blob) {
    const std::unique_ptr<VipsArea, decltype(&vips_area_unref)> owned(VIPS_AREA(blob),
                                                                      &vips_area_unref);
    return QByteArray(static_cast<const char*>(owned->data), qsizetype(owned->length));
}

}  // namespace

FitCoder::FitCoder(const VImage& image, ImageFormat format, std::optional<int> heifQuality,
                   const CancelFlag* cancel)
    : image_(inMemory(image, cancel)), format_(format), cancel_(cancel) {
    if (format != ImageFormat::heic)
        return;
    HeifWriter::Result failure = HeifWriter::Result::done;
    heif_ = HeifWriter::Picture::from(image_, heifQuality, cancel, failure);
    if (!heif_)
        HeifWriter::throwOnFailure(failure, cancel);
}

QByteArray FitCoder::encode(int quality, int chromaOffset) const {
    throwIfCancelled(cancel_);
    if (heif_) {
        QByteArray file;
        HeifWriter::throwOnFailure(heif_->encode(quality, chromaOffset, file, cancel_), cancel_);
        return file;
    }
    try {
        CancelHook hook(image_, cancel_);
        if (format_ == ImageFormat::png) {
            return bytesOf(image_.pngsave_buffer(
                VImage::option()->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL)));
        }
        return bytesOf(image_.jpegsave_buffer(jpegOptions(quality)));
    } catch (const VError&) {
        failed(cancel_);
    }
}

int FitCoder::measuredHeifQuality(int quality) const {
    // The HEIC picture is opaque 8-bit RGB (HeifWriter::Picture::from
    // refused anything else), and a picture in memory is packed.
    const auto* rgb = static_cast<const uint8_t*>(image_.data());
    const int measured =
        HeifQuality::measured(rgb, image_.width(), image_.height(), quality, cancel_);
    throwIfCancelled(cancel_);
    return measured;
}

FitCoder FitCoder::reduced(int edge) const {
    VImage smaller;
    try {
        const double scale = double(edge) / longEdge();
        const auto lanczos = [&](const VImage& in) {
            return in.resize(scale, VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
        };
        // Without premultiplying, the colour of fully transparent pixels
        // would bleed into the edges of what is visible.
        if (image_.has_alpha())
            smaller = lanczos(image_.premultiply()).unpremultiply().cast(image_.format());
        else if (image_.format() == VIPS_FORMAT_UCHAR && scale > 0.25)
            smaller = lanczosByColumns(image_, scale, cancel_);
        else
            smaller = lanczos(image_);
    } catch (const VError&) {
        failed(cancel_);
    }
    return FitCoder(smaller, format_, std::nullopt, cancel_);
}

FitCoder FitCoder::aside() const {
    try {
        return FitCoder(view(image_, cancel_), format_, std::nullopt, cancel_);
    } catch (const VError&) {
        failed(cancel_);
    }
}

std::optional<FitCoder> FitCoder::mosaic(int side, int tile) const {
    const int width = image_.width();
    const int height = image_.height();
    if (width < 2 * side * tile || height < 2 * side * tile)
        return std::nullopt;
    // Tile i of `side` starts near the middle of its share of the length,
    // on the 16-pixel grid.
    const auto start = [&](int i, int length) {
        const int centred = (2 * i + 1) * length / (2 * side) - tile / 2;
        return std::clamp(centred, 0, length - tile) / 16 * 16;
    };
    // Copied row by row from the pixels in memory: libvips joining 256
    // crops takes as long as encoding the whole picture.
    const size_t pixelBytes = VIPS_IMAGE_SIZEOF_PEL(image_.get_image());
    const size_t tileRow = pixelBytes * size_t(tile);
    const int mosaicSide = side * tile;
    std::vector<uint8_t> pixels(tileRow * size_t(side) * size_t(mosaicSide));
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            const int x = start(column, width);
            const int y = start(row, height);
            for (int line = 0; line < tile; ++line) {
                const auto* from = VIPS_IMAGE_ADDR(image_.get_image(), x, y + line);
                uint8_t* to = pixels.data() +
                              (size_t(row * tile + line) * size_t(side) + size_t(column)) * tileRow;
                std::memcpy(to, from, tileRow);
            }
        }
    }
    try {
        VImage joined(vips_image_new_from_memory_copy(pixels.data(), pixels.size(), mosaicSide,
                                                      mosaicSide, image_.bands(), image_.format()));
        if (!joined.get_image())
            failed(cancel_);
        // Its metadata too, so that the mosaic's file carries what the
        // picture's does (profile, EXIF).
        copyFields(image_, joined);
        return FitCoder(joined, format_, std::nullopt, cancel_);
    } catch (const VError&) {
        failed(cancel_);
    }
}

FitCoder FitCoder::corner() const {
    try {
        const VImage small =
            image_.crop(0, 0, std::min(16, image_.width()), std::min(16, image_.height()));
        return FitCoder(small, format_, std::nullopt, cancel_);
    } catch (const VError&) {
        failed(cancel_);
    }
}
