// HEIC through libheif: pixels computed by libvips into memory, the encoder
// quality chosen on samples of them (HeifQuality), then encoded and checked;
// the file is made in memory, so that it can be measured before it is written.
#include "HeifWriter.h"

#include "HeifEncoding.h"
#include "HeifQuality.h"
#include "Lang.h"
#include "OutputNaming.h"
#include "SafeOutput.h"
#include "Types.h"
#include "VipsOutput.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace HeifWriter {
namespace {

// libheif (and so every reader built on it) refuses to decode an image with a
// side above this unless it is stored as a grid of tiles, which libheif 1.15
// cannot write. Such an image is not written at all rather than written
// unreadable.
constexpr int maxSide = 16384;

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};

// Whether the encoded bytes hold a primary image of the given size. When the
// HEVC encoder runs short of memory, libheif can still report success and
// write a file of a few hundred bytes without picture data; that must be a
// failure, never a "done". Files that are small for their size (flat
// pictures, or that failure) are decoded in full to be sure.
bool readsBack(const QByteArray& bytes, int width, int height) {
    HeifEncoding::Ptr<heif_context> context(heif_context_alloc());
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                   size_t(bytes.size()), nullptr)
            .code != heif_error_Ok)
        return false;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return false;
    HeifEncoding::Ptr<heif_image_handle> handle(rawHandle);
    if (heif_image_handle_get_width(rawHandle) != width ||
        heif_image_handle_get_height(rawHandle) != height)
        return false;
    if (qint64(bytes.size()) * 100 >= qint64(width) * height)
        return true;
    heif_image* rawDecoded = nullptr;
    if (heif_decode_image(rawHandle, &rawDecoded, heif_colorspace_undefined, heif_chroma_undefined,
                          nullptr)
            .code != heif_error_Ok)
        return false;
    HeifEncoding::Ptr<heif_image> decoded(rawDecoded);
    return true;
}

// The image's pixels, computed now; empty when the computation fails.
std::unique_ptr<void, GFreeDeleter> pixels(const vips::VImage& image, const CancelFlag* cancel) {
    CancelHook hook(image, cancel);
    size_t size = 0;
    void* memory = vips_image_write_to_memory(image.get_image(), &size);
    return std::unique_ptr<void, GFreeDeleter>(memory);
}

// Copies every metadata field of `from` onto `to`, and removes the ones
// `from` does not have. Setting "exif-data" makes libvips parse the block
// into fields again (orientation, preview, every entry), so the block goes
// first and what it brings back is trimmed to `from`'s fields.
void copyFields(const vips::VImage& from, vips::VImage& to) {
    const auto setField = [&](const char* name) {
        GValue value = G_VALUE_INIT;
        if (vips_image_get(from.get_image(), name, &value) == 0) {
            vips_image_set(to.get_image(), name, &value);
            g_value_unset(&value);
        }
    };
    setField(VIPS_META_EXIF_NAME);
    gchar** present = vips_image_get_fields(to.get_image());
    for (gchar** field = present; field && *field; ++field) {
        if (from.get_typeof(*field) == 0)
            vips_image_remove(to.get_image(), *field);
    }
    g_strfreev(present);
    gchar** wanted = vips_image_get_fields(from.get_image());
    for (gchar** field = wanted; field && *field; ++field) {
        if (std::string_view(*field) != VIPS_META_EXIF_NAME)
            setField(*field);
    }
    g_strfreev(wanted);
}

// The EXIF block libvips would write for this image, if it has one.
// libvips rebuilds the block from the image's "exif-ifd*" fields (and the
// image's size) only inside its savers, and offers no public call for that.
// So a blank image of the same size, carrying the same fields, is saved as a
// JPEG in memory (cheap: one flat colour at the lowest quality) and the
// block is read back from it.
QByteArray exifBlock(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_EXIF_NAME) == 0)
        return {};
    try {
        vips::VImage blank = vips::VImage::black(image.width(), image.height()).copy();
        copyFields(image, blank);
        void* buffer = nullptr;
        size_t length = 0;
        blank.write_to_buffer(".jpg", &buffer, &length, vips::VImage::option()->set("Q", 1));
        const std::unique_ptr<void, GFreeDeleter> owned(buffer);
        const vips::VImage saved = vips::VImage::new_from_buffer(buffer, length, "");
        const void* data = nullptr;
        size_t size = 0;
        if (saved.get_typeof(VIPS_META_EXIF_NAME) == 0 ||
            vips_image_get_blob(saved.get_image(), VIPS_META_EXIF_NAME, &data, &size) != 0)
            return {};
        return QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(size));
    } catch (const vips::VError&) {
        vips_error_clear();
        return {};
    }
}

}  // namespace

