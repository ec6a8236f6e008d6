// The one way HEIC pictures are encoded here, shared by the writer and by
// the quality search that tries the same encoder on samples of a picture:
// libheif's x265 encoder at its "ultrafast" preset, 4:2:0 8-bit.
#pragma once

#include <libheif/heif.h>

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

namespace HeifEncoding {

struct Deleter {
    void operator()(heif_context* p) const { heif_context_free(p); }
    void operator()(heif_image* p) const { heif_image_release(p); }
    void operator()(heif_encoder* p) const { heif_encoder_release(p); }
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
    void operator()(heif_encoding_options* p) const { heif_encoding_options_free(p); }
};
template <typename T>
using Ptr = std::unique_ptr<T, Deleter>;

// A heif image holding a copy of `width` x `height` packed interleaved
// 8-bit RGB pixels; null when libheif cannot make it.
Ptr<heif_image> rgbImage(const uint8_t* rgb, int width, int height);

// Encodes `image` into `context` at libheif quality `encoderQuality`
// (0..100; x265 sees (100 - quality) / 2 as its CRF, so only even values
// differ). `chromaOffset` (0..12) quantises the two chroma planes that
// many steps of x265's QP coarser than luma: a step of CRF changes the file
// by about 15 %, and the size limit's search fills that gap with it (only
// x265 knows it; another encoder ignores it). Returns the image's handle,
// null when encoding failed.
Ptr<heif_image_handle> encode(heif_context* context, heif_image* image, int encoderQuality,
                              int chromaOffset = 0);

// The HEIC file of `context`, empty when libheif cannot write it.
QByteArray fileOf(heif_context* context);

// The primary picture of a HEIC file in memory as packed interleaved 8-bit
// RGB of `width` x `height`; empty when it cannot be decoded or has another
// size.
std::vector<uint8_t> decodeRgb(const QByteArray& file, int width, int height);

}  // namespace HeifEncoding
