// libheif calls for encoding RGB pixels as HEVC and reading them back.
#include "HeifEncoding.h"

#include <cstring>

namespace HeifEncoding {
namespace {

// Called by libheif with the finished file's bytes; `userdata` is the QByteArray that fileOf()
// passes in, and appending keeps the result right even if the data comes in several pieces.
heif_error onWrite(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data),
                                               static_cast<qsizetype>(size));
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

}  // namespace

// Copies `rgb`, whose rows must be packed at 3 bytes a pixel without padding, into an image
// libheif owns, so the caller's buffer is not needed afterwards. Null when libheif refuses the
// size or the memory.
Ptr<heif_image> rgbImage(const uint8_t* rgb, int width, int height) {
    heif_image* raw = nullptr;
    if (heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw)
            .code != heif_error_Ok)
        return nullptr;
    // Owned from here on, so that the early returns below release it.
    Ptr<heif_image> image(raw);
    if (heif_image_add_plane(raw, heif_channel_interleaved, width, height, 8).code != heif_error_Ok)
        return nullptr;
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    // libheif may pad its rows, so they are copied one by one: at width 100 a row is 300 bytes,
    // and with a stride of 304 row 2 starts at byte 600 of `rgb` but at 608 of the plane.
    const size_t rowBytes = size_t(width) * 3;
    if (plane == nullptr || size_t(stride) < rowBytes)
        return nullptr;
    for (int y = 0; y < height; ++y)
        std::memcpy(plane + size_t(y) * size_t(stride), rgb + size_t(y) * rowBytes, rowBytes);
    return image;
}

// Adds the encoded picture to `context`, which fileOf() can then serialise; the returned handle
// refers to that picture. Null when there is no HEVC encoder or encoding fails.
Ptr<heif_image_handle> encode(heif_context* context, heif_image* image, int encoderQuality,
                              int chromaOffset) {
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &rawEncoder).code !=
        heif_error_Ok)
        return nullptr;
    Ptr<heif_encoder> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(rawEncoder, encoderQuality);
    // Only x265 knows these parameters; another HEVC encoder keeps its
    // defaults. 4:2:0 is what phones write and every reader decodes.
    heif_encoder_set_parameter_string(rawEncoder, "preset", "ultrafast");
    heif_encoder_set_parameter_string(rawEncoder, "chroma", "420");
    // The same offset shifts the quantiser of both chroma planes relative to luma; at 0 the
    // encoder's own setting is left alone.
    if (chromaOffset != 0) {
        const QByteArray offset = QByteArray::number(chromaOffset);
        heif_encoder_set_parameter_string(rawEncoder, "x265:cbqpoffs", offset.constData());
        heif_encoder_set_parameter_string(rawEncoder, "x265:crqpoffs", offset.constData());
    }

    // Allocated by libheif, which fills in the defaults, so only the field that differs is set.
    Ptr<heif_encoding_options> options(heif_encoding_options_alloc());
    options->save_alpha_channel = 0;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context, image, rawEncoder, options.get(), &rawHandle).code !=
        heif_error_Ok)
        return nullptr;
    return Ptr<heif_image_handle>(rawHandle);
}

// Empty on failure, so callers must test for that before using the bytes.
QByteArray fileOf(heif_context* context) {
    QByteArray bytes;
    heif_writer writer{1, &onWrite};
    if (heif_context_write(context, &writer, &bytes).code != heif_error_Ok)
        return {};
    return bytes;
}

// Returns packed rows in the layout rgbImage() takes, or an empty vector on failure, including
// when the decoded size is not exactly `width` x `height`.
std::vector<uint8_t> decodeRgb(const QByteArray& file, int width, int height) {
    Ptr<heif_context> context(heif_context_alloc());
    // The context reads straight from `file`, which must stay unchanged while the context lives;
    // both last until this function returns.
    if (heif_context_read_from_memory_without_copy(context.get(), file.constData(),
                                                   size_t(file.size()), nullptr)
            .code != heif_error_Ok)
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return {};
    Ptr<heif_image_handle> handle(rawHandle);
    heif_image* rawImage = nullptr;
    if (heif_decode_image(rawHandle, &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          nullptr)
            .code != heif_error_Ok)
        return {};
    Ptr<heif_image> image(rawImage);
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(rawImage, heif_channel_interleaved, &stride);
    const size_t rowBytes = size_t(width) * 3;
    // Checked before copying, since a smaller plane or shorter rows would make the loop read past
    // the end.
    if (plane == nullptr || heif_image_get_width(rawImage, heif_channel_interleaved) != width ||
        heif_image_get_height(rawImage, heif_channel_interleaved) != height ||
        size_t(stride) < rowBytes)
        return {};
    std::vector<uint8_t> rgb(rowBytes * size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(rgb.data() + size_t(y) * rowBytes, plane + size_t(y) * size_t(stride),
                    rowBytes);
    return rgb;
}

}  // namespace HeifEncoding
