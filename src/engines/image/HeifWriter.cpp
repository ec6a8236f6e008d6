// HEIC through libheif: pixels computed by libvips into memory, copied into a
// heif image, encoded, then written through libheif's writer callback.
#include "HeifWriter.h"

#include "OutputNaming.h"
#include "SafeOutput.h"
#include "VipsOutput.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>

// libvips' own savers rebuild the EXIF block from the image's "exif-ifd*"
// fields with this function before they write it. It is not in the public
// headers, but libvips up to 8.14 exports it for its loadable format modules
// (the HEIF module calls it), so it is part of that library's binary
// interface. Later libvips does the rebuild in every saver and no longer
// exports it.
#define TOVIRA_VIPS_EXPORTS_EXIF_UPDATE (VIPS_MAJOR_VERSION == 8 && VIPS_MINOR_VERSION < 15)
#if TOVIRA_VIPS_EXPORTS_EXIF_UPDATE
extern "C" int vips__exif_update(VipsImage* image);
#endif

namespace HeifWriter {
namespace {

// libheif (and so every reader built on it) refuses to decode an image with a
// side above this unless it is stored as a grid of tiles, which libheif 1.15
// cannot write. Such an image is not written at all rather than written
// unreadable.
constexpr int maxSide = 16384;

struct HeifDeleter {
    void operator()(heif_context* p) const { heif_context_free(p); }
    void operator()(heif_image* p) const { heif_image_release(p); }
    void operator()(heif_encoder* p) const { heif_encoder_release(p); }
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
    void operator()(heif_encoding_options* p) const { heif_encoding_options_free(p); }
};
template <typename T>
using HeifPtr = std::unique_ptr<T, HeifDeleter>;

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};

// The encoded file is kept in memory until it has been checked.
heif_error onWrite(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data),
                                               static_cast<qsizetype>(size));
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

// Whether the encoded bytes hold a primary image of the given size. When the
// HEVC encoder runs short of memory, libheif can still report success and
// write a file of a few hundred bytes without picture data; that must be a
// failure, never a "done". Files that are small for their size (flat
// pictures, or that failure) are decoded in full to be sure.
bool readsBack(const QByteArray& bytes, int width, int height) {
    HeifPtr<heif_context> context(heif_context_alloc());
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                   size_t(bytes.size()), nullptr)
            .code != heif_error_Ok)
        return false;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return false;
    HeifPtr<heif_image_handle> handle(rawHandle);
    if (heif_image_handle_get_width(rawHandle) != width ||
        heif_image_handle_get_height(rawHandle) != height)
        return false;
    if (qint64(bytes.size()) * 100 >= qint64(width) * height)
        return true;
    heif_image* rawDecoded = nullptr;
    if (heif_decode_image(rawHandle, &rawDecoded, heif_colorspace_undefined,
                          heif_chroma_undefined, nullptr)
            .code != heif_error_Ok)
        return false;
    HeifPtr<heif_image> decoded(rawDecoded);
    return true;
}

// The image's pixels, computed now; empty when the computation fails.
std::unique_ptr<void, GFreeDeleter> pixels(const vips::VImage& image, const CancelFlag* cancel) {
    CancelHook hook(image, cancel);
    size_t size = 0;
    void* memory = vips_image_write_to_memory(image.get_image(), &size);
    return std::unique_ptr<void, GFreeDeleter>(memory);
}

// The EXIF block of `image` as it is stored, if it has one.
QByteArray exifBlob(const vips::VImage& image) {
    const void* data = nullptr;
    size_t size = 0;
    if (image.get_typeof(VIPS_META_EXIF_NAME) == 0 ||
        vips_image_get_blob(image.get_image(), VIPS_META_EXIF_NAME, &data, &size) != 0)
        return {};
    return QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The EXIF block libvips would write for this image, if it has one.
QByteArray exifBlock(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_EXIF_NAME) == 0)
        return {};
#if TOVIRA_VIPS_EXPORTS_EXIF_UPDATE
    vips::VImage copy = image.copy();
    if (vips__exif_update(copy.get_image()) != 0)
        return {};
    return exifBlob(copy);
