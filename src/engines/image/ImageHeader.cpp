// Header readers for the common formats: only the fields that give the size
// are looked at, and no check beyond "is the header complete" is made, so
// that a claimed width of 0 or of millions of pixels comes through as it is.
#include "ImageHeader.h"

#include "SourceFile.h"

#include <QFile>

#include <cstdlib>

namespace ImageHeader {
namespace {

quint32 be16(const uchar* p) {
    return (quint32(p[0]) << 8) | p[1];
}
quint32 be32(const uchar* p) {
    return (be16(p) << 16) | be16(p + 2);
}
quint32 le16(const uchar* p) {
    return (quint32(p[1]) << 8) | p[0];
}
quint32 le24(const uchar* p) {
    return (quint32(p[2]) << 16) | le16(p);
}
quint32 le32(const uchar* p) {
    return (quint32(p[3]) << 24) | le24(p);
}

std::optional<Size> png(const QByteArray& head) {
    const auto* p = reinterpret_cast<const uchar*>(head.constData());
    if (head.size() < 24 || head.mid(12, 4) != "IHDR")
        return std::nullopt;
    return Size{be32(p + 16), be32(p + 20)};
}

std::optional<Size> gif(const QByteArray& head) {
    const auto* p = reinterpret_cast<const uchar*>(head.constData());
    if (head.size() < 10)
        return std::nullopt;
    return Size{le16(p + 6), le16(p + 8)};
}

std::optional<Size> bmp(const QByteArray& head) {
    const auto* p = reinterpret_cast<const uchar*>(head.constData());
    if (head.size() < 26)
        return std::nullopt;
    if (le32(p + 14) == 12)  // the old OS/2 header with 16-bit sides
        return Size{le16(p + 18), le16(p + 20)};
    // A negative height marks rows stored top to bottom.
    const auto width = static_cast<qint32>(le32(p + 18));
    const auto height = static_cast<qint32>(le32(p + 22));
    return Size{width, std::abs(qint64(height))};
}

std::optional<Size> webp(const QByteArray& head) {
    const auto* p = reinterpret_cast<const uchar*>(head.constData());
    if (head.size() < 30)
        return std::nullopt;
    const QByteArray chunk = head.mid(12, 4);
    if (chunk == "VP8 ")
        return Size{le16(p + 26) & 0x3fff, le16(p + 28) & 0x3fff};
    if (chunk == "VP8L" && p[20] == 0x2f) {
        const quint32 bits = le32(p + 21);
        return Size{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
    }
    if (chunk == "VP8X")
        return Size{qint64(le24(p + 24)) + 1, qint64(le24(p + 27)) + 1};
    return std::nullopt;
}

}  // namespace

bool decodable(const QString& path) {
    SourceDevice file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray head = file.read(12);
    // JPEG 2000, as a JP2 file or as a bare codestream.
    if (head == QByteArray("\0\0\0\x0cjP  \r\n\x87\n", 12) || head.startsWith("\xff\x4f\xff\x51"))
        return false;
    if (!head.startsWith("\xff\xd8"))
        return true;
    const std::optional<JpegHeader> jpeg = jpegHeader(path);
    if (!jpeg)
        return true;
    // libjpeg-turbo 2.1 decodes 8-bit baseline, progressive and
    // arithmetic-coded frames; lossless (SOF3, 7, 11, 15) and hierarchical
    // (SOF5 to 7, 13 to 15) frames and 12-bit samples it does not.
    const uchar marker = jpeg->frame;
    const bool lossless = (marker & 0x03) == 0x03;
    const bool hierarchical = (marker >= 0xc5 && marker <= 0xc7) || marker >= 0xcd;
    return !lossless && !hierarchical && jpeg->precision == 8;
}

std::optional<Size> storedSize(const QString& path) {
    SourceDevice file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(64);
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return png(head);
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return gif(head);
    if (head.startsWith("BM"))
        return bmp(head);
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return webp(head);
    if (head.startsWith("\xff\xd8")) {
        if (const std::optional<JpegHeader> jpeg = jpegHeader(path))
            return jpeg->size;
    }
    return std::nullopt;
}

std::optional<JpegHeader> jpegHeader(const QString& path) {
    SourceDevice file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(2) != "\xff\xd8")
        return std::nullopt;
    std::optional<JpegHeader> header;
    bool adobe = false;  // the APP14 segment may come before or after the frame header
    // Any end of the walk after a frame header keeps what was found.
    const auto found = [&header, &adobe] {
        if (header)
            header->adobe = adobe;
        return header;
    };
    for (;;) {
        char byte = 0;
        if (!file.getChar(&byte))
            return found();
        if (uchar(byte) != 0xff)
            continue;  // stray bytes between segments
        do {
            if (!file.getChar(&byte))
                return found();
        } while (uchar(byte) == 0xff);
        const uchar marker = uchar(byte);
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue;  // markers without a segment
        if (marker == 0xd9 || marker == 0xda)
            return found();  // end of image, or the first scan
        const QByteArray lengthBytes = file.read(2);
        if (lengthBytes.size() < 2)
            return found();
        const quint32 length = be16(reinterpret_cast<const uchar*>(lengthBytes.constData()));
        if (length < 2)
            return found();
        const qint64 next = file.pos() + length - 2;
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame && !header) {
            const QByteArray sof = file.read(6);
            if (sof.size() < 6)
                return found();
            const auto* p = reinterpret_cast<const uchar*>(sof.constData());
            header = JpegHeader{marker, p[0], Size{be16(p + 3), be16(p + 1)}, p[5], false};
        } else if (marker == 0xee && length >= 14) {
            adobe = file.read(5) == "Adobe";
        }
        if (!file.seek(next))
            return found();
    }
}

}  // namespace ImageHeader
