// The per-picture choice of libheif quality: a mosaic of tiles spread over
// the picture is saved as JPEG exactly as the JPEG writer would save it and
// encoded as HEVC at candidate qualities, and the luma SSIM of each against
// the mosaic decides.
#include "HeifQuality.h"

#include "HeifEncoding.h"
#include "LumaSsim.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

namespace HeifQuality {
namespace {

// A grid of 6x6 tiles over the picture, 128 pixels square: about 5 % of a
// 12-megapixel photo, and many small tiles follow the whole picture's
// similarity better than a few large ones. Their corners sit on multiples
// of 64 so that JPEG's 8x8 blocks and HEVC's coding blocks fall on the same
// pixels in a tile as in the whole picture: a source that was a JPEG or a
// HEIC keeps its old quantisation on its own grid, which an encoder on the
// same grid keeps (tiles on a 16-pixel grid made the iPhone and Nokia HEICs
// look harder for HEVC than they are).
constexpr int columns = 6;
constexpr int rows = 6;
constexpr int tileSide = 128;
constexpr int smallestTile = 64;
constexpr int tileAlignment = 64;

// The luma SSIM the HEIC may lose against the JPEG (0.003), less a reserve
// for the difference between the tiles and the whole picture. On the
// benchmark's photos the whole picture did as well as its tiles or better
// (the HEIC's lead over the JPEG was larger on the whole picture).
constexpr double allowance = 0.0025;

// The range searched. Below 10, x265's CRF passes 45 and photos break
// into blocks; at the top, a JPEG saved again at its own quality needs
// HEVC close to lossless to be as near its source.
constexpr int lowest = 10;
constexpr int highest = 90;

struct Sample {
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
};

// The picture itself when it is no larger than the mosaic, else the
// mosaic of its tiles; nothing when the picture is too thin for tiles.
std::optional<Sample> sampleOf(const uint8_t* rgb, int width, int height) {
    const size_t rowBytes = size_t(width) * 3;
    if (qint64(width) * height <= qint64(columns) * rows * tileSide * tileSide)
        return Sample{std::vector<uint8_t>(rgb, rgb + rowBytes * size_t(height)), width, height};
    const int side =
        std::min({tileSide, width / columns, height / rows}) / tileAlignment * tileAlignment;
    if (side < smallestTile)
        return std::nullopt;
    Sample sample{{}, columns * side, rows * side};
    sample.rgb.resize(size_t(sample.width) * size_t(sample.height) * 3);
    const size_t tileBytes = size_t(side) * 3;
    for (int row = 0; row < rows; ++row) {
        const int top =
            std::clamp((2 * row + 1) * height / (2 * rows) - side / 2, 0, height - side) /
            tileAlignment * tileAlignment;
        for (int column = 0; column < columns; ++column) {
            const int left =
                std::clamp((2 * column + 1) * width / (2 * columns) - side / 2, 0, width - side) /
                tileAlignment * tileAlignment;
            for (int y = 0; y < side; ++y) {
                const uint8_t* from = rgb + size_t(top + y) * rowBytes + size_t(left) * 3;
                uint8_t* to =
                    sample.rgb.data() +
                    (size_t(row * side + y) * size_t(sample.width) + size_t(column * side)) * 3;
                std::memcpy(to, from, tileBytes);
            }
        }
    }
    return sample;
}

// Luma SSIM of the sample saved as the JPEG writer saves it at `quality`.
std::optional<double> jpegSsim(const Sample& sample, int quality) {
    try {
        const vips::VImage image =
            vips::VImage::new_from_memory(const_cast<uint8_t*>(sample.rgb.data()),
                                          sample.rgb.size(), sample.width, sample.height, 3,
                                          VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        void* buffer = nullptr;
        size_t length = 0;
        image.write_to_buffer(
            ".jpg", &buffer, &length,
            vips::VImage::option()->set("Q", quality)->set("optimize_coding", true));
        const std::unique_ptr<void, decltype(&g_free)> owned(buffer, &g_free);
        const vips::VImage decoded = vips::VImage::new_from_buffer(buffer, length, "");
        size_t size = 0;
        const std::unique_ptr<void, decltype(&g_free)> pixels(
            vips_image_write_to_memory(decoded.get_image(), &size), &g_free);
        if (!pixels || decoded.width() != sample.width || decoded.height() != sample.height ||
            decoded.bands() != 3 || size != sample.rgb.size())
            return std::nullopt;
        return LumaSsim::rgbSsim(sample.rgb.data(), static_cast<const uint8_t*>(pixels.get()),
                                 sample.width, sample.height);
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

// Luma SSIM of the sample encoded as HEVC at libheif quality `quality`.
std::optional<double> heifSsim(const Sample& sample, int quality) {
    const auto image = HeifEncoding::rgbImage(sample.rgb.data(), sample.width, sample.height);
    if (!image)
        return std::nullopt;
    const HeifEncoding::Ptr<heif_context> context(heif_context_alloc());
    if (!HeifEncoding::encode(context.get(), image.get(), quality))
        return std::nullopt;
    const std::vector<uint8_t> decoded =
        HeifEncoding::decodeRgb(HeifEncoding::fileOf(context.get()), sample.width, sample.height);
    if (decoded.empty())
        return std::nullopt;
    return LumaSsim::rgbSsim(sample.rgb.data(), decoded.data(), sample.width, sample.height);
}

int even(int quality) {
    return quality / 2 * 2;
}

}  // namespace

int fallback(int quality) {
    // Measured with bench/heic-quality.sh on phone photos (an iPhone HEIC,
    // two Nokia HEIFs, a Jolla JPEG) and noisy camera-like photos: at each
    // setting, the lowest libheif quality at which the HEIC's luma SSIM is
    // at most 0.003 below the JPEG's on the photo that needs the most, the
    // clean iPhone photo; the other photos need less, which the measured
    // choice finds.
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

int measured(const uint8_t* rgb, int width, int height, int quality, const CancelFlag* cancel) {
    const std::optional<Sample> sample = sampleOf(rgb, width, height);
    if (!sample)
        return fallback(quality);
    const std::optional<double> reference = jpegSsim(*sample, quality);
    if (!reference)
        return fallback(quality);
    const double target = *reference - allowance;
    // Bisection over the even qualities, first trying the fixed mapping,
    // which most photos pass. `high` always passes or is the top.
    int low = lowest;
    int high = highest;
    int probe = std::clamp(even(fallback(quality) + 1), low, high);
    while (low < high) {
        if (cancel && cancel->load())
            return fallback(quality);
        const std::optional<double> similarity = heifSsim(*sample, probe);
        if (!similarity)
            return fallback(quality);
        if (*similarity >= target)
            high = probe;
        else
            low = probe + 2;
        probe = even((low + high) / 2);
    }
    return high;
}

}  // namespace HeifQuality
