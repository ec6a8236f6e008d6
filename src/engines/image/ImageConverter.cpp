// The image converter on libvips.
//
// One conversion: the header is read (no pixels), the size checked, then
// libvips' thumbnail operation opens the file again and returns a lazy,
// already scaled and upright image. For JPEG that scaling starts inside the
// decoder (shrink-on-load decodes at 1/2, 1/4 or 1/8 size) and finishes with
// a Lanczos-3 reduction; the image is never enlarged. Pixels are decoded only
// while the encoder pulls them into the pending output, so a source that
// turns out to be damaged fails during the save, and the save's failure is
// told apart from a failed write by the target (see VipsOutput.h).
//
// Encoder settings: quality fraction q maps to the encoders' 1..100 scale as
// round(q * 100), with q clamped to 0..1 first; JPEG with optimised Huffman
// tables (about 5 % smaller for little time); PNG with all row filters tried
// (without them libvips writes PNGs 1.6 times larger than their sources);
// HEIC through HeifWriter. Under a size limit the file is made in memory
// until one fits (SizeFit) and only that one is written.
#include "ImageConverter.h"

#include "HeifWriter.h"
#include "ImageColour.h"
#include "ImageHeader.h"
#include "ImageMetadata.h"
#include "Lang.h"
#include "OutputNaming.h"
#include "PictureSource.h"
#include "RawImage.h"
#include "SafeOutput.h"
#include "SizeFit.h"
#include "SourceFile.h"
#include "TiffCameraData.h"
#include "VipsOutput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <libheif/heif.h>
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

using vips::VError;
using vips::VImage;
using vips::VOption;

