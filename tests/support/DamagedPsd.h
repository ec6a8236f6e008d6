// A Photoshop file for tests, made byte by byte.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// A 12x8 RGB Photoshop file whose flattened picture is one colour and whose
// single layer holds channel data that no reader can decompress (a damaged
// layer, as readers meet in real files behind an intact flattened picture).
inline bool makeDamagedLayerPsd(const QString& path, const QList<int>& colour) {
    const int width = 12;
    const int height = 8;
    const auto be16 = [](QByteArray& data, int value) {
        data.append(char(value >> 8)).append(char(value));
    };
    const auto be32 = [](QByteArray& data, quint32 value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            data.append(char(value >> shift));
    };
    const QByteArray garbage = QByteArray::fromHex("0102030405060708");
    QByteArray layers;
    be16(layers, 1);
    for (quint32 edge : {0u, 0u, quint32(height), quint32(width)})
        be32(layers, edge);
    be16(layers, 3);
    for (int channel = 0; channel < 3; ++channel) {
        be16(layers, channel);
        be32(layers, quint32(2 + garbage.size()));
    }
    layers.append("8BIMnorm").append("\xff\0\0\0", 4);
    be32(layers, 12);  // no mask, no blending ranges, the name "L"
    be32(layers, 0);
    be32(layers, 0);
    layers.append("\1L\0\0", 4);
    for (int channel = 0; channel < 3; ++channel) {
        be16(layers, 2);  // ZIP
        layers.append(garbage);
    }
    QByteArray psd("8BPS");
    be16(psd, 1);
    psd.append(6, '\0');
    be16(psd, 3);
    be32(psd, height);
    be32(psd, width);
    be16(psd, 8);
    be16(psd, 3);  // RGB
    be32(psd, 0);  // no colour mode data
    be32(psd, 0);  // no image resources
    be32(psd, quint32(4 + layers.size() + 4));
    be32(psd, quint32(layers.size()));
    psd.append(layers);
    be32(psd, 0);  // no global layer mask
    be16(psd, 0);  // the flattened picture, uncompressed planes
    for (int sample : colour)
        psd.append(width * height, char(sample));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(psd) == psd.size();
}