#else
    // The JPEG saver rebuilds the block from the fields and from the size
    // and resolution of what it saves: so a black picture of the same size
    // and resolution with the EXIF fields is saved, and its block read back.
    // Black costs little to encode next to the HEVC encoding.
    try {
        vips::VImage blank =
            vips::VImage::black(image.width(), image.height())
                .copy(vips::VImage::option()->set("xres", image.xres())->set("yres", image.yres()));
        gchar** fields = vips_image_get_fields(image.get_image());
        for (gchar** field = fields; field && *field; ++field) {
            if (g_str_has_prefix(*field, "exif-")) {
                GValue value = G_VALUE_INIT;
                vips_image_get(image.get_image(), *field, &value);
                vips_image_set(blank.get_image(), *field, &value);
                g_value_unset(&value);
            }
        }
        g_strfreev(fields);
        // Setting the block brings back the fields it holds, also those
        // removed from the image; they go again.
        fields = vips_image_get_fields(blank.get_image());
        for (gchar** field = fields; field && *field; ++field) {
            if (image.get_typeof(*field) == 0)
                vips_image_remove(blank.get_image(), *field);
        }
        g_strfreev(fields);
        const std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> jpeg(
            blank.jpegsave_buffer(vips::VImage::option()->set("Q", 1)),
            [](VipsBlob* blob) { vips_area_unref(VIPS_AREA(blob)); });
        size_t size = 0;
        const void* data = vips_blob_get(jpeg.get(), &size);
        return exifBlob(vips::VImage::new_from_buffer(data, size, ""));
    } catch (const vips::VError&) {
        return {};
    }
#endif
}

}  // namespace

bool available() {
    return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

Result write(const vips::VImage& image, int quality, PendingOutput& output,
             const CancelFlag* cancel) {
    const int width = image.width();
    const int height = image.height();
    if (image.bands() != 3 || image.format() != VIPS_FORMAT_UCHAR || width > maxSide ||
        height > maxSide)
        return Result::encodeFailed;

    auto memory = pixels(image, cancel);
    if (!memory)
        return Result::decodeFailed;

    heif_image* rawImage = nullptr;
    if (heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          &rawImage)
            .code != heif_error_Ok)
        return Result::encodeFailed;
    HeifPtr<heif_image> heifImage(rawImage);
    if (heif_image_add_plane(rawImage, heif_channel_interleaved, width, height, 8).code !=
        heif_error_Ok)
        return Result::encodeFailed;
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(rawImage, heif_channel_interleaved, &stride);
    const size_t rowBytes = size_t(width) * 3;
    const auto* source = static_cast<const uint8_t*>(memory.get());
    for (int y = 0; y < height; ++y)
        std::memcpy(plane + size_t(y) * stride, source + size_t(y) * rowBytes, rowBytes);
    memory.reset();

    if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        const void* icc = nullptr;
        size_t iccSize = 0;
        if (vips_image_get_blob(image.get_image(), VIPS_META_ICC_NAME, &icc, &iccSize) == 0)
            heif_image_set_raw_color_profile(rawImage, "prof", icc, iccSize);
    }

    HeifPtr<heif_context> context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder)
            .code != heif_error_Ok)
        return Result::encodeFailed;
    HeifPtr<heif_encoder> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(rawEncoder, quality);
    // Only x265 knows this parameter; another HEVC encoder keeps its default.
    heif_encoder_set_parameter_string(rawEncoder, "preset", "ultrafast");

    HeifPtr<heif_encoding_options> options(heif_encoding_options_alloc());
    options->save_alpha_channel = 0;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), rawImage, rawEncoder, options.get(), &rawHandle)
            .code != heif_error_Ok)
        return Result::encodeFailed;
    HeifPtr<heif_image_handle> handle(rawHandle);

    const QByteArray exif = exifBlock(image);
    if (!exif.isEmpty() &&
        heif_context_add_exif_metadata(context.get(), rawHandle, exif.constData(), int(exif.size()))
                .code != heif_error_Ok)
        return Result::encodeFailed;

    if (cancel && cancel->load())
        return Result::decodeFailed;
    QByteArray encoded;
    heif_writer writer{1, &onWrite};
    if (heif_context_write(context.get(), &writer, &encoded).code != heif_error_Ok ||
        !readsBack(encoded, width, height))
        return Result::encodeFailed;
    try {
        output.writeAll(encoded);
    } catch (const ConvertError&) {
        return Result::writeFailed;
    }
    return Result::done;
}

}  // namespace HeifWriter
