// Image pages: a JPEG's own markers decide whether its bytes can go into the
// PDF unchanged; libvips reads the stored orientation, resolution and colour
// profile of every image, and decodes the ones that cannot be embedded.
#include "ImagePage.h"

#include "ImageColour.h"
#include "ImageConverter.h"
#include "ImageHeader.h"
#include "PDFFile.h"
#include "PictureSource.h"
#include "RawImage.h"
#include "SourceFile.h"

#include <QByteArray>
#include <QFile>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QUtil.hh>
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace PDFTools::detail {

namespace {

using vips::VImage;

constexpr double a4LongSide = 842;        // points
constexpr double largestScanSide = 1200;  // points, a little over A3
constexpr int jpegQuality = 85;

// Whether the JPEG's bytes can go into the PDF as they are: a baseline or
// progressive Huffman frame with 8-bit samples, in grey or RGB. CMYK ones
// are converted like any other CMYK picture.
bool embeddable(const ImageHeader::JpegHeader& jpeg) {
    return jpeg.frame <= 0xc2 && jpeg.precision == 8 && jpeg.size.width > 0 &&
           jpeg.size.height > 0 && (jpeg.components == 1 || jpeg.components == 3);
}

int orientationOf(const VImage& image) {
    if (!image.get_typeof(VIPS_META_ORIENTATION))
        return 1;
    const int orientation = image.get_int(VIPS_META_ORIENTATION);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// The image's ICC profile as an ICCBased colour space, when it has one made
// for its grey (1 component) or RGB (3) pixels; otherwise the matching
// device colour space. A Display P3 or Adobe RGB picture thus keeps its
// look, where converting it to sRGB would clip its strongest colours.
QPDFObjectHandle colourSpace(QPDF& pdf, const VImage& image, int components, bool useProfile) {
    const bool grey = components == 1;
    const QPDFObjectHandle device = QPDFObjectHandle::newName(grey ? "/DeviceGray" : "/DeviceRGB");
    if (!useProfile || ImageColour::profileSpace(image) != (grey ? "GRAY" : "RGB "))
        return device;
    size_t size = 0;
    const void* data = image.get_blob(VIPS_META_ICC_NAME, &size);
    if (size < 128)  // shorter than a profile's header
        return device;
    QPDFObjectHandle profile = pdf.newStream(std::string(static_cast<const char*>(data), size));
    profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(components));
    profile.getDict().replaceKey("/Alternate", device);
    QPDFObjectHandle space = QPDFObjectHandle::newArray();
    space.appendItem(QPDFObjectHandle::newName("/ICCBased"));
    space.appendItem(profile);
    return space;
}

QPDFObjectHandle newImage(QPDF& pdf, int width, int height, QPDFObjectHandle space) {
    QPDFObjectHandle image = pdf.newStream();
    QPDFObjectHandle dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dict.replaceKey("/ColorSpace", space);
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    return image;
}

// Deflates 8-bit pixel rows, each prefixed with PNG filter 4 (Paeth), which
// is what FlateDecode with /Predictor 15 undoes.
std::shared_ptr<Buffer> deflatePaeth(const unsigned char* pixels, int width, int height,
                                     int bands) {
    Pl_Buffer sink("image");
    Pl_Flate flate("image", &sink, Pl_Flate::a_deflate);
    const size_t rowBytes = static_cast<size_t>(width) * bands;
    std::vector<unsigned char> row(rowBytes + 1);
    row[0] = 4;
    for (int y = 0; y < height; ++y) {
        const unsigned char* cur = pixels + y * rowBytes;
        const unsigned char* prev = y > 0 ? cur - rowBytes : nullptr;
        for (size_t x = 0; x < rowBytes; ++x) {
            const int a = x >= static_cast<size_t>(bands) ? cur[x - bands] : 0;
            const int b = prev ? prev[x] : 0;
            const int c = prev && x >= static_cast<size_t>(bands) ? prev[x - bands] : 0;
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
            row[x + 1] = static_cast<unsigned char>(cur[x] - predicted);
        }
        flate.write(row.data(), row.size());
    }
    flate.finish();
    return sink.getBufferSharedPointer();
}

// An image decoded to 8-bit grey or RGB on white.
struct Decoded {
    VImage image;
    bool profileFits = false;  // the source's colour profile still describes the pixels
};

// CMYK pixels become sRGB here, through the file's own profile as in the
// image mode, rather than going into the PDF as CMYK: viewers that ignore an
// embedded profile (or get none) would show device CMYK, far off on
// saturated colours, and a print profile often outweighs the picture.
Decoded decode(const std::string& file) {
    VImage image = ImageConverter::openPicture(QByteArray::fromStdString(file),
                                               VImage::option()
                                                   ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                   ->set("fail_on", VIPS_FAIL_ON_ERROR));
    VipsInterpretation source = image.interpretation();
    const int colourBands = image.bands() - (image.has_alpha() ? 1 : 0);
    bool converted = false;
    if (source == VIPS_INTERPRETATION_CMYK && colourBands == 4) {
        image = ImageColour::cmykToSrgb(image);
        source = VIPS_INTERPRETATION_sRGB;
        converted = true;
    }
    const VipsInterpretation target = source == VIPS_INTERPRETATION_B_W ||
                                              source == VIPS_INTERPRETATION_GREY16 ||
                                              colourBands == 1
                                          ? VIPS_INTERPRETATION_B_W
                                          : VIPS_INTERPRETATION_sRGB;
    // A profile still describes the pixels after a change of depth only. The
    // sRGB profile of converted pixels is left out: DeviceRGB says as much.
    const bool sameSpace =
        !converted &&
        (source == target ||
         (source == VIPS_INTERPRETATION_RGB16 && target == VIPS_INTERPRETATION_sRGB) ||
         (source == VIPS_INTERPRETATION_GREY16 && target == VIPS_INTERPRETATION_B_W));
    if (source != target || image.format() != VIPS_FORMAT_UCHAR)
        image = image.colourspace(target);
    if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.cast(VIPS_FORMAT_UCHAR);
    if (image.has_alpha()) {
        image = image.flatten(VImage::option()
                                  ->set("background", std::vector<double>(image.bands() - 1, 255))
                                  ->set("max_alpha", 255.0));
    }
    const int bands = image.bands();
    if (bands != 1 && bands != 3)
        throw ImageUnreadable{};
    return {image, sameSpace};
}

// Stored losslessly: Flate with the PNG Paeth predictor.
QPDFObjectHandle losslessImage(QPDF& pdf, const Decoded& decoded) {
    const VImage& image = decoded.image;
    const int bands = image.bands();
    size_t size = 0;
    void* raw = image.write_to_memory(&size);
    std::unique_ptr<void, decltype(&g_free)> pixels(raw, &g_free);
    if (size != static_cast<size_t>(image.width()) * image.height() * bands)
        throw ImageUnreadable{};
    std::shared_ptr<Buffer> data = deflatePaeth(static_cast<const unsigned char*>(pixels.get()),
                                                image.width(), image.height(), bands);
    pixels.reset();

    QPDFObjectHandle stream = newImage(pdf, image.width(), image.height(),
                                       colourSpace(pdf, image, bands, decoded.profileFits));
    QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
    parms.replaceKey("/Predictor", QPDFObjectHandle::newInteger(15));
    parms.replaceKey("/Colors", QPDFObjectHandle::newInteger(bands));
    parms.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(image.width()));
    stream.replaceStreamData(data, QPDFObjectHandle::newName("/FlateDecode"), parms);
    return stream;
}

// Stored as a JPEG at high quality: for sources that were lossy already, a
// lossless copy would be many times their size. The colour profile goes into
// the PDF's colour space, so the JPEG itself carries no metadata.
QPDFObjectHandle jpegImage(QPDF& pdf, const Decoded& decoded) {
    const VImage& image = decoded.image;
    VipsBlob* blob = image.jpegsave_buffer(VImage::option()
                                               ->set("Q", jpegQuality)
                                               ->set("optimize_coding", true)
                                               ->set("strip", true)
                                               ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON));
    size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    std::string bytes(static_cast<const char*>(data), size);
    vips_area_unref(VIPS_AREA(blob));
    QPDFObjectHandle stream = newImage(pdf, image.width(), image.height(),
                                       colourSpace(pdf, image, image.bands(), decoded.profileFits));
    stream.replaceStreamData(bytes, QPDFObjectHandle::newName("/DCTDecode"),
                             QPDFObjectHandle::newNull());
    return stream;
}

