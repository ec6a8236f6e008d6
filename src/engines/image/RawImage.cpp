// LibRaw through its C interface: open (header only), check, unpack,
// develop into memory, then hand the pixels to libvips.
#include "RawImage.h"

#include "SourceFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <utility>

namespace RawImage {
namespace {

// Turns a camera raw file into either its upright size or a finished in-memory picture. Both entry
// points open the file through the same helper; the size query stops at the header, while
// developing sets the output parameters and then unpacks, processes and fetches the bitmap, in
// that order because each LibRaw step works on what the previous one left in the handle. The
// pixels are then copied into libvips, scaled down if needed and tagged with the camera data still
// held by the handle. Failures end as an empty result, and the smart pointers release LibRaw's
// memory on every path.
struct RawDeleter {
    void operator()(libraw_data_t* p) const { libraw_close(p); }
    void operator()(libraw_processed_image_t* p) const { libraw_dcraw_clear_mem(p); }
};
using RawPtr = std::unique_ptr<libraw_data_t, RawDeleter>;

// Camera files larger than this are not read.
constexpr qint64 largestRawFile = 512LL * 1024 * 1024;

// An opened raw file. LibRaw reads it from memory (its C interface cannot
// read through a descriptor of ours), so its bytes live as long as the
// handle.
struct OpenRaw {
    QByteArray bytes;
    RawPtr handle;
    explicit operator bool() const { return bool(handle); }
    libraw_data_t* get() const { return handle.get(); }
    libraw_data_t* operator->() const { return handle.get(); }
};

OpenRaw opened(const QString& path) {
    OpenRaw raw{SourceFile(path).readAll(largestRawFile), RawPtr(libraw_init(0))};
    if (raw.bytes.isEmpty() || !raw.handle ||
        libraw_open_buffer(raw.get(), raw.bytes.data(), size_t(raw.bytes.size())) != LIBRAW_SUCCESS)
        return {};
    return raw;
}

// LibRaw's flip: 5 and 6 turn the picture by a quarter.
bool turnedSideways(const libraw_data_t* raw) {
    // A half turn (flip 3) keeps width and height in place, so it does not count here.
    return raw->sizes.flip == 5 || raw->sizes.flip == 6;
}

// A non-zero result makes LibRaw abandon the running step with an error code, which developed()
// turns into an empty result. A null flag means the work cannot be cancelled.
int onProgress(void* cancel, LibRaw_progress, int, int) {
    return cancel && static_cast<const CancelFlag*>(cancel)->load() ? 1 : 0;
}

void setText(vips::VImage& image, const char* field, const QByteArray& value) {
    if (!value.isEmpty())
        vips_image_set_string(image.get_image(), field, value.constData());
}

// EXIF fractions as text: 2.8 with denominator 10 becomes "28/10".
QByteArray rational(double value, int denominator) {
    return QByteArray::number(std::lround(value * denominator)) + '/' +
           QByteArray::number(denominator);
}

// Degrees, minutes and seconds, the seconds in hundredths: 48, 51, 29.5 gives "48/1 51/1
// 2950/100".
QByteArray degrees(const float (&dms)[3]) {
    return rational(dms[0], 1) + ' ' + rational(dms[1], 1) + ' ' + rational(dms[2], 100);
}

// The camera data as libvips' EXIF fields, so that the savers write them and
// the metadata choice removes them like any other photo's.
void addCameraFields(vips::VImage& image, const libraw_data_t* raw) {
    setText(image, "exif-ifd0-Make", QByteArray(raw->idata.make));
    setText(image, "exif-ifd0-Model", QByteArray(raw->idata.model));
    const libraw_imgother_t& other = raw->other;
    if (other.timestamp > 0) {
        std::tm local{};
        localtime_r(&other.timestamp, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
        setText(image, "exif-ifd2-DateTimeOriginal", text);
    }
    if (other.shutter > 0) {
        // Short exposures take the usual 1/n form (0.004 s gives "1/250"), longer ones tenths of a
        // second (2.5 s gives "25/10").
        setText(image, "exif-ifd2-ExposureTime",
                other.shutter < 1 ? "1/" + QByteArray::number(std::lround(1.0 / other.shutter))
                                  : rational(other.shutter, 10));
    }
    if (other.aperture > 0)
        setText(image, "exif-ifd2-FNumber", rational(other.aperture, 10));
    if (other.iso_speed > 0)
        setText(image, "exif-ifd2-ISOSpeedRatings",
                QByteArray::number(std::lround(other.iso_speed)));
    if (other.focal_len > 0)
        setText(image, "exif-ifd2-FocalLength", rational(other.focal_len, 10));
    const libraw_gps_info_t& gps = other.parsed_gps;
    // The coordinates carry no sign, so without both hemisphere letters the position would be
    // ambiguous and is left out.
    if (gps.gpsparsed && gps.latref && gps.longref) {
        setText(image, "exif-ifd3-GPSLatitudeRef", QByteArray(1, gps.latref));
        setText(image, "exif-ifd3-GPSLatitude", degrees(gps.latitude));
        setText(image, "exif-ifd3-GPSLongitudeRef", QByteArray(1, gps.longref));
        setText(image, "exif-ifd3-GPSLongitude", degrees(gps.longitude));
    }
}

}  // namespace

bool isRawName(const QString& path) {
    static const QSet<QString> extensions{"dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf",
                                          "sr2", "raf", "orf", "rw2", "pef", "srw", "rwl", "raw",
                                          "3fr", "erf", "kdc", "mrw", "x3f", "iiq", "mos", "mef"};
    // Only the last suffix counts, in any case: "a.b.CR2" matches.
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

std::optional<Size> storedSize(const QString& path) {
    const OpenRaw raw = opened(path);
    if (!raw)
        return std::nullopt;
    const qint64 width = raw->sizes.width;
    const qint64 height = raw->sizes.height;
    return turnedSideways(raw.get()) ? Size{height, width} : Size{width, height};
}

std::optional<vips::VImage> developed(const QString& path, int target, const CancelFlag* cancel) {
    const OpenRaw raw = opened(path);
    if (!raw)
        return std::nullopt;
    libraw_set_progress_handler(raw.get(), &onProgress, const_cast<CancelFlag*>(cancel));
    libraw_output_params_t& params = raw->params;
    params.output_color = 1;  // sRGB
    // sRGB's own tone curve. LibRaw's default is BT.709's, which leaves
    // dark tones much darker than the sRGB that the output is labelled.
    params.gamm[0] = 1.0 / 2.4;
    params.gamm[1] = 12.92;
    params.output_bps = 8;
    params.use_camera_wb = 1;
    params.half_size =
        std::max(raw->sizes.width, raw->sizes.height) >= 2 * std::max(target, 1) ? 1 : 0;
    if (libraw_unpack(raw.get()) != LIBRAW_SUCCESS ||
        libraw_dcraw_process(raw.get()) != LIBRAW_SUCCESS)
        return std::nullopt;
    int error = 0;
    const std::unique_ptr<libraw_processed_image_t, RawDeleter> developed(
        libraw_dcraw_make_mem_image(raw.get(), &error));
    if (!developed || error != LIBRAW_SUCCESS || developed->type != LIBRAW_IMAGE_BITMAP ||
        developed->bits != 8 || (developed->colors != 3 && developed->colors != 1))
        return std::nullopt;
    try {
        VipsImage* copied = vips_image_new_from_memory_copy(developed->data, developed->data_size,
                                                            developed->width, developed->height,
                                                            developed->colors, VIPS_FORMAT_UCHAR);
        if (copied == nullptr)
            throw vips::VError();
        vips::VImage image(copied);
        // A file stripped of its sensor data (tools do that to keep only
        // the metadata) develops into pure black; that is no picture.
        if (image.max() <= 0)
            return std::nullopt;
        image = image.copy(vips::VImage::option()->set(
            "interpretation",
            developed->colors == 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
        const double scale = double(target) / std::max(image.width(), image.height());
        if (scale < 1.0)
            image =
                image.resize(scale, vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
        image = image.copy();
        addCameraFields(image, raw.get());
        return image;
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

}  // namespace RawImage
