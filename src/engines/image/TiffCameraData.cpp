// libtiff reads the first directory and its EXIF directory; only text and
// single-number tags are taken.
#include "TiffCameraData.h"

#include <QFile>

#include <tiffio.h>

#include <cmath>
#include <memory>

namespace TiffCameraData {
namespace {

// Lets a unique_ptr close the libtiff handle on every way out of add().
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// An absent or empty text sets no field, so the image never gets a blank one.
void setText(vips::VImage& image, const char* field, const char* value) {
    if (value != nullptr && *value != '\0')
        vips_image_set_string(image.get_image(), field, value);
}

// The text stays in libtiff's memory and is valid only while the directory is loaded;
// vips_image_set_string copies it.
void copyText(TIFF* tiff, ttag_t tag, vips::VImage& image, const char* field) {
    const char* value = nullptr;
    if (TIFFGetField(tiff, tag, &value) == 1)
        setText(image, field, value);
}

void copyRational(TIFF* tiff, ttag_t tag, vips::VImage& image, const char* field) {
    // libtiff 4.5 hands EXIF rationals out as float; the room for a double
    // keeps a library that hands out doubles from writing past the value.
    float values[2] = {0, 0};
    if (TIFFGetField(tiff, tag, &values[0]) != 1)
        return;
    const double value = values[0];
    // Written as !(value > 0) so that NaN is refused along with zero and negatives. The upper
    // bound keeps value * 10 well inside a long.
    if (!(value > 0) || !std::isfinite(value) || value > 1e6)
        return;
    // EXIF text wants a fraction: 0.004 s becomes "1/250", and f/2.8 becomes "28/10".
    const QByteArray text = value < 1 ? "1/" + QByteArray::number(std::lround(1.0 / value))
                                      : QByteArray::number(std::lround(value * 10)) + "/10";
    setText(image, field, text.constData());
}

}  // namespace

void add(vips::VImage& image, const QString& path) {
    if (image.get_typeof(VIPS_META_EXIF_NAME) != 0)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray head = file.read(4);
    // The length is given because the signatures contain a zero byte. A file shorter than four
    // bytes matches neither.
    if (head != QByteArray("II*\0", 4) && head != QByteArray("MM\0*", 4))
        return;
    file.close();
    // These handlers are global to the process, so libtiff stays silent after this call too.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    const std::unique_ptr<TIFF, TiffCloser> tiff(
        TIFFOpen(QFile::encodeName(path).constData(), "rm"));
    if (!tiff)
        return;
    copyText(tiff.get(), TIFFTAG_MAKE, image, "exif-ifd0-Make");
    copyText(tiff.get(), TIFFTAG_MODEL, image, "exif-ifd0-Model");
    copyText(tiff.get(), TIFFTAG_DATETIME, image, "exif-ifd0-DateTime");
    copyText(tiff.get(), TIFFTAG_ARTIST, image, "exif-ifd0-Artist");
    toff_t exifOffset = 0;
    // Reading the EXIF directory makes it the current one, so the tags of the first directory must
    // be copied before this.
    if (TIFFGetField(tiff.get(), TIFFTAG_EXIFIFD, &exifOffset) != 1 ||
        TIFFReadEXIFDirectory(tiff.get(), exifOffset) != 1)
        return;
    copyText(tiff.get(), EXIFTAG_DATETIMEORIGINAL, image, "exif-ifd2-DateTimeOriginal");
    copyText(tiff.get(), EXIFTAG_DATETIMEDIGITIZED, image, "exif-ifd2-DateTimeDigitized");
    copyRational(tiff.get(), EXIFTAG_EXPOSURETIME, image, "exif-ifd2-ExposureTime");
    copyRational(tiff.get(), EXIFTAG_FNUMBER, image, "exif-ifd2-FNumber");
    copyRational(tiff.get(), EXIFTAG_FOCALLENGTH, image, "exif-ifd2-FocalLength");
}

}  // namespace TiffCameraData
