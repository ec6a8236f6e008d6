// The tags that make a TIFF a camera raw file (DNG), for the test and
// benchmark fixtures: a 12-bit RGGB Bayer mosaic in 16-bit samples, from a
// camera whose colour matrix is that of sRGB itself (so the camera's colours
// are sRGB's, in linear light), shot in daylight with a neutral white balance.
// Plain C++ and libtiff, so that the benchmarks can use it too.
#pragma once

#include <tiffio.h>

#include <cstdint>

namespace DngTags {

// The colour of each site of the 2x2 pattern, row by row: 0 red, 1 green,
// 2 blue.
inline constexpr uint8_t pattern[4] = {0, 1, 1, 2};
// The sample value of full light.
inline constexpr uint32_t white = 4095;

// The colour of the site at (x, y).
inline int channelAt(int x, int y) {
    return pattern[(y % 2) * 2 + x % 2];
}

// Sets every tag of the image; the rows follow with TIFFWriteScanline.
inline void set(TIFF* tiff, int width, int height, int orientation, int rowsPerStrip,
                const char* model) {
    const uint8_t version[4] = {1, 4, 0, 0};
    const uint16_t patternSize[2] = {2, 2};
    const float xyzToCamera[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                  0.0415f, 0.0557f,  -0.2040f, 1.0570f};
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tiff, TIFFTAG_MAKE, "Tovira");
    TIFFSetField(tiff, TIFFTAG_MODEL, model);
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, model);
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, patternSize);
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
    TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, xyzToCamera);
    TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
    TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, &white);
}

}  // namespace DngTags