// Whether a WebP file holds lossy (VP8) rather than lossless (VP8L) data.
bool webpIsLossy(const QString& path) {
    SourceDevice file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WEBP")
        return false;
    for (int chunks = 0; chunks < 64; ++chunks) {
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8)
            return false;
        const QByteArray fourcc = chunk.left(4);
        const quint32 length = quint8(chunk[4]) | quint8(chunk[5]) << 8 | quint8(chunk[6]) << 16 |
                               quint32(quint8(chunk[7])) << 24;
        if (fourcc == "VP8 ")
            return true;
        if (fourcc == "VP8L")
            return false;
        if (fourcc == "ANMF") {
            // A frame: 16 bytes of placement, then its image chunks.
            if (!file.seek(file.pos() + 16))
                return false;
            continue;
        }
        if (!file.seek(file.pos() + length + (length & 1)))
            return false;
    }
    return false;
}

// Sources whose pixels were stored lossily: HEIF and AVIF, lossy WebP, and
// JPEGs that cannot go into the PDF as they are.
bool lossySource(const QString& path, const VImage& header) {
    if (!header.get_typeof("vips-loader"))
        return false;
    // The loader's name without the way it read ("jpegload_source").
    std::string loader = header.get_string("vips-loader");
    for (const std::string way : {"_source", "_buffer"}) {
        if (loader.size() > way.size() &&
            loader.compare(loader.size() - way.size(), way.size(), way) == 0)
            loader.resize(loader.size() - way.size());
    }
    if (loader == "heifload" || loader == "jpegload")
        return true;
    return loader == "webpload" && webpIsLossy(path);
}

