// Fuzz entries for the engines' opening of untrusted files: the image header
// check and conversion, the three PDF operations, the video converter's
// probe and first frames, and a video's thumbnail. Each input is written to a file, since the
// engines read paths, and every outcome is held to the engines' contracts: success publishes
// exactly one output, failure is one of the engine's own messages and leaves the destination folder
// as it was.
#include "FuzzEntries.h"
#include "FuzzSupport.h"

#include "ImageConverter.h"
#include "ImageHeader.h"
#include "Lang.h"
#include "OutputNaming.h"
#include "PDFTools.h"
#include "ThumbnailMaker.h"
#include "VideoConverter.h"

#include <QFile>
#include <QUrl>

#include <vips/vips8>

#include <atomic>
#include <limits>

using FuzzSupport::check;

namespace FuzzEntries {
namespace {

QUrl fileUrl(const QString& path) {
    return QUrl::fromLocalFile(path);
}

// No temporary item of the no-replace writer is left in the folder.
void checkNoTemporaries(const QString& folder) {
    for (const QString& name : FuzzSupport::entries(folder))
        check(!name.startsWith(u'.'), "a hidden temporary item is left in the destination");
}

// The size the image's header claims: libvips' reading, or the program's own
// reader when libvips refuses the header.
qint64 claimedPixels(const QString& path) {
    try {
        const vips::VImage header = vips::VImage::new_from_file(
            QFile::encodeName(path).constData(),
            vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        return qint64(header.width()) * header.height();
    } catch (const vips::VError&) {
        vips_error_clear();
    }
    const std::optional<ImageHeader::Size> size = ImageHeader::storedSize(path);
    qint64 pixels = 0;
    if (!size || __builtin_mul_overflow(size->width, size->height, &pixels))
        return size ? std::numeric_limits<qint64>::max() : 0;
    return pixels;
}

bool isImageFailure(const QString& message) {
    return message == L("Không đọc được ảnh") || message == L("Không đọc được kích thước ảnh") ||
           message.startsWith(
               L("Ảnh quá lớn (%d triệu điểm ảnh), vượt giới hạn %d triệu").section(u'(', 0, 0)) ||
           message == L("Không xử lý được ảnh") ||
           message == L("Máy không hỗ trợ ghi định dạng %@", QStringLiteral("HEIC")) ||
           message == L("Không ghi được file");
}

}  // namespace

// The whole input is the image; its length picks the output format and
// whether metadata is kept, so every seed is tried several ways as the
// fuzzer grows and shrinks it. Images claiming more than 4 million pixels
// only go through the header check: the conversion of such sizes is the
// hostile-size tests' business, not a fuzzer's.
void imageConvert(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::startUp();
    const QString source = FuzzSupport::writeInput(QStringLiteral("source.img"), data, size);
    ImageHeader::storedSize(source);
    try {
        ImageConverter::checkPixelLimit(fileUrl(source));
    } catch (const ConvertError& error) {
        check(isImageFailure(error.message()), "the pixel check fails with another message");
        return;
    }
    if (claimedPixels(source) > 4'000'000)
        return;

    const ImageFormat format =
        size % 11 == 0 ? ImageFormat::heic : (size % 2 == 0 ? ImageFormat::jpg : ImageFormat::png);
    const QString folder = FuzzSupport::emptyFolder(QStringLiteral("image-out"));
    const QUrl to = uniqueURL(fileUrl(folder), QStringLiteral("photo"), rawValue(format).toLower());
    try {
        const QUrl written = ImageConverter::convert(
            fileUrl(source), to,
            {.format = format, .quality = 0.5, .maxPixel = 64, .stripMetadata = size % 3 == 0});
        check(FuzzSupport::entries(folder) == QStringList{written.fileName()},
              "a conversion leaves more or less than its output");
    } catch (const ConvertError& error) {
        check(isImageFailure(error.message()), "a conversion fails with another message");
        check(FuzzSupport::entries(folder).isEmpty(), "a failed conversion leaves a file");
    }
}

// Merge (the file alone, then with itself), split and compress.
void pdfTools(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::startUp();
    const QString source = FuzzSupport::writeInput(QStringLiteral("source.pdf"), data, size);
    const QUrl src = fileUrl(source);
    const auto openFailure = [](const QString& m) {
        return m == L("Không mở được PDF") || m == L("PDF có mật khẩu, hãy mở khoá trước");
    };
    const QString name = QStringLiteral("source.pdf");

    const QString merged = FuzzSupport::emptyFolder(QStringLiteral("pdf-merge"));
    for (const QList<QUrl>& inputs : {QList<QUrl>{src}, QList<QUrl>{src, src}}) {
        const QUrl to = uniqueURL(fileUrl(merged), QStringLiteral("merged"), QStringLiteral("pdf"));
        const QStringList before = FuzzSupport::entries(merged);
        try {
            PDFTools::merge(inputs, to);
            check(FuzzSupport::entries(merged).size() == before.size() + 1,
                  "a merge leaves more or less than its output");
        } catch (const ConvertError& error) {
            const QString& m = error.message();
            check(m == L("Không mở được %@", name) ||
                      m == L("%@ có mật khẩu, hãy mở khoá trước", name) ||
                      m == L("Không ghi được PDF"),
                  "a merge fails with another message");
            check(FuzzSupport::entries(merged) == before, "a failed merge leaves a file");
        }
    }

    const QString split = FuzzSupport::emptyFolder(QStringLiteral("pdf-split"));
    try {
        PDFTools::split(src, fileUrl(split));
        check(FuzzSupport::entries(split).size() == 1, "a split makes more than its folder");
    } catch (const ConvertError& error) {
        const QString& m = error.message();
        const bool someFailed = m.startsWith(
            L("Không tách được %d trang. Các trang còn lại nằm trong thư mục %@.", 0, QString())
                .section(u'0', 0, 0));
        check(openFailure(m) || someFailed || m == L("Không ghi được file"),
              "a split fails with another message");
        // Pages that could be written stay, in the published folder.
        check(FuzzSupport::entries(split).size() == (someFailed ? 1 : 0),
              "a failed split leaves something other than its folder");
    }
    checkNoTemporaries(split);

    const QString compressed = FuzzSupport::emptyFolder(QStringLiteral("pdf-compress"));
    const QUrl to = uniqueURL(fileUrl(compressed), QStringLiteral("small"), QStringLiteral("pdf"));
    try {
        const std::optional<PDFTools::Compressed> result = PDFTools::compress(src, to);
        check(FuzzSupport::entries(compressed).size() == (result ? 1 : 0),
              "a compress leaves more or less than its output");
        if (result)
            check(result->size < qint64(size), "a compressed file is not smaller");
    } catch (const ConvertError& error) {
        check(openFailure(error.message()) || error.message() == L("Không ghi được PDF"),
              "a compress fails with another message");
        check(FuzzSupport::entries(compressed).isEmpty(), "a failed compress leaves a file");
    }
}

// The probe and the first frames: the export at the smallest preset is
// cancelled at the second progress report (0.3 s in), so a seed that decodes
// well does not spend the fuzzer's time on a whole movie.
void videoProbe(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::startUp();
    const QString source = FuzzSupport::writeInput(QStringLiteral("source.mp4"), data, size);
    const QString folder = FuzzSupport::emptyFolder(QStringLiteral("video-out"));
    const QUrl to = uniqueURL(fileUrl(folder), QStringLiteral("clip"), QStringLiteral("mp4"));
    CancelFlag cancel{false};
    std::atomic<int> reports{0};
    std::atomic<bool> finalSeen{false};
    const auto progress = [&](double fraction) {
        check(fraction >= 0 && fraction <= 1, "a progress report outside 0..1");
        check(!finalSeen.load(), "a progress report after the final one");
        if (fraction == 1.0)
            finalSeen = true;
        if (++reports >= 2)
            cancel = true;
    };
    try {
        const QUrl written =
            VideoConverter::convert(fileUrl(source), to, VideoQuality::p540, progress, &cancel);
        check(finalSeen.load(), "a finished export did not report 1.0");
        check(FuzzSupport::entries(folder) == QStringList{written.fileName()},
              "an export leaves more or less than its output");
    } catch (const ConvertError& error) {
        check(!error.message().isEmpty(), "an export fails without a message");
        check(!finalSeen.load(), "a failed export reported 1.0");
        check(FuzzSupport::entries(folder).isEmpty(), "a failed export leaves a file");
    }
}

// A video's thumbnail: a PNG that fits the square, or the video engine's
// failure.
void videoThumbnail(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::startUp();
    const QString source = FuzzSupport::writeInput(QStringLiteral("source.mp4"), data, size);
    constexpr int pixels = 64;
    try {
        const QByteArray png = ThumbnailMaker::makePng(fileUrl(source), FileKind::video, pixels);
        // The PNG signature, then IHDR with the width and height.
        check(png.size() > 24 && png.startsWith("\x89PNG\r\n\x1a\n") && png.mid(12, 4) == "IHDR",
              "a thumbnail is no PNG");
        const auto side = [&png](int at) {
            return (uint(uchar(png[at])) << 24) | (uint(uchar(png[at + 1])) << 16) |
                   (uint(uchar(png[at + 2])) << 8) | uint(uchar(png[at + 3]));
        };
        check(side(16) >= 1 && side(16) <= pixels && side(20) >= 1 && side(20) <= pixels,
              "a thumbnail does not fit its square");
    } catch (const ConvertError& error) {
        check(error.message() == L(QStringLiteral("Không xử lý được video này")),
              "a thumbnail fails with another message");
    }
}

}  // namespace FuzzEntries
