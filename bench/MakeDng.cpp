// Writes a camera-like raw file for the raw benchmark: a DNG with an
// uncompressed 12-bit RGGB Bayer mosaic of a smooth colour field with
// sensor noise, in the layout cameras use (one strip per 16 rows).
// Usage: MakeDng OUT.dng WIDTH HEIGHT
#include <tiffio.h>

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
    const uint8_t version[4] = {1, 4, 0, 0};
    const uint16_t patternSize[2] = {2, 2};
    const uint8_t pattern[4] = {0, 1, 1, 2};
    // The camera's colours are sRGB's, in linear light.
    const float xyzToCamera[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                  0.0415f, 0.0557f,  -0.2040f, 1.0570f};
    const float neutral[3] = {1, 1, 1};
    const uint32_t white = 4095;
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(tiff, TIFFTAG_MAKE, "Tovira");
    TIFFSetField(tiff, TIFFTAG_MODEL, "Bench");
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Tovira Bench");
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, patternSize);
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
    TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, xyzToCamera);
    TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, &white);
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 30);
    std::vector<uint16_t> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int channel = pattern[(y % 2) * 2 + x % 2];
            const double value =
                1500 + 1200 * std::sin(x * 0.003 + channel) * std::cos(y * 0.004 - channel) +
                noise(random);
            row[size_t(x)] = uint16_t(std::clamp(value, 0.0, double(white)));
        }
        if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) != 1) {
            TIFFClose(tiff);
            return 1;
        }
    }
    TIFFClose(tiff);
    return 0;
}