// Whether the whole JPEG decodes without a warning: one cut short or with
// damaged data would otherwise go into the PDF as it is, and show a broken
// page. Decoding at an eighth of the size still reads every coded block.
// The picture is read in this thread, in one region: read by libvips'
// worker threads (as avg() does), the loader's failure at the cut was at
// times lost when the other threads had already finished their strips.
bool jpegDecodesCleanly(const QString& path) {
    try {
        const VImage image = PictureSource::open(QFile::encodeName(path),
                                                 VImage::option()
                                                     ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                     ->set("shrink", 8)
                                                     ->set("fail_on", VIPS_FAIL_ON_WARNING));
        VipsRect whole{0, 0, image.width(), image.height()};
        image.region(&whole).prepare(&whole);
        return true;
    } catch (const vips::VError&) {
        vips_error_clear();
        return false;
    }
}

// The file's bytes, read when the writer asks for them (the file is opened
// only then, so that a merge of many pictures holds no descriptor of its own
// for each).
std::function<void(Pipeline*)> fileBytes(const QString& path) {
    return [path](Pipeline* out) {
        const SourceFile file(path);
        if (!file.isOpen())
            throw std::runtime_error("cannot read " + QFile::encodeName(path).toStdString());
        std::vector<char> chunk(256 * 1024);
        qint64 at = 0;
        while (at < file.size()) {
            const qint64 got = file.readAt(chunk.data(), qint64(chunk.size()), at);
            if (got <= 0)
                throw std::runtime_error("cannot read " + QFile::encodeName(path).toStdString());
            out->write(reinterpret_cast<unsigned char*>(chunk.data()), size_t(got));
            at += got;
        }
        out->finish();
    };
}

QPDFObjectHandle embeddedJpeg(QPDF& pdf, const QString& path, const ImageHeader::JpegHeader& jpeg,
                              const VImage& header) {
    QPDFObjectHandle stream = newImage(pdf, int(jpeg.size.width), int(jpeg.size.height),
                                       colourSpace(pdf, header, jpeg.components, true));
    stream.replaceStreamData(fileBytes(path), QPDFObjectHandle::newName("/DCTDecode"),
                             QPDFObjectHandle::newNull());
    return stream;
}

// Width and height in points of the upright page for an image of `width` x
// `height` stored pixels with the file's resolution in pixels per millimetre.
std::pair<double, double> storedSizeInPoints(int width, int height, double xres, double yres) {
    const double xdpi = xres * 25.4, ydpi = yres * 25.4;
    auto plausible = [](double dpi) { return dpi >= 100 && dpi <= 1200; };
    if (plausible(xdpi) && plausible(ydpi)) {
        const double w = width * 72 / xdpi, h = height * 72 / ydpi;
        if (std::max(w, h) <= largestScanSide)
            return {w, h};
    }
    const double dpi = std::max(72.0, std::max(width, height) * 72 / a4LongSide);
    return {width * 72 / dpi, height * 72 / dpi};
}

QByteArray number(double value) {
    return QByteArray::number(value, 'f', 4);
}

