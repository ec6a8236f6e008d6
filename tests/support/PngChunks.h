// PNG written byte by byte: its signature and chunks with their length and
// CRC, so that a test can make a PNG that claims whatever it needs to (a
// size its pixels do not fill, a colour chunk) without an outside program.
#pragma once

#include <QByteArray>

namespace PngChunks {

inline const QByteArray signature("\x89PNG\r\n\x1a\n", 8);

// The CRC-32 that PNG keeps after each chunk.
inline quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A number as PNG stores it: four bytes, most significant first.
inline QByteArray be32(quint32 value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

// A chunk of `type` holding `data`.
inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
}

}  // namespace PngChunks
