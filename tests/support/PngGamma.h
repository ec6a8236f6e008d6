// A PNG whose only colour information is a gAMA chunk, made from any PNG by
// writing the chunk in, so that no outside program has to know how.
#pragma once

#include "PngChunks.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cmath>

namespace PngGamma {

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
    if (!png.startsWith(PngChunks::signature))
        return false;
    qsizetype afterHeader = -1;
    for (qsizetype at = PngChunks::signature.size(); at + 12 <= png.size();) {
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
    const QByteArray gama =
        PngChunks::pngChunk("gAMA", PngChunks::be32(quint32(std::lround(gamma * 100000))));
    QFile out(to);
    return out.open(QIODevice::WriteOnly) &&
           out.write(png.left(afterHeader) + gama + png.mid(afterHeader)) ==
               png.size() + gama.size();
}

}  // namespace PngGamma
