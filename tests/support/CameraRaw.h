// A small camera raw file for tests, written with libtiff: a DNG (see
// DngTags.h) of the sRGB picture `paint` draws, stored turned by the TIFF
// `orientation`. libvips alone reads it as a grey TIFF; a raw developer
// gives back the picture.
#pragma once

#include "DngTags.h"

#include <QFile>
#include <QList>
#include <QString>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace CameraRaw {

// The linear light of an sRGB sample (0..255), 0..1.
inline double linearLight(int sample) {
    const double v = sample / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// `paint` gives the sRGB colour {r, g, b} of each stored pixel.
inline bool writeDng(const QString& path, int width, int height, int orientation,
                     const std::function<QList<int>(int x, int y)>& paint) {
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (tiff == nullptr)
        return false;
    DngTags::set(tiff, width, height, orientation, height, "Tovira Test Camera");
    std::vector<uint16_t> row(static_cast<size_t>(width));
    bool written = true;
    for (int y = 0; y < height && written; ++y) {
        for (int x = 0; x < width; ++x) {
            const int channel = DngTags::channelAt(x, y);
            row[size_t(x)] =
                uint16_t(std::lround(linearLight(paint(x, y)[channel]) * DngTags::white));
        }
        written = TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) == 1;
    }
    TIFFClose(tiff);
    return written;
}

}  // namespace CameraRaw