namespace ImageConverter {
namespace {

[[noreturn]] void fail(const QString& message) {
    throw ConvertError(message);
}

QByteArray nativePath(const QUrl& url) {
    return QFile::encodeName(url.toLocalFile());
}

// Photoshop files larger than this are not read.
constexpr qint64 largestPhotoshopFile = 1024LL * 1024 * 1024;

struct StoredSize {
    bool opened = false;
    qint64 width = 0;
    qint64 height = 0;
    VipsInterpretation interpretation = VIPS_INTERPRETATION_ERROR;
    VipsBandFormat format = VIPS_FORMAT_NOTSET;
};

// Whether the file is a Photoshop document, by its signature.
bool isPhotoshop(const QByteArray& path) {
    SourceDevice file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("8BPS");
}

// A Photoshop file holds its layers and, after them, the flattened picture
// that Photoshop saves for other programs. ImageMagick decodes every layer
// unless it is asked for the first picture alone, and then fails on layer
// data it cannot decode (some masks, for one) although the flattened picture
// is intact. libvips asks for a single picture only from the second page on,
// so the request is made in ImageMagick's own way, a scene number after the
// file name, to the ImageMagick loader directly (through the generic open,
// libvips would take the brackets for its own options). Sources are read
// only through SourceFile, so ImageMagick is given a private copy of the
// file in the temporary folder, whose absolute path it never reads a
// "format:" prefix into. ImageMagick decodes the whole picture as it opens
// it, so the copy is not needed afterwards.
VImage opened(const QByteArray& path, bool photoshop, VOption* options = nullptr) {
    if (!photoshop)
        return PictureSource::open(path, options);
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/tovira-XXXXXX.psd"));
    const QByteArray bytes = SourceFile(QFile::decodeName(path)).readAll(largestPhotoshopFile);
    if (bytes.isEmpty() || !copy.open() || copy.write(bytes) != bytes.size() || !copy.flush()) {
        delete options;
        vips_error("ImageConverter", "unable to copy %s", path.constData());
        throw VError();
    }
    VImage image =
        VImage::magickload((QFile::encodeName(copy.fileName()) + "[0]").constData(), options);
    image.width();
    return image;
}

// The size in the file's header, read by libvips without decoding (a
// sequential open reads the header only), or by our own header reader when
// libvips refuses the header.
StoredSize storedSize(const QByteArray& path, bool photoshop) {
    if (RawImage::isRawName(QFile::decodeName(path))) {
        if (const auto size = RawImage::storedSize(QFile::decodeName(path)))
            return {true, size->width, size->height, VIPS_INTERPRETATION_sRGB, VIPS_FORMAT_UCHAR};
        return {};
    }
    try {
        const VImage header =
            opened(path, photoshop, VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        return {true, header.width(), header.height(), header.interpretation(), header.format()};
    } catch (const VError&) {
        vips_error_clear();
    }
    if (const auto size = ImageHeader::storedSize(QFile::decodeName(path)))
        return {true, size->width, size->height};
    return {};
}

// The whole image decoded, turned upright and reduced to `target`, for the
// sources that libvips' thumbnail operation would change on the way: it
// converts CMYK with its built-in profile instead of the file's own, and it
// delivers 8 bits per sample, while a 16-bit PNG is to stay 16-bit. A
// Photoshop file comes this way too, as the thumbnail operation cannot open
// it as above.
VImage decodedWhole(const QByteArray& path, bool photoshop, int target, bool cmyk) {
    VImage image = opened(path, photoshop, VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
    if (cmyk)
        image = ImageColour::cmykToSrgb(image);
    image = image.autorot();
    const double scale = double(target) / std::max(image.width(), image.height());
    if (scale < 1.0)
        image = image.resize(scale, VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
    return image;
}

}  // namespace

VImage openPicture(const QByteArray& path, VOption* options) {
    return opened(path, isPhotoshop(path), options);
}

// An ICO file holds one icon at several sizes; the largest is the picture.
// libvips reads the first unless told which: the file name with a page
// option in brackets names it. Other files are read as they are.
QByteArray largestIcon(const QByteArray& path) {
    SourceDevice file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly) || file.read(4) != QByteArray("\0\0\1\0", 4))
        return path;
    try {
        const auto open = [&](int page) {
            return PictureSource::open(
                path, VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("page", page));
        };
        const VImage first = open(0);
        const int pages =
            first.get_typeof(VIPS_META_N_PAGES) ? first.get_int(VIPS_META_N_PAGES) : 1;
        int best = 0;
        qint64 bestArea = qint64(first.width()) * first.height();
        for (int page = 1; page < pages; ++page) {
            const VImage icon = open(page);
            if (qint64(icon.width()) * icon.height() > bestArea) {
                best = page;
                bestArea = qint64(icon.width()) * icon.height();
            }
        }
        return best == 0 ? path : path + "[page=" + QByteArray::number(best) + "]";
    } catch (const VError&) {
        vips_error_clear();
        return path;
    }
}

namespace {

qint64 pixelCount(qint64 width, qint64 height) {
    qint64 count = 0;
    if (__builtin_mul_overflow(width, height, &count))
        return std::numeric_limits<qint64>::max();
    return count;
}

int encoderQuality(double quality) {
    const double fraction = std::isnan(quality) ? 0.0 : std::clamp(quality, 0.0, 1.0);
    return std::clamp(static_cast<int>(std::lround(fraction * 100.0)), 1, 100);
}

// The sides of the scaled image's bounding box: the long edge of the source,
// or the limit when it is smaller; at least 1.
int targetLongEdge(qint64 width, qint64 height, std::optional<qint64> maxPixel) {
    qint64 target = std::max(width, height);
    if (maxPixel)
        target = std::min(target, *maxPixel);
    return static_cast<int>(std::max<qint64>(target, 1));
}

// The image blended onto opaque white: semi-transparent pixels are mixed
// with white, fully transparent ones become white. Expects 8-bit samples.
VImage flattenOnWhite(const VImage& image) {
    const std::vector<double> white(image.bands() - 1, 255.0);
    return image.flatten(VImage::option()->set("background", white));
}

// Pixels ready for an encoder without transparency: 8 bits per sample,
// transparent areas blended onto white.
VImage opaqueImage(VImage image) {
    if (image.format() != VIPS_FORMAT_UCHAR) {
        const bool grey = image.bands() <= 2;
        image = image.colourspace(grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    }
    if (image.has_alpha())
        image = flattenOnWhite(image);
    return image;
}

// Encodes with libvips into the pending output. Returns normally on success.
void saveWithVips(const VImage& image, ImageFormat format, int quality, PendingOutput& output,
                  const CancelFlag* cancel) {
    PendingTarget sink(output, cancel);
    CancelHook hook(image, cancel);
    try {
        if (format == ImageFormat::png) {
            image.pngsave_target(sink.target(),
                                 VImage::option()->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL));
        } else {
            image.jpegsave_target(sink.target(), jpegOptions(quality));
        }
    } catch (const VError&) {
        vips_error_clear();
        throwIfCancelled(cancel);
        fail(sink.writeFailed() ? L("Không ghi được file") : L("Không xử lý được ảnh"));
    }
}

void saveHeic(const VImage& image, int quality, PendingOutput& output, const CancelFlag* cancel) {
    HeifWriter::throwOnFailure(HeifWriter::write(image, quality, output, cancel), cancel);
}

// The file that fits under `maxBytes` (SizeFit), written whole into the
// pending output; a picture made smaller than asked is told on the row.
void saveFitted(const VImage& image, ImageFormat format, int quality, qint64 maxBytes,
                PendingOutput& output, const CancelFlag* cancel, ConvertWarnings* warnings) {
    const SizeFit::Fitted fitted = SizeFit::fit(image, format, quality, maxBytes, cancel);
    throwIfCancelled(cancel);
    output.writeAll(fitted.file);
    if (fitted.shrunk)
        warn(warnings, L("Ảnh được thu nhỏ còn %d×%d để vừa giới hạn dung lượng %@", fitted.width,
                         fitted.height, formatBytes(maxBytes)));
}

}  // namespace

// Runs before any worker thread touches libvips. The operation cache is
// switched off: a batch opens each file once, and cached operations would
// only keep decoded images and open files alive between conversions.
// libvips' warnings (a damaged file, for example) would go to standard error
// from the worker threads; the converter reports failures itself.
bool initialize() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        if (VIPS_INIT("tovira") != 0) {
            vips_error_clear();
            return;
        }
        vips_cache_set_max(0);
        vips_cache_set_max_files(0);
        vips_cache_set_max_mem(0);
        g_log_set_handler(
            "VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        heif_init(nullptr);
        started = true;
    });
    return started;
}