// The matrix that draws the image's unit square upright on a page of
// `w` x `h` points for each EXIF orientation.
QByteArray placement(int orientation, double w, double h) {
    double m[6];
    switch (orientation) {
        case 2:
            m[0] = -w, m[1] = 0, m[2] = 0, m[3] = h, m[4] = w, m[5] = 0;
            break;
        case 3:
            m[0] = -w, m[1] = 0, m[2] = 0, m[3] = -h, m[4] = w, m[5] = h;
            break;
        case 4:
            m[0] = w, m[1] = 0, m[2] = 0, m[3] = -h, m[4] = 0, m[5] = h;
            break;
        case 5:
            m[0] = 0, m[1] = -h, m[2] = -w, m[3] = 0, m[4] = w, m[5] = h;
            break;
        case 6:
            m[0] = 0, m[1] = -h, m[2] = w, m[3] = 0, m[4] = 0, m[5] = h;
            break;
        case 7:
            m[0] = 0, m[1] = h, m[2] = w, m[3] = 0, m[4] = 0, m[5] = 0;
            break;
        case 8:
            m[0] = 0, m[1] = h, m[2] = -w, m[3] = 0, m[4] = w, m[5] = 0;
            break;
        default:
            m[0] = w, m[1] = 0, m[2] = 0, m[3] = h, m[4] = 0, m[5] = 0;
            break;
    }
    QByteArray ops("q");
    for (double v : m)
        ops += ' ' + number(v);
    return ops + " cm /Im0 Do Q\n";
}

void appendPage(QPDF& pdf, QPDFObjectHandle image, const VImage& header, int width, int height) {
    const int orientation = orientationOf(header);
    auto [w, h] = storedSizeInPoints(width, height, header.xres(), header.yres());
    if (orientation >= 5)
        std::swap(w, h);
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);

    QPDFObjectHandle box = QPDFObjectHandle::newArray();
    for (double v : {0.0, 0.0, w, h})
        box.appendItem(QPDFObjectHandle::newReal(v, 3));
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);

    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", box);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", pdf.newStream(placement(orientation, w, h).toStdString()));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
}

// A camera raw file, developed as the image mode develops it (libvips alone
// would read the small preview stored first in the file): at full size,
// upright, in sRGB, and stored as a JPEG like the other photos.
void appendRawPage(QPDF& pdf, const QString& path, const CancelFlag* cancel) {
    const std::optional<RawImage::Size> size = RawImage::storedSize(path);
    if (!size)
        throw ImageUnreadable{};
    const std::optional<VImage> developed =
        RawImage::developed(path, int(std::max(size->width, size->height)), cancel);
    if (!developed)
        throw ImageUnreadable{};
    QPDFObjectHandle image = jpegImage(pdf, {*developed, false});
    appendPage(pdf, image, *developed, developed->width(), developed->height());
}

}  // namespace

void appendImagePage(QPDF& pdf, const QString& path, const CancelFlag* cancel) {
    try {
        if (RawImage::isRawName(path)) {
            appendRawPage(pdf, path, cancel);
            return;
        }
        // An ICO file's picture is its largest icon, as in the image mode.
        const std::string file = ImageConverter::largestIcon(QFile::encodeName(path)).toStdString();
        // Reads the header only; pixels are decoded further down if at all.
        const VImage header =
            ImageConverter::openPicture(QByteArray::fromStdString(file),
                                        VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        const std::optional<ImageHeader::JpegHeader> jpeg = ImageHeader::jpegHeader(path);
        if (jpeg && embeddable(*jpeg) && jpeg->size.width == header.width() &&
            jpeg->size.height == header.height() && jpegDecodesCleanly(path)) {
            appendPage(pdf, embeddedJpeg(pdf, path, *jpeg, header), header, header.width(),
                       header.height());
        } else {
            const Decoded decoded = decode(file);
            QPDFObjectHandle image =
                lossySource(path, header) ? jpegImage(pdf, decoded) : losslessImage(pdf, decoded);
            const int width = image.getDict().getKey("/Width").getIntValueAsInt();
            const int height = image.getDict().getKey("/Height").getIntValueAsInt();
            appendPage(pdf, image, header, width, height);
        }
    } catch (const vips::VError&) {
        vips_error_clear();
        throw ImageUnreadable{};
    } catch (const std::bad_alloc&) {
        throw ImageUnreadable{};
    }
}

}  // namespace PDFTools::detail
