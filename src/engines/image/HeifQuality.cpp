// The per-picture choice of libheif quality: a mosaic of tiles spread over
// the picture, each with a border of its surroundings, is saved as JPEG
// exactly as the JPEG writer would save it and encoded as HEVC at candidate
// qualities, and the luma SSIM of the tiles in each against the source's
// tiles decides.
#include "HeifQuality.h"

#include "HeifEncoding.h"
#include "LumaSsim.h"
#include "VipsOutput.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

namespace HeifQuality {
namespace {

// A grid of 8x8 tiles over the picture, 64 pixels square, each encoded
// with 16 pixels of its surroundings around it that are not measured: HEVC
// predicts each block from its neighbours, and next to a seam between two
// tiles it predicts badly and loses detail it keeps in the whole picture
// (measured on the tiles themselves, 64-pixel tiles made HEIC look much
// worse than it is, and a few large tiles follow the whole picture's
// similarity poorly). The cells cover about 5 % of a 12-megapixel photo.
// The tiles' corners sit on multiples of 64 in the picture and of 16 in the
// mosaic, so that JPEG's 8x8 blocks and chroma pairs, and HEVC's blocks up
// to 16 pixels, fall on the same pixels in a tile as in the whole picture:
// a source that was a JPEG or a HEIC keeps its old quantisation on its own
// grid, which an encoder on the same grid keeps (tiles on a 16-pixel grid of
// the picture made two phone HEICs look harder for HEVC than they are).
constexpr int columns = 8;
constexpr int rows = 8;
constexpr int tileSide = 64;
constexpr int border = 16;
constexpr int cellSide = tileSide + 2 * border;
constexpr int tileAlignment = 64;

// The luma SSIM the HEIC may lose against the JPEG (0.003), less a reserve
// of 0.001 for the difference between the tiles and the whole picture: on
// the benchmark's photos the tiles mostly judged the HEIC more harshly than
// the whole picture did (by up to 0.01 on a Nokia photo, whose HEIC then
// comes out larger than it needs to be), but on a drawn picture of smooth
// shading and sharp edges 0.0007 more kindly.
constexpr double allowance = 0.002;

// The range searched. Below 10, x265's CRF passes 45 and photos break
// into blocks; at the top, a JPEG saved again at its own quality needs
// HEVC close to lossless to be as near its source.
constexpr int lowest = 10;
constexpr int highest = 90;

// The pixels to encode, and the parts of them to measure.
struct Sample {
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
    bool tiled = false;  // cells of cellSide around tiles, else the picture
};

// The first pixel of each of `count` tiles spread evenly over `length`
// pixels, on the alignment grid and with room for the cell's border;
// nothing when the length is too short.
std::optional<std::vector<int>> tileStarts(int length, int count) {
    const int first = (border + tileAlignment - 1) / tileAlignment * tileAlignment;
    const int last = length - tileSide - border;
    if (last < first)
        return std::nullopt;
    std::vector<int> starts;
    for (int i = 0; i < count; ++i) {
        const int centred = (2 * i + 1) * length / (2 * count) - tileSide / 2;
        starts.push_back(std::clamp(centred, first, last) / tileAlignment * tileAlignment);
    }
    return starts;
}

// The picture itself when it is no larger than the cells, else the mosaic
// of its cells; nothing when the picture is too small or too thin.
std::optional<Sample> sampleOf(const uint8_t* rgb, int width, int height) {
    // SSIM needs 8x8 windows, and a handful of them says little.
    if (width < 32 || height < 32)
        return std::nullopt;
    const size_t rowBytes = size_t(width) * 3;
    if (qint64(width) * height <= qint64(columns) * rows * cellSide * cellSide)
        return Sample{std::vector<uint8_t>(rgb, rgb + rowBytes * size_t(height)), width, height,
                      false};
    const auto lefts = tileStarts(width, columns);
    const auto tops = tileStarts(height, rows);
    if (!lefts || !tops)
        return std::nullopt;
    Sample sample{{}, columns * cellSide, rows * cellSide, true};
    sample.rgb.resize(size_t(sample.width) * size_t(sample.height) * 3);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int left = (*lefts)[size_t(column)] - border;
            const int top = (*tops)[size_t(row)] - border;
            for (int y = 0; y < cellSide; ++y) {
                const uint8_t* from = rgb + size_t(top + y) * rowBytes + size_t(left) * 3;
                uint8_t* to =
                    sample.rgb.data() + (size_t(row * cellSide + y) * size_t(sample.width) +
                                         size_t(column * cellSide)) *
                                            3;
                std::memcpy(to, from, size_t(cellSide) * 3);
            }
        }
    }
    return sample;
}

// The luma of the measured parts of a sample's pixels (the sample's or an
// encoding of it), the tiles put side by side.
std::vector<uint8_t> measuredLuma(const Sample& sample, const uint8_t* rgb) {
    std::vector<uint8_t> luma = LumaSsim::luma(rgb, sample.width, sample.height);
    if (!sample.tiled)
        return luma;
    const int width = columns * tileSide;
    std::vector<uint8_t> tiles(size_t(width) * size_t(rows) * tileSide);
    for (int y = 0; y < rows * tileSide; ++y) {
        const int cellRow = y / tileSide;
        const int sourceY = cellRow * cellSide + border + y % tileSide;
        for (int column = 0; column < columns; ++column) {
            std::memcpy(tiles.data() + size_t(y) * size_t(width) + size_t(column) * tileSide,
                        luma.data() + size_t(sourceY) * size_t(sample.width) +
                            size_t(column * cellSide + border),
                        tileSide);
        }
    }
    return tiles;
}