QUrl convert(const QUrl& source, const QUrl& to, const ImageOptions& options,
             const CancelFlag* cancel, ConvertWarnings* warnings) {
    // Without the library nothing can be read; that is no fault of the file,
    // but the user's row still needs a reason.
    if (!initialize())
        fail(L("Không xử lý được ảnh"));
    throwIfCancelled(cancel);
    const QByteArray path = largestIcon(nativePath(source));

    // A JPEG variant that the decoder here cannot read (12-bit, lossless)
    // would otherwise get as far as decoding and fail as a damaged file.
    const bool photoshop = isPhotoshop(path);
    const StoredSize size = storedSize(path, photoshop);
    if (!size.opened || !ImageHeader::decodable(QFile::decodeName(path)))
        fail(L("Không đọc được ảnh"));
    if (size.width < 1 || size.height < 1)
        fail(L("Không đọc được kích thước ảnh"));
    checkPixelLimit(size.width, size.height);

    const int target = targetLongEdge(size.width, size.height, options.maxPixel);
    VImage image;
    try {
        const bool cmyk = size.interpretation == VIPS_INTERPRETATION_CMYK;
        const bool deep = options.format == ImageFormat::png && size.format == VIPS_FORMAT_USHORT;
        if (RawImage::isRawName(QFile::decodeName(path))) {
            auto developed = RawImage::developed(QFile::decodeName(path), target, cancel);
            throwIfCancelled(cancel);
            if (!developed)
                fail(L("Không xử lý được ảnh"));
            image = *developed;
        } else if (cmyk || deep || photoshop) {
            image = decodedWhole(path, photoshop, target, cmyk);
        } else {
            image = PictureSource::thumbnail(path, target,
                                             VImage::option()
                                                 ->set("height", target)
                                                 ->set("size", VIPS_SIZE_DOWN)
                                                 ->set("fail_on", VIPS_FAIL_ON_ERROR),
                                             "fail_on=error");
        }
        if (options.format != ImageFormat::png)
            image = opaqueImage(image);
        image = ImageColour::forOutput(image, options.format);
        if (!options.stripMetadata && !RawImage::isRawName(QFile::decodeName(path))) {
            image = image.copy();
            TiffCameraData::add(image, QFile::decodeName(path));
        }
        image = ImageMetadata::prepared(image, options.stripMetadata);
    } catch (const VError&) {
        vips_error_clear();
        fail(L("Không xử lý được ảnh"));
    }

    if (options.format == ImageFormat::heic && !HeifWriter::available())
        fail(L("Máy không hỗ trợ ghi định dạng %@", rawValue(options.format)));

    throwIfCancelled(cancel);
    PendingOutput output = PendingOutput::forDestination(to);
    const int q = encoderQuality(options.quality);
    if (options.maxBytes > 0)
        saveFitted(image, options.format, q, options.maxBytes, output, cancel, warnings);
    else if (options.format == ImageFormat::heic)
        saveHeic(image, q, output, cancel);
    else
        saveWithVips(image, options.format, q, output, cancel);
    throwIfCancelled(cancel);
    return output.publish();
}

void checkPixelLimit(qint64 width, qint64 height) {
    const qint64 count = pixelCount(width, height);
    if (count <= maxSourcePixels)
        return;
    fail(L("Ảnh quá lớn (%d triệu điểm ảnh), vượt giới hạn %d triệu", count / 1'000'000,
           maxSourcePixels / 1'000'000));
}

void checkPixelLimit(const QUrl& image) {
    if (!initialize())
        return;
    const QByteArray path = nativePath(image);
    const StoredSize size = storedSize(path, isPhotoshop(path));
    if (size.opened)
        checkPixelLimit(size.width, size.height);
}

}  // namespace ImageConverter
