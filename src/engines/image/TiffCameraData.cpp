// libtiff reads the first directory and its EXIF directory; only text and
// single-number tags are taken.
#include "TiffCameraData.h"

#include "SourceFile.h"

#include <tiffio.h>

#include <cmath>
#include <memory>

namespace TiffCameraData {
namespace {

// Lets a unique_ptr close the libtiff handle on every way out of add().
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// libtiff reads through the source's positioned reads, at a place of its
// own.
struct TiffReader {
    const SourceFile& file;
    toff_t position = 0;
};

tsize_t tiffRead(thandle_t handle, tdata_t into, tsize_t length) {
    auto* reader = static_cast<TiffReader*>(handle);
    const qint64 got = reader->file.readAt(into, length, qint64(reader->position));
    if (got > 0)
        reader->position += toff_t(got);
    return tsize_t(got);
}
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) {
    return -1;
}
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* reader = static_cast<TiffReader*>(handle);
    if (whence == SEEK_CUR)
        offset += reader->position;
    else if (whence == SEEK_END)
        offset += toff_t(reader->file.size());
    reader->position = offset;
    return offset;
}
int tiffClose(thandle_t) {
    return 0;
}
toff_t tiffSize(thandle_t handle) {
    return toff_t(static_cast<TiffReader*>(handle)->file.size());
}
int tiffMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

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
    const SourceFile file(path);
    const QByteArray head = file.read(0, 4);
    if (head != QByteArray("II*\0", 4) && head != QByteArray("MM\0*", 4))
        return;
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TiffReader reader{file};
    const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpen("source", "rm", &reader, tiffRead,
                                                                tiffWrite, tiffSeek, tiffClose,
                                                                tiffSize, tiffMap, tiffUnmap));
    if (!tiff)
        return;
    copyText(tiff.get(), TIFFTAG_MAKE, image, "exif-ifd0-Make");
    copyText(tiff.get(), TIFFTAG_MODEL, image, "exif-ifd0-Model");
    copyText(tiff.get(), TIFFTAG_DATETIME, image, "exif-ifd0-DateTime");
    copyText(tiff.get(), TIFFTAG_ARTIST, image, "exif-ifd0-Artist");
    toff_t exifOffset = 0;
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
