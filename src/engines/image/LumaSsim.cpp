// SSIM the way FFmpeg's ssim filter computes it, so that figures from the
// writer, the tests and the benchmark (which calls FFmpeg) can be compared:
// sums over 4x4 blocks, each window the 2x2 blocks from one block on, so
// the windows are 8x8 pixels on a 4-pixel grid; pixels beyond the last
// whole block are left out.
#include "LumaSsim.h"

#include <cstring>

namespace LumaSsim {
namespace {

struct BlockSums {
    int64_t a = 0;
    int64_t b = 0;
    int64_t squares = 0;  // of a and of b together
    int64_t product = 0;
};

double windowSsim(const BlockSums& s) {
    // FFmpeg's constants: C1 and C2 of the SSIM paper scaled by the 64
    // pixels of a window (and 63 for the variance), rounded to integers.
    constexpr double c1 = 416;     // .01 * .01 * 255 * 255 * 64
    constexpr double c2 = 235960;  // .03 * .03 * 255 * 255 * 64 * 63
    const double s1 = double(s.a);
    const double s2 = double(s.b);
    const double variances = double(s.squares) * 64 - s1 * s1 - s2 * s2;
    const double covariance = double(s.product) * 64 - s1 * s2;
    return (2 * s1 * s2 + c1) * (2 * covariance + c2) /
           ((s1 * s1 + s2 * s2 + c1) * (variances + c2));
}

}  // namespace

std::vector<uint8_t> luma(const uint8_t* rgb, int width, int height) {
    std::vector<uint8_t> out(size_t(width) * size_t(height));
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t* p = rgb + i * 3;
        // 0.299, 0.587 and 0.114 in steps of 2^-15, rounded; coarser
        // weights move whole areas by a level, which SSIM notices.
        out[i] = uint8_t((9798 * p[0] + 19235 * p[1] + 3735 * p[2] + 16384) >> 15);
    }
    return out;
}

double ssim(const uint8_t* a, const uint8_t* b, int width, int height) {
    const int columns = width / 4;
    const int rows = height / 4;
    if (columns < 2 || rows < 2)
        return std::memcmp(a, b, size_t(width) * size_t(height)) == 0 ? 1.0 : 0.0;
    std::vector<BlockSums> blocks(size_t(columns) * size_t(rows));
    for (int y = 0; y < rows * 4; ++y) {
        const uint8_t* rowA = a + size_t(y) * size_t(width);
        const uint8_t* rowB = b + size_t(y) * size_t(width);
        BlockSums* line = blocks.data() + size_t(y / 4) * size_t(columns);
        for (int x = 0; x < columns * 4; ++x) {
            const int64_t pa = rowA[x];
            const int64_t pb = rowB[x];
            BlockSums& s = line[x / 4];
            s.a += pa;
            s.b += pb;
            s.squares += pa * pa + pb * pb;
            s.product += pa * pb;
        }
    }
    double total = 0;
    for (int y = 0; y + 1 < rows; ++y) {
        const BlockSums* top = blocks.data() + size_t(y) * size_t(columns);
        const BlockSums* bottom = top + columns;
        for (int x = 0; x + 1 < columns; ++x) {
            BlockSums w;
            for (const BlockSums* s : {top + x, top + x + 1, bottom + x, bottom + x + 1}) {
                w.a += s->a;
                w.b += s->b;
                w.squares += s->squares;
                w.product += s->product;
            }
            total += windowSsim(w);
        }
    }
    return total / (double(columns - 1) * double(rows - 1));
}

double rgbSsim(const uint8_t* a, const uint8_t* b, int width, int height) {
    const std::vector<uint8_t> lumaA = luma(a, width, height);
    const std::vector<uint8_t> lumaB = luma(b, width, height);
    return ssim(lumaA.data(), lumaB.data(), width, height);
}

}  // namespace LumaSsim
