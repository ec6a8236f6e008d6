// HEIC through libheif: pixels computed by libvips into memory, copied into a
// heif image, encoded, then written through libheif's writer callback.
#include "HeifWriter.h"

#include "OutputNaming.h"
#include "SafeOutput.h"
#include "VipsOutput.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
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
    if (heif_decode_image(rawHandle, &rawDecoded, heif_colorspace_undefined, heif_chroma_undefined,
                          nullptr)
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

int encoderQuality(int quality) {
    // Measured with bench/heic-quality.sh on phone photos (an iPhone HEIC,
    // two Nokia HEIFs, a Jolla JPEG) and noisy camera-like photos: at each
    // setting, the lowest libheif quality at which the HEIC's structural
    // similarity to the source is at most 0.003 below the JPEG's at the
    // same setting, on the camera photos; the clean iPhone photo needs the
    // most. Two kinds of source stay out of reach. A JPEG saved again as
    // JPEG keeps much of its own quantisation on the same 8x8 grid (at about
    // its own quality the JPEG is nearly the source), which no other codec
    // matches at a smaller size; from 0.7 up the Jolla photo, a JPEG of
    // quality 85, stays below that similarity. And on fine noise, which
    // JPEG's tables drop and HEVC keeps, the HEIC that is as similar as the
    // JPEG is not much smaller, at low settings larger.
    // libheif's qualities come in steps of two (31 and 32 give one file).
    struct Point {
        int jpeg;
        int heif;
    };
    static constexpr Point table[] = {{0, 18},  {30, 30}, {40, 31}, {50, 39}, {60, 41}, {70, 41},
                                      {80, 49}, {85, 51}, {90, 55}, {95, 60}, {100, 75}};
    quality = std::clamp(quality, 0, 100);
    for (size_t i = 1; i < std::size(table); ++i) {
        const Point& low = table[i - 1];
        const Point& high = table[i];
        if (quality <= high.jpeg) {
            const double t = double(quality - low.jpeg) / double(high.jpeg - low.jpeg);
            return int(std::lround(low.heif + t * (high.heif - low.heif)));
        }
    }
    return table[std::size(table) - 1].heif;
}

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
    if (plane == nullptr || stride < int(size_t(width) * 3))
        return Result::encodeFailed;
    const size_t rowBytes = size_t(width) * 3;
    const auto* source = static_cast<const uint8_t*>(memory.get());
    for (int y = 0; y < height; ++y)
        std::memcpy(plane + size_t(y) * stride, source + size_t(y) * rowBytes, rowBytes);
    memory.reset();

    if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        const void* icc = nullptr;
        size_t iccSize = 0;
        // Pixels without the profile that describes them would show other
        // colours, so a profile that cannot be attached fails the file.
        if (vips_image_get_blob(image.get_image(), VIPS_META_ICC_NAME, &icc, &iccSize) != 0 ||
            heif_image_set_raw_color_profile(rawImage, "prof", icc, iccSize).code != heif_error_Ok)
            return Result::encodeFailed;
    }

    HeifPtr<heif_context> context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder)
            .code != heif_error_Ok)
        return Result::encodeFailed;
    HeifPtr<heif_encoder> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(rawEncoder, encoderQuality(quality));
    // Only x265 knows this parameter; another HEVC encoder keeps its default.
    heif_encoder_set_parameter_string(rawEncoder, "preset", "ultrafast");
    // 4:2:0 is what phones write and every reader decodes.
    heif_encoder_set_parameter_string(rawEncoder, "chroma", "420");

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
