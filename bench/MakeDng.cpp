// Writes a camera-like raw file for the raw benchmark: a DNG with an
// uncompressed 12-bit RGGB Bayer mosaic of a smooth colour field with
// sensor noise, in the layout cameras use (one strip per 16 rows).
// Usage: MakeDng OUT.dng WIDTH HEIGHT
#include "DngTags.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: MakeDng OUT.dng WIDTH HEIGHT\n");
        return 2;
    }
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    TIFF* tiff = TIFFOpen(argv[1], "w");
    if (tiff == nullptr || width < 2 || height < 2)
        return 1;
    DngTags::set(tiff, width, height, 1, 16, "Tovira Bench");
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 30);
    std::vector<uint16_t> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int channel = DngTags::channelAt(x, y);
            const double value =
                1500 + 1200 * std::sin(x * 0.003 + channel) * std::cos(y * 0.004 - channel) +
                noise(random);
            row[size_t(x)] = uint16_t(std::clamp(value, 0.0, double(DngTags::white)));
        }
        if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) != 1) {
            TIFFClose(tiff);
            return 1;
        }
    }
    TIFFClose(tiff);
    return 0;
}