// Luma SSIM of the measured parts of `decoded` against the sample's.
double similarity(const Sample& sample, const uint8_t* decoded) {
    const std::vector<uint8_t> original = measuredLuma(sample, sample.rgb.data());
    const std::vector<uint8_t> coded = measuredLuma(sample, decoded);
    const int width = sample.tiled ? columns * tileSide : sample.width;
    const int height = sample.tiled ? rows * tileSide : sample.height;
    return LumaSsim::ssim(original.data(), coded.data(), width, height);
}

// How close an encoding of the sample comes to it, and its size.
struct Coded {
    double similarity = 0;  // luma SSIM of the measured parts
    qsizetype bytes = 0;
};

// The sample saved as the JPEG writer saves it at `quality`.
std::optional<Coded> jpegCoded(const Sample& sample, int quality) {
    try {
        const vips::VImage image =
            vips::VImage::new_from_memory(const_cast<uint8_t*>(sample.rgb.data()),
                                          sample.rgb.size(), sample.width, sample.height, 3,
                                          VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        void* buffer = nullptr;
        size_t length = 0;
        image.write_to_buffer(".jpg", &buffer, &length, jpegOptions(quality));
        const std::unique_ptr<void, decltype(&g_free)> owned(buffer, &g_free);
        const vips::VImage decoded = vips::VImage::new_from_buffer(buffer, length, "");
        size_t size = 0;
        const std::unique_ptr<void, decltype(&g_free)> pixels(
            vips_image_write_to_memory(decoded.get_image(), &size), &g_free);
        if (!pixels || decoded.width() != sample.width || decoded.height() != sample.height ||
            decoded.bands() != 3 || size != sample.rgb.size())
            return std::nullopt;
        return Coded{similarity(sample, static_cast<const uint8_t*>(pixels.get())),
                     qsizetype(length)};
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

// The sample encoded as HEVC at libheif quality `quality`.
std::optional<Coded> heifCoded(const Sample& sample, int quality) {
    const auto image = HeifEncoding::rgbImage(sample.rgb.data(), sample.width, sample.height);
    if (!image)
        return std::nullopt;
    const HeifEncoding::Ptr<heif_context> context(heif_context_alloc());
    if (!HeifEncoding::encode(context.get(), image.get(), quality))
        return std::nullopt;
    const QByteArray file = HeifEncoding::fileOf(context.get());
    const std::vector<uint8_t> decoded = HeifEncoding::decodeRgb(file, sample.width, sample.height);
    if (decoded.empty())
        return std::nullopt;
    return Coded{similarity(sample, decoded.data()), file.size()};
}

int even(int quality) {
    return quality / 2 * 2;
}

struct Try {
    int quality = 0;
    double similarity = 0;
};

// The next quality to try, within [low, high - 2] (`high` is known).
int nextTry(int low, int high, const std::optional<Try>& failing, const std::optional<Try>& passing,
            double target, bool bisect) {
    // A first step of 12 in quality (6 in x265's CRF, which is half of it)
    // moves the SSIM of photos by about the distance that usually separates
    // the fixed mapping from the answer.
    constexpr int firstStep = 12;
    int next = 0;
    if (bisect || (failing && passing && passing->similarity <= failing->similarity)) {
        next = (low + high) / 2;
    } else if (failing && passing) {
        const double t =
            (target - failing->similarity) / (passing->similarity - failing->similarity);
        const double at = failing->quality + t * (passing->quality - failing->quality);
        next = int(std::ceil(at / 2)) * 2;
    } else if (passing) {
        next = passing->quality - firstStep;
    } else {
        next = failing->quality + firstStep;
    }
    return std::clamp(even(next), low, high - 2);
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
    const std::optional<Coded> reference = jpegCoded(*sample, quality);
    if (!reference)
        return fallback(quality);
    const double target = reference->similarity - allowance;
    // A search over the even qualities, first trying the fixed mapping,
    // which is near the answer for most photos. `high` always passes or is
    // the top, everything below `low` fails. SSIM rises smoothly with the
    // quality, so the next try is read off the line through the nearest
    // failing and passing tries; when one side has moved twice in a row
    // (the line keeps missing), the middle is tried instead.
    // A HEIC larger than the JPEG would defeat its purpose, so a quality
    // whose sample comes out larger than the JPEG's stops the search as a
    // similar one does, and the quality below it is taken: on a source that
    // was a JPEG of about this quality, which JPEG keeps almost exactly on
    // its own grid, the HEIC is then about as large as the JPEG and less
    // similar, where matching the similarity made it twice as large.
    int low = lowest;
    int high = highest;
    bool highTooLarge = false;
    std::optional<Try> failing;
    std::optional<Try> passing;
    std::optional<bool> lastPassed;
    int sameSide = 0;
    int probe = std::clamp(even(fallback(quality) + 1), low, high);
    while (low < high) {
        if (cancel && cancel->load())
            return fallback(quality);
        const std::optional<Coded> coded = heifCoded(*sample, probe);
        if (!coded)
            return fallback(quality);
        const bool similar = coded->similarity >= target;
        const bool tooLarge = coded->bytes > reference->bytes;
        const bool passed = similar || tooLarge;
        sameSide = lastPassed == passed ? sameSide + 1 : 1;
        lastPassed = passed;
        if (passed) {
            high = probe;
            highTooLarge = !similar;
            passing = Try{probe, coded->similarity};
        } else {
            low = probe + 2;
            failing = Try{probe, coded->similarity};
        }
        if (low < high)
            probe = nextTry(low, high, failing, passing, target, sameSide >= 2);
    }
    // Everything below `high` was neither similar enough nor too large.
    return highTooLarge ? std::max(lowest, high - 2) : high;
}

}  // namespace HeifQuality
