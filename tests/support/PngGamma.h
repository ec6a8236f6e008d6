// A PNG whose only colour information is a gAMA chunk, made from any PNG by
// writing the chunk in, so that no outside program has to know how.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <array>
#include <cmath>

namespace PngGamma {

inline quint32 crc32(const QByteArray& bytes) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes)
        crc = table[(crc ^ quint8(byte)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

inline void appendBe32(QByteArray& data, quint32 value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        data.append(char(value >> shift));
}

inline quint32 be32At(const QByteArray& data, qsizetype at) {
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | quint8(data[at + i]);
    return value;
}

// Copies the PNG `from` to `to` with a gAMA chunk of `gamma` right after its
// header. Fails (false) on anything that is not a PNG, and on a PNG that
// already says how its colours are meant (sRGB, iCCP, cHRM or gAMA), since
// a reader would then not go by the gamma alone.
inline bool withGammaOnly(const QString& from, const QString& to, double gamma) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray png = in.readAll();
    const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!png.startsWith(signature))
        return false;
    qsizetype afterHeader = -1;
    for (qsizetype at = signature.size(); at + 12 <= png.size();) {
        const quint32 length = be32At(png, at);
        const QByteArray type = png.mid(at + 4, 4);
        if (type == "sRGB" || type == "iCCP" || type == "cHRM" || type == "gAMA")
            return false;
        at += 12 + qsizetype(length);
        if (type == "IHDR")
            afterHeader = at;
        if (type == "IEND")
            break;
    }
    if (afterHeader < 0)
        return false;
    QByteArray chunk("gAMA");
    appendBe32(chunk, quint32(std::lround(gamma * 100000)));
    QByteArray gama;
    appendBe32(gama, 4);
    gama.append(chunk);
    appendBe32(gama, crc32(chunk));
    QFile out(to);
    return out.open(QIODevice::WriteOnly) &&
           out.write(png.left(afterHeader) + gama + png.mid(afterHeader)) ==
               png.size() + gama.size();
}

}  // namespace PngGamma