bool available() {
    return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

std::optional<Picture> Picture::from(const vips::VImage& image, std::optional<int> quality,
                                     const CancelFlag* cancel, Result& failure) {
    const int width = image.width();
    const int height = image.height();
    if (image.bands() != 3 || image.format() != VIPS_FORMAT_UCHAR || width > maxSide ||
        height > maxSide) {
        failure = Result::encodeFailed;
        return std::nullopt;
    }
    auto memory = pixels(image, cancel);
    if (!memory) {
        failure = Result::decodeFailed;
        return std::nullopt;
    }
    Picture picture;
    picture.width_ = width;
    picture.height_ = height;
    const auto* rgb = static_cast<const uint8_t*>(memory.get());
    if (quality)
        picture.chosen_ = HeifQuality::measured(rgb, width, height, *quality, cancel);
    if (cancel && cancel->load()) {
        failure = Result::decodeFailed;
        return std::nullopt;
    }
    // Only libheif's copy of the pixels is kept from here on.
    picture.image_ = HeifEncoding::rgbImage(rgb, width, height);
    memory.reset();
    if (!picture.image_) {
        failure = Result::encodeFailed;
        return std::nullopt;
    }
    if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        const void* icc = nullptr;
        size_t iccSize = 0;
        // Pixels without the profile that describes them would show other
        // colours, so a profile that cannot be attached fails the file.
        if (vips_image_get_blob(image.get_image(), VIPS_META_ICC_NAME, &icc, &iccSize) != 0 ||
            heif_image_set_raw_color_profile(picture.image_.get(), "prof", icc, iccSize).code !=
                heif_error_Ok) {
            failure = Result::encodeFailed;
            return std::nullopt;
        }
    }
    picture.exif_ = exifBlock(image);
    return picture;
}

Result Picture::encode(int encoderQuality, int chromaOffset, QByteArray& file,
                       const CancelFlag* cancel) const {
    file.clear();
    HeifEncoding::Ptr<heif_context> context(heif_context_alloc());
    const auto handle =
        HeifEncoding::encode(context.get(), image_.get(), encoderQuality, chromaOffset);
    if (!handle)
        return Result::encodeFailed;
    if (!exif_.isEmpty() && heif_context_add_exif_metadata(context.get(), handle.get(),
                                                           exif_.constData(), int(exif_.size()))
                                    .code != heif_error_Ok)
        return Result::encodeFailed;
    if (cancel && cancel->load())
        return Result::decodeFailed;
    QByteArray encoded = HeifEncoding::fileOf(context.get());
    if (encoded.isEmpty() || !readsBack(encoded, width_, height_))
        return Result::encodeFailed;
    file = std::move(encoded);
    return Result::done;
}

Result write(const vips::VImage& image, int quality, PendingOutput& output,
             const CancelFlag* cancel) {
    Result failure = Result::done;
    const std::optional<Picture> picture = Picture::from(image, quality, cancel, failure);
    if (!picture)
        return failure;
    QByteArray encoded;
    const Result result = picture->encode(picture->chosenQuality(), 0, encoded, cancel);
    if (result != Result::done)
        return result;
    try {
        output.writeAll(encoded);
    } catch (const ConvertError&) {
        return Result::writeFailed;
    }
    return Result::done;
}

void throwOnFailure(Result result, const CancelFlag* cancel) {
    vips_error_clear();
    throwIfCancelled(cancel);
    switch (result) {
        case Result::done:
            return;
        case Result::decodeFailed:
            throw ConvertError(L("Không xử lý được ảnh"));
        case Result::encodeFailed:
            throw ConvertError(L("Máy không hỗ trợ ghi định dạng %@", rawValue(ImageFormat::heic)));
        case Result::writeFailed:
            throw ConvertError(L("Không ghi được file"));
    }
}

}  // namespace HeifWriter
