// The image converter: sizes, orientation, transparency, metadata, colour
// profiles, the pixel limit and every failure message, with nothing left
// behind on failure. Fixtures are made here with the vips and exiftool
// command-line tools (or written byte by byte), and outputs are checked with
// vipsheader, vips getpoint and exiftool, independently of the converter.
#include "ImageConverter.h"
#include "ImageHeader.h"

#include "support/CameraRaw.h"
#include "support/DamagedPsd.h"
#include "support/FileSizeLimit.h"
#include "support/OpenFiles.h"
#include "support/PngChunks.h"
#include "support/Programs.h"
#include "support/TestFiles.h"

#include "Lang.h"
#include "OutputNaming.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <cmath>
#include <csignal>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace {

using namespace Programs;
using namespace TestFiles;

using Pixel = QList<int>;

// The message of the ConvertError that `action` throws; empty when it
// throws none.
QString failureOf(const std::function<void()>& action) {
    // Exceptions of other types pass through and fail the test run. A ConvertError with an empty
    // message could not be told from success here, so rows that expect no failure compare against
    // an empty QString.
    try {
        action();
    } catch (const ConvertError& error) {
        return error.message();
    }
    return {};
}

// A binary PPM (three samples per pixel) or PGM (one) drawn by `paint`.
bool writePnm(const QString& path, int width, int height, int channels,
              const std::function<Pixel(int, int)>& paint) {
    // The sample maximum of 255 in the header is what makes each sample one byte; 400x300 in
    // colour gives "P6\n400 300\n255\n". Any channel count other than 3 is written as grey, so the
    // only other value that makes sense is 1.
    QByteArray data = (channels == 3 ? "P6\n" : "P5\n") + QByteArray::number(width) + ' ' +
                      QByteArray::number(height) + "\n255\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // PNM has no padding between rows or pixels. paint must therefore return exactly as
            // many samples as the header promises, or the later pixels shift: a 64x48 colour image
            // needs 64 * 48 * 3 = 9216 bytes after the header.
            for (int sample : paint(x, y))
                data.append(char(sample));
        }
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A solid-coloured photo of the given size.
bool makePhoto(const QString& path, int width, int height) {
    // The canvas starts as zeros, and linear computes 1 * 0 + offset for each band, which gives
    // the flat colour (90, 140, 200). vips picks the encoder from the suffix of path, so the same
    // helper makes the JPEG, TIFF and JPEG 2000 fixtures. The chain stops at the first failing
    // step and the helper then returns false.
    const QString black = path + QStringLiteral(".v");
    return run("vips",
               {"black", black, QString::number(width), QString::number(height), "--bands", "3"}) &&
           run("vips", {"linear", black, path, "1 1 1", "90 140 200", "--uchar"}) &&
           QFile::remove(black);
}

// A noisy grey photo, so that encoders have real work and quality matters.
bool makeNoisyPhoto(const QString& path, int width, int height) {
    // The noise is made in floating point around 128, so the cast clips rare values outside 0 to
    // 255. Joining the same band three times gives equal red, green and blue. Noise compresses
    // badly, which keeps the encoded files large enough for the truncation, file size limit and
    // quality tests.
    const QString noise = path + QStringLiteral(".v");
    const QString grey = path + QStringLiteral(".grey.v");
    return run("vips", {"gaussnoise", noise, QString::number(width), QString::number(height),
                        "--mean", "128", "--sigma", "40"}) &&
           run("vips", {"cast", noise, grey, "uchar"}) &&
           run("vips", {"bandjoin", grey + ' ' + grey + ' ' + grey, path}) &&
           QFile::remove(noise) && QFile::remove(grey);
}

int headerField(const QString& path, const char* field) {
    QByteArray out;
    if (!run("vipsheader", {"-f", QString::fromLatin1(field), path}, &out))
        return -1;
    // Text that is not a number becomes 0 and a failed run gives -1, so an unreadable output shows
    // up in sizeOf as (-1, -1), which matches no expected size.
    return out.trimmed().toInt();
}

QByteArray vipsHeaderText(const QString& path, const char* field) {
    // The exit status is ignored here. Callers look for a word inside the text, so missing output
    // fails their check as well.
    QByteArray out;
    run("vipsheader", {"-f", QString::fromLatin1(field), path}, &out);
    return out.trimmed();
}

QSize sizeOf(const QString& path) {
    return {headerField(path, "width"), headerField(path, "height")};
}

Pixel pixelAt(const QString& path, int x, int y) {
    QByteArray out;
    Pixel pixel;
    if (run("vips", {"getpoint", path, QString::number(x), QString::number(y)}, &out)) {
        // getpoint prints one number per band, separated by spaces. simplified() removes the line
        // end first, so the split yields no empty piece that would count as an extra band. If the
        // command fails the list stays empty.
        for (const QByteArray& value : out.simplified().split(' '))
            pixel.append(qRound(value.toDouble()));
    }
    return pixel;
}

bool near(const Pixel& actual, const Pixel& expected, int tolerance) {
    // The band counts must agree before values are compared. An RGBA pixel therefore never passes
    // for an RGB one, and the empty pixel of a failed read does not match a real colour.
    if (actual.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (std::abs(actual[i] - expected[i]) > tolerance)
            return false;
    }
    return true;
}

// exiftool's tags of a file, keyed "Group:Tag", numeric values as numbers.
QJsonObject tagsOf(const QString& path) {
    // exiftool prints a JSON array with one object per file, hence first(). The -n switch gives
    // raw values, such as 6 for an orientation instead of a sentence, and -G0 puts the group name
    // in the key. A failed run gives an empty object, so tests that check for absent tags first
    // check that the object is not empty.
    QByteArray out;
    if (!run("exiftool", {"-j", "-G0", "-n", path}, &out))
        return {};
    return QJsonDocument::fromJson(out).array().first().toObject();
}

void putBigEndian(QByteArray& data, qsizetype at, quint32 value) {
    // The most significant byte goes first, as PNG stores its integers: 20000 is 0x4e20 and
    // becomes 00 00 4e 20. The four bytes must already exist, since they are overwritten in place
    // and nothing is inserted.
    for (int i = 0; i < 4; ++i)
        data[at + i] = char(value >> (24 - 8 * i));
}

// A 1x1 PNG whose header claims the given size, with a valid header CRC, so
// that readers believe the size; its pixel data cannot fill that size.
bool makeClaimingPng(const QString& path, quint32 width, quint32 height) {
    QByteArray png;
    if (!run("vips", {"black", path, "1", "1"}))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    png = file.readAll();
    // Offsets in a PNG: 8 bytes of signature, 4 of chunk length, the chunk type at 12, width at
    // 16, height at 20, five more header bytes, then the CRC at 29. The CRC covers type and data,
    // 4 + 13 = 17 bytes from offset 12, so it has to be computed after both sizes are in place.
    putBigEndian(png, 16, width);
    putBigEndian(png, 20, height);
    putBigEndian(png, 29, PngChunks::crc32(png.mid(12, 17)));
    // The patched bytes are as many as were read, so writing from the start replaces the whole
    // file and leaves no old tail.
    return file.seek(0) && file.write(png) == png.size();
}

// A small JPEG whose frame header claims width 0.
bool makeZeroWidthJpeg(const QString& path) {
    if (!makePhoto(path, 16, 16))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray jpeg = file.readAll();
    // ff c0 marks a baseline frame. After the marker come two bytes of length, one of precision,
    // two of height at +5 and two of width at +7, so clearing +7 and +8 zeroes the width alone and
    // leaves the height at 16.
    const qsizetype sof = jpeg.indexOf("\xff\xc0");
    if (sof < 0)
        return false;
    jpeg[sof + 7] = 0;
    jpeg[sof + 8] = 0;
    return file.seek(0) && file.write(jpeg) == jpeg.size();
}

// Colour profiles that come with Ghostscript (a package the tests install).
const QString iccDir = QStringLiteral("/usr/share/color/icc/ghostscript/");

// The colour a viewer shows at (x, y): the pixel converted through the
// file's own profile (sRGB when it has none) into sRGB.
Pixel seenAt(const QString& path, int x, int y) {
    // --embedded prefers the file's own profile, and --input-profile is the fallback for a file
    // without one. The source and the output go through this same conversion, so their results can
    // be compared even when their pixels are stored in different colour spaces. A failed
    // conversion gives an empty pixel.
    const QString rendered = path + QStringLiteral(".seen.v");
    if (!run("vips", {"icc_transform", path, rendered, "srgb", "--embedded", "--input-profile",
                      "srgb", "--intent", "relative"}))
        return {};
    const Pixel pixel = pixelAt(rendered, x, y);
    QFile::remove(rendered);
    return pixel;
}

// A flat 64x48 source of the given kind, made from an sRGB colour.
bool makeProfiledSource(const QString& kind, const QString& path, const QString& work) {
    const QString plain = work + QStringLiteral("/plain.ppm");
    if (!writePnm(plain, 64, 48, 3, [](int, int) { return Pixel{200, 30, 60}; }))
        return false;
    // The PPM carries no profile, so sRGB is named as its input profile. The lambda writes to the
    // caller's path, whose suffix decides whether the fixture becomes a TIFF, JPEG or PNG.
    const auto transformed = [&](const QString& profile, const QStringList& extra = {}) {
        return run(
            "vips",
            QStringList{"icc_transform", plain, path, profile, "--input-profile", "srgb"} + extra);
    };
    if (kind == "cmyk")
        return transformed(iccDir + "default_cmyk.icc", {"--intent", "perceptual"});
    if (kind == "prophoto")
        return transformed(iccDir + "rommrgb.icc");
    if (kind == "grey")
        return transformed(iccDir + "sgray.icc");
    if (kind == "refused") {
        // ROMM RGB with a D65 illuminant in its header: lcms uses it, libpng
        // refuses to write it.
        QFile rommFile(iccDir + "rommrgb.icc");
        if (!rommFile.open(QIODevice::ReadOnly))
            return false;
        QByteArray profile = rommFile.readAll();
        // Twelve bytes replace twelve, so the profile keeps its length and the offsets stored in
        // its tag table stay valid.
        profile.replace(68, 12, QByteArray::fromHex("0000f35100010000000116cc"));
        const QString patched = work + QStringLiteral("/d65.icc");
        QFile out(patched);
        if (!out.open(QIODevice::WriteOnly) || out.write(profile) != profile.size())
            return false;
        // QFile buffers its writes, so the file is closed before vips opens it by name; otherwise
        // vips could read an incomplete profile.
        out.close();
        return transformed(patched);
    }
    // A kind that is not listed fails the caller's QVERIFY instead of running the test on a wrong
    // source.
    return false;
}

}  // namespace

// Fixtures gather in dir_ for the whole run, and some tests reuse one if it is already there, so a
// shared source must not be changed after it is made. Outputs go to out_, which is emptied before
// each data row. That split lets a test compare the listing of out_ with exactly the files it
// expects.
class TestImageConverter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The language is fixed because failures are compared with their Vietnamese text; under
    // another language the message checks would fail. The converter is initialized here once,
    // before any test calls it. The 4000x3000 photo is used as a source by several tests and is
    // never written to again.
    void initTestCase() {
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
        ImageConverter::initialize();
        QVERIFY(dir_.isValid());
        photo_ = dir_.filePath("photo.jpg");
        QVERIFY(makePhoto(photo_, 4000, 3000));
    }

    // Qt Test calls this before each data row, and two tests call it themselves between
    // conversions. QFile::remove deletes files but not folders, so a test that creates a folder in
    // out_ has to remove it before it ends.
    void init() {
        QVERIFY(out_.isValid());
        for (const QString& name : entries(out_.path()))
            QVERIFY(QFile::remove(out_.filePath(name)));
    }

    // maxPixel limits the longer side and the other side follows in proportion: 4000x3000 at 1600
    // is scaled by 0.4 to 1600x1200. A limit above the size must not enlarge the image. The value
    // -1 marks a row without a limit, because the column holds a plain integer.
    void sizeLimit_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<qint64>("maxPixel");
        QTest::addColumn<QSize>("expected");
        const qint64 none = -1;
        QTest::newRow("jpg, limit 1600") << "jpg" << qint64(1600) << QSize(1600, 1200);
        QTest::newRow("jpg, limit above the size") << "jpg" << qint64(8000) << QSize(4000, 3000);
        QTest::newRow("jpg, no limit") << "jpg" << none << QSize(4000, 3000);
        QTest::newRow("png, limit 1600") << "png" << qint64(1600) << QSize(1600, 1200);
        QTest::newRow("heic, limit 1600") << "heic" << qint64(1600) << QSize(1600, 1200);
        // The shorter side works out to 3000 / 4000 = 0.75 of a pixel here, and it must end as 1,
        // since an image with a side of 0 cannot be written.
        QTest::newRow("limit 1") << "jpg" << qint64(1) << QSize(1, 1);
    }
    void sizeLimit() {
        QFETCH(QString, format);
        QFETCH(qint64, maxPixel);
        QFETCH(QSize, expected);
        // The raw values are upper case while the rows hold file extensions, hence toUpper(). The
        // result is dereferenced without a check, so a row may name only formats that ImageFormat
        // has.
        const auto imageFormat = *fromRawValue<ImageFormat>(format.toUpper());
        const QUrl to = url(out_.filePath("photo." + format));
        const std::optional<qint64> limit =
            maxPixel < 0 ? std::nullopt : std::optional<qint64>(maxPixel);
        const QUrl written =
            ImageConverter::convert(url(photo_), to, {.format = imageFormat, .maxPixel = limit});
        QCOMPARE(written, to);
        QCOMPARE(sizeOf(written.toLocalFile()), expected);
        // An exact listing, so a temporary file left beside the output fails the test even when
        // the output itself is right.
        QCOMPARE(entries(out_.path()), QStringList{"photo." + format});
    }

    // The source is stored sideways (or upside down) with a red square in
    // its stored top-left corner; the output must show it where the
    // orientation tag puts it, with an upright tag.
    void orientation_data() {
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("format");
        QTest::addColumn<qint64>("maxPixel");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<QPoint>("red");
        QTest::addColumn<QPoint>("grey");
        // The expected points follow from the turn. Tag 6 moves stored (x, y) to (299 - y, x), so
        // the 100x100 red square lands at x 200 to 299, y 0 to 99, and (280, 20) is inside it. Tag
        // 8 moves it to (y, 399 - x), the bottom left corner. Tag 3 turns it by half, to the
        // bottom right.
        QTest::newRow("1") << 1 << "jpg" << qint64(400) << QSize(400, 300) << QPoint(20, 20)
                           << QPoint(380, 280);
        QTest::newRow("3") << 3 << "jpg" << qint64(400) << QSize(400, 300) << QPoint(380, 280)
                           << QPoint(20, 20);
        QTest::newRow("6") << 6 << "jpg" << qint64(400) << QSize(300, 400) << QPoint(280, 20)
                           << QPoint(20, 20);
        QTest::newRow("8") << 8 << "jpg" << qint64(400) << QSize(300, 400) << QPoint(20, 380)
                           << QPoint(280, 20);
        // Half the size, so the turned red square now spans x 100 to 149 and y 0 to 49. The limit
        // applies to the longer side of the upright image, which is its height. The other rows use
        // 400, the full longer side, and so are not scaled.
        QTest::newRow("6, scaled")
            << 6 << "jpg" << qint64(200) << QSize(150, 200) << QPoint(140, 10) << QPoint(10, 10);
        QTest::newRow("6, png") << 6 << "png" << qint64(400) << QSize(300, 400) << QPoint(280, 20)
                                << QPoint(20, 20);
        QTest::newRow("6, heic") << 6 << "heic" << qint64(400) << QSize(300, 400) << QPoint(280, 20)
                                 << QPoint(20, 20);
    }
    void orientation() {
        QFETCH(int, tag);
        QFETCH(QString, format);
        QFETCH(qint64, maxPixel);
        QFETCH(QSize, expected);
        QFETCH(QPoint, red);
        QFETCH(QPoint, grey);
        const QString ppm = dir_.filePath("corner.ppm");
        QVERIFY(writePnm(ppm, 400, 300, 3, [](int x, int y) {
            return x < 100 && y < 100 ? Pixel{255, 0, 0} : Pixel{128, 128, 128};
        }));
        const QString source = dir_.filePath(QStringLiteral("sideways-%1.jpg").arg(tag));
        QVERIFY(run("vips", {"copy", ppm, source + "[Q=95]"}));
        // The # in the option makes exiftool take the number itself instead of looking for a
        // description of the orientation.
        QVERIFY(run("exiftool", {"-q", "-overwrite_original",
                                 QStringLiteral("-Orientation#=%1").arg(tag), source}));

        for (bool strip : {true, false}) {
            // The second pass writes to the same name. Without emptying the folder the converter
            // would find the name taken and choose another one.
            init();
            const QUrl written =
                ImageConverter::convert(url(source), url(out_.filePath("upright." + format)),
                                        {.format = *fromRawValue<ImageFormat>(format.toUpper()),
                                         .quality = 0.95,
                                         .maxPixel = maxPixel,
                                         .stripMetadata = strip});
            const QString path = written.toLocalFile();
            QCOMPARE(sizeOf(path), expected);
            const Pixel atRed = pixelAt(path, red.x(), red.y());
            const Pixel atGrey = pixelAt(path, grey.x(), grey.y());
            // Source and output may both be lossy, so the tolerance is wide. It is still far below
            // the distance between red and grey, which is 127 or more in each channel.
            QVERIFY2(near(atRed, {255, 0, 0}, 24), qPrintable(QDebug::toString(atRed)));
            QVERIFY2(near(atGrey, {128, 128, 128}, 24), qPrintable(QDebug::toString(atGrey)));
            const QJsonObject tags = tagsOf(path);
            QVERIFY(!tags.isEmpty());
            // A missing tag also means upright. If the tag is present it must be 1, because the
            // pixels are already turned and a viewer that obeyed a 6 would turn them again.
            if (tags.contains("EXIF:Orientation"))
                QCOMPARE(tags.value("EXIF:Orientation").toInt(), 1);
        }
    }

    // Left half opaque blue; right half transparent black above and half
    // transparent red below.
    void transparency_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<Pixel>("opaque");
        QTest::addColumn<Pixel>("transparent");
        QTest::addColumn<Pixel>("halfTransparent");
        QTest::addColumn<int>("tolerance");
        // Formats without alpha are flattened onto white. Red with alpha 128 keeps 255 in red,
        // while green and blue become 255 * (255 - 128) / 255 = 127. Fully transparent black must
        // come out white. The number of values in each pixel is also the expected band count.
        QTest::newRow("jpg") << "jpg" << Pixel{0, 0, 255} << Pixel{255, 255, 255}
                             << Pixel{255, 127, 127} << 16;
        QTest::newRow("heic") << "heic" << Pixel{0, 0, 255} << Pixel{255, 255, 255}
                              << Pixel{255, 127, 127} << 16;
        // PNG keeps the alpha band and is lossless, so the values must match exactly, including
        // the 128 in alpha.
        QTest::newRow("png") << "png" << Pixel{0, 0, 255, 255} << Pixel{0, 0, 0, 0}
                             << Pixel{255, 0, 0, 128} << 0;
    }
    void transparency() {
        QFETCH(QString, format);
        QFETCH(Pixel, opaque);
        QFETCH(Pixel, transparent);
        QFETCH(Pixel, halfTransparent);
        QFETCH(int, tolerance);
        const QString colour = dir_.filePath("colour.ppm");
        const QString alpha = dir_.filePath("alpha.pgm");
        // The transparent quarter holds black, not white, so an output that merely dropped the
        // alpha band would show black there and fail.
        QVERIFY(writePnm(colour, 200, 100, 3, [](int x, int y) {
            return x < 100 ? Pixel{0, 0, 255} : y < 50 ? Pixel{0, 0, 0} : Pixel{255, 0, 0};
        }));
        QVERIFY(writePnm(alpha, 200, 100, 1, [](int x, int y) {
            return Pixel{x < 100 ? 255 : y < 50 ? 0 : 128};
        }));
        const QString source = dir_.filePath("transparent.png");
        // The colour image supplies three bands and the grey one becomes the fourth, which PNG
        // stores as alpha. vips splits this argument at spaces to get the two inputs, so the paths
        // must not contain any.
        QVERIFY(run("vips", {"bandjoin", colour + ' ' + alpha, source}));

        const QUrl written = ImageConverter::convert(
            url(source), url(out_.filePath("flat." + format)),
            {.format = *fromRawValue<ImageFormat>(format.toUpper()), .quality = 0.95});
        const QString path = written.toLocalFile();
        QCOMPARE(headerField(path, "bands"), int(opaque.size()));
        const Pixel atOpaque = pixelAt(path, 50, 50);
        const Pixel atTransparent = pixelAt(path, 150, 25);
        const Pixel atHalf = pixelAt(path, 150, 75);
        QVERIFY2(near(atOpaque, opaque, tolerance), qPrintable(QDebug::toString(atOpaque)));
        QVERIFY2(near(atTransparent, transparent, tolerance),
                 qPrintable(QDebug::toString(atTransparent)));
        QVERIFY2(near(atHalf, halfTransparent, tolerance), qPrintable(QDebug::toString(atHalf)));
    }

    // A Display P3 source keeps its profile and its pixel values in every
    // format, with metadata removed or kept: nothing converts or redraws it.
    void colourProfile_data() {
        QTest::addColumn<QString>("sourceExt");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("strip");
        for (const char* source : {"jpg", "png"}) {
            for (const char* format : {"jpg", "png", "heic"}) {
                for (bool strip : {true, false}) {
                    QTest::addRow("%s to %s, %s", source, format, strip ? "strip" : "keep")
                        << source << format << strip;
                }
            }
        }
    }
    void colourProfile() {
        QFETCH(QString, sourceExt);
        QFETCH(QString, format);
        QFETCH(bool, strip);
        const QString srgb = dir_.filePath("plain.ppm");
        QVERIFY(writePnm(srgb, 64, 48, 3, [](int, int) { return Pixel{200, 30, 60}; }));
        const QString source = dir_.filePath("p3." + sourceExt);
        QVERIFY(run("vips", {"icc_transform", srgb, source, "p3", "--input-profile", "srgb"}));
        // The name is read from the source instead of being written out here, so the comparison
        // does not depend on how vips names its built-in profile. The two checks after it make
        // sure that the fixture has a profile and that it is not sRGB; otherwise the test would
        // prove nothing.
        const QString description =
            tagsOf(source).value("ICC_Profile:ProfileDescription").toString();
        QVERIFY(!description.isEmpty());
        QVERIFY(description != "sRGB");

        const QUrl written =
            ImageConverter::convert(url(source), url(out_.filePath("p3." + format)),
                                    {.format = *fromRawValue<ImageFormat>(format.toUpper()),
                                     .quality = 0.95,
                                     .stripMetadata = strip});
        const QString path = written.toLocalFile();
        QCOMPARE(tagsOf(path).value("ICC_Profile:ProfileDescription").toString(), description);
        const Pixel before = pixelAt(source, 10, 10);
        const Pixel after = pixelAt(path, 10, 10);
        // Raw stored values are compared, without going through any profile. A conversion to
        // another colour space would shift this saturated red by more than 6, while lossy encoding
        // of a flat colour stays within it.
        QVERIFY2(near(after, before, 6),
                 qPrintable(QDebug::toString(before) + " -> " + QDebug::toString(after)));
    }

    void metadata_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("strip");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        const QStringList personal{"EXIF:Make",        "EXIF:Model",    "EXIF:DateTimeOriginal",
                                   "EXIF:GPSLatitude", "EXIF:Software", "EXIF:SerialNumber",
                                   "EXIF:ExposureTime"};
        // These are expected to be gone in both modes. Keeping metadata covers the EXIF fields in
        // the list above, and IPTC for JPEG, but not the XMP title or the embedded thumbnail.
        const QStringList alwaysGone{"XMP:Title", "EXIF:ThumbnailImage", "EXIF:ThumbnailLength"};
        for (const char* format : {"jpg", "png", "heic"}) {
            // The colour profile stays even when metadata is removed, since without it the Display
            // P3 pixel values would be shown as wrong colours.
            QTest::addRow("%s, removed", format)
                << format << true << QStringList{"ICC_Profile:ProfileDescription"}
                << personal + alwaysGone + QStringList{"IPTC:Caption-Abstract"};
            // libvips writes IPTC into JPEG files only.
            const QStringList iptc =
                QString(format) == "jpg" ? QStringList{"IPTC:Caption-Abstract"} : QStringList{};
            QTest::addRow("%s, kept", format)
                << format << false
                << personal + iptc + QStringList{"ICC_Profile:ProfileDescription"} << alwaysGone;
        }
    }
    void metadata() {
        QFETCH(QString, format);
        QFETCH(bool, strip);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const QString source = dir_.filePath("tagged.jpg");
        const QString thumbnail = dir_.filePath("thumb.jpg");
        // The first row builds this source and the later ones reuse it. That works because
        // conversions write to out_ and leave the source as it was.
        if (!QFile::exists(source)) {
            const QString ppm = dir_.filePath("tagged.ppm");
            QVERIFY(writePnm(ppm, 320, 240, 3, [](int x, int y) {
                return Pixel{x % 256, y % 256, 100};
            }));
            QVERIFY(run("vips", {"icc_transform", ppm, source, "p3", "--input-profile", "srgb"}));
            QVERIFY(makePhoto(thumbnail, 160, 120));
            QVERIFY(run("exiftool",
                        {"-q", "-overwrite_original", "-Make=Canon", "-Model=EOS 5D",
                         "-Software=Camera firmware 1.0", "-DateTimeOriginal=2020:01:02 03:04:05",
                         "-ExposureTime=0.01", "-SerialNumber=SN-0042-XY", "-GPSLatitude=10.77",
                         "-GPSLatitudeRef=N", "-GPSLongitude=106.70", "-GPSLongitudeRef=E",
                         "-XMP:Title=Holiday", "-IPTC:Caption-Abstract=Beach", "-Orientation#=6",
                         "-ThumbnailImage<=" + thumbnail, source}));
            // Each tag that the test later expects to be missing or kept is first confirmed in the
            // source. Without this, a tag that exiftool failed to write would pass as properly
            // removed.
            const QJsonObject tags = tagsOf(source);
            for (const char* tag :
                 {"EXIF:Make", "EXIF:GPSLatitude", "XMP:Title", "IPTC:Caption-Abstract",
                  "EXIF:ThumbnailImage", "EXIF:SerialNumber", "ICC_Profile:ProfileDescription"})
                QVERIFY2(tags.contains(tag), tag);
        }

        const QUrl written = ImageConverter::convert(
            url(source), url(out_.filePath("tagged." + format)),
            {.format = *fromRawValue<ImageFormat>(format.toUpper()), .stripMetadata = strip});
        const QJsonObject tags = tagsOf(written.toLocalFile());
        QVERIFY(!tags.isEmpty());
        for (const QString& tag : present)
            QVERIFY2(tags.contains(tag), qPrintable(tag + " missing"));
        for (const QString& tag : absent)
            QVERIFY2(!tags.contains(tag), qPrintable(tag + " left in"));
        // The source carries orientation 6, so this also checks that the tag was reset after the
        // pixels were turned, with metadata kept as well as removed.
        if (tags.contains("EXIF:Orientation"))
            QCOMPARE(tags.value("EXIF:Orientation").toInt(), 1);
        if (!strip) {
            QCOMPARE(tags.value("EXIF:Make").toString(), "Canon");
            QCOMPARE(tags.value("EXIF:DateTimeOriginal").toString(), "2020:01:02 03:04:05");
            QCOMPARE(tags.value("EXIF:GPSLatitude").toDouble(), 10.77);
        }
        // The pixels were rotated, and the size tags say so.
        if (tags.contains("EXIF:ExifImageWidth"))
            QCOMPARE(tags.value("EXIF:ExifImageWidth").toInt(), 240);
    }

    // What a colour-managed viewer shows stays the same, and the output's
    // profile always describes its pixels: RGB pixels never carry a CMYK or
    // grey profile, grey stays grey where the format allows, and a CMYK
    // source is rendered through its own profile.
    void colourLook_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("sourceExt");
        QTest::addColumn<QString>("format");
        // Each kind tests a different path to a valid output: four-band pixels that must become
        // RGB, a wide RGB profile, an RGB profile that the PNG writer rejects, and a single grey
        // band. Every kind is converted to every output format, which gives 15 rows.
        const QList<std::pair<const char*, const char*>> kinds{{"cmyk", "tif"},
                                                               {"cmyk", "jpg"},
                                                               {"prophoto", "png"},
                                                               {"refused", "tif"},
                                                               {"grey", "jpg"}};
        for (const auto& [kind, sourceExt] : kinds) {
            for (const char* format : {"jpg", "png", "heic"})
                QTest::addRow("%s %s to %s", kind, sourceExt, format)
                    << kind << sourceExt << format;
        }
    }
    void colourLook() {
        QFETCH(QString, kind);
        QFETCH(QString, sourceExt);
        QFETCH(QString, format);
        if (!QFile::exists(iccDir + "rommrgb.icc"))
            QSKIP("Ghostscript's colour profiles are not installed");
        const QString source = dir_.filePath(kind + "." + sourceExt);
        QVERIFY(makeProfiledSource(kind, source, dir_.path()));
        // Reference colour for the whole test, taken through the source's own profile. The size
        // check after it catches a failed vips run, which would otherwise leave an empty pixel.
        const Pixel expected = seenAt(source, 10, 10);
        QCOMPARE(expected.size(), 3);
        if (kind == "cmyk") {
            // The fixture only tells the profiles apart if libvips' built-in
            // CMYK profile renders it visibly differently.
            const QString builtIn = dir_.filePath("builtin.v");
            QVERIFY(
                run("vips", {"icc_transform", source, builtIn, "srgb", "--input-profile", "cmyk"}));
            QVERIFY(!near(pixelAt(builtIn, 10, 10), expected, 8));
        }

        const QUrl written =
            ImageConverter::convert(url(source), url(out_.filePath("look." + format)),
                                    {.format = *fromRawValue<ImageFormat>(format.toUpper()),
                                     .quality = 0.95,
                                     .stripMetadata = false});
        const QString path = written.toLocalFile();
        const int bands = headerField(path, "bands");
        // JPEG and PNG can store one grey band, and the profile must then be a grey one too. HEIC
        // output is expected in three bands, so even a grey source needs an RGB profile there.
        const bool greyOut = kind == "grey" && format != "heic";
        QCOMPARE(bands, greyOut ? 1 : 3);
        // The colour space signature in an ICC profile is always four characters, so "RGB" is
        // padded with a space that has to be trimmed. "GRAY" fills all four.
        QCOMPARE(tagsOf(path).value("ICC_Profile:ColorSpaceData").toString().trimmed(),
                 greyOut ? QString("GRAY") : QString("RGB"));
        const Pixel seen = seenAt(path, 10, 10);
        QVERIFY2(near(seen, expected, 6),
                 qPrintable(QDebug::toString(expected) + " -> " + QDebug::toString(seen)));
        if (kind == "grey") {
            // Builds a pixel of equal samples from the first band, for example {118, 118, 118},
            // and requires the others to be within 1 of it. The parentheses matter: with braces,
            // QList would take the count and the value as two samples.
            const Pixel raw = pixelAt(path, 10, 10);
            QVERIFY2(near(raw, Pixel(raw.size(), raw.first()), 1),
                     qPrintable(QDebug::toString(raw)));
        }
    }

    // A 16-bit PNG keeps its 16 bits (and its alpha) as PNG, scaled or not;
    // JPEG gets 8 bits.
    void deepPng_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<qint64>("maxPixel");
        QTest::addColumn<QString>("sampleFormat");
        // Here 0 stands for no limit, unlike the -1 in the size limit rows.
        QTest::newRow("png") << "png" << qint64(0) << "USHORT";
        QTest::newRow("png, scaled") << "png" << qint64(60) << "USHORT";
        QTest::newRow("jpg") << "jpg" << qint64(0) << "UCHAR";
    }
    void deepPng() {
        QFETCH(QString, format);
        QFETCH(qint64, maxPixel);
        QFETCH(QString, sampleFormat);
        const QString flat = dir_.filePath("deep.v");
        const QString source = dir_.filePath("deep.png");
        // A PPM from writePnm has only 8 bits per sample, so this source is built from vips steps:
        // zeros in four bands, the offsets added in floating point, then a cast to 16 bits. The
        // interpretation rgb16 makes the fourth band alpha. The value 30000 leaves it partly
        // transparent, so flattening would change the colours.
        QVERIFY(run("vips", {"black", flat, "120", "80", "--bands", "4"}));
        QVERIFY(run("vips", {"linear", flat, flat + ".l.v", "1", "40000 1234 65535 30000"}));
        QVERIFY(run("vips", {"cast", flat + ".l.v", flat + ".c.v", "ushort"}));
        QVERIFY(run("vips", {"copy", flat + ".c.v", source, "--interpretation", "rgb16"}));
        // Confirms that the fixture really has 16 bits. An 8-bit source would make the depth
        // checks on the output meaningless.
        QVERIFY(vipsHeaderText(source, "format").contains("USHORT"));

        const std::optional<qint64> limit =
            maxPixel > 0 ? std::optional<qint64>(maxPixel) : std::nullopt;
        const QUrl written =
            ImageConverter::convert(url(source), url(out_.filePath("deep." + format)),
                                    {.format = *fromRawValue<ImageFormat>(format.toUpper()),
                                     .quality = 0.9,
                                     .maxPixel = limit});
        const QString path = written.toLocalFile();
        QVERIFY2(vipsHeaderText(path, "format").contains(sampleFormat.toLatin1()),
                 vipsHeaderText(path, "format").constData());
        if (sampleFormat == "USHORT") {
            // The image is flat, so scaling has no neighbours to mix and the exact values must
            // survive. A detour through 8 bits would show: 1234 cannot be restored from one byte.
            // The extra parentheses keep the commas in the braces from splitting the macro's
            // arguments.
            QCOMPARE(pixelAt(path, 5, 5), (Pixel{40000, 1234, 65535, 30000}));
            if (maxPixel > 0)
                QCOMPARE(sizeOf(path), QSize(60, 40));
        }
    }

    // Images of a variant that no decoder here reads are unreadable images,
    // not damaged ones.
    void unreadableVariant_data() {
        QTest::addColumn<QString>("variant");
        QTest::newRow("12-bit JPEG") << "12-bit";
        QTest::newRow("lossless JPEG") << "lossless";
        QTest::newRow("JPEG 2000") << "jp2";
    }
    void unreadableVariant() {
        QFETCH(QString, variant);
        QString source;
        // The JPEG 2000 file is used as vips writes it. The two JPEG variants are ordinary photos
        // with one header byte changed: the precision at +4 becomes 12, or the marker c0 becomes
        // c3, the lossless frame type.
        if (variant == "jp2") {
            source = dir_.filePath("photo.jp2");
            QVERIFY(makePhoto(source, 64, 48));
        } else {
            source = dir_.filePath(variant + ".jpg");
            QVERIFY(makePhoto(source, 64, 48));
            QFile file(source);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray jpeg = file.readAll();
            const qsizetype sof = jpeg.indexOf("\xff\xc0");
            QVERIFY(sof > 0);
            if (variant == "12-bit")
                jpeg[sof + 4] = 12;
            else
                jpeg[sof + 1] = char(0xc3);
            QVERIFY(file.seek(0) && file.write(jpeg) == jpeg.size());
        }
        // This message means that the image cannot be read. A file whose decoding breaks off
        // partway gets a different one, "Không xử lý được ảnh", so comparing the exact text tells
        // the two cases apart.
        QCOMPARE(failureOf([&] {
                     ImageConverter::convert(url(source), url(out_.filePath("out.jpg")),
                                             {.format = ImageFormat::jpg});
                 }),
                 "Không đọc được ảnh");
        QCOMPARE(entries(out_.path()), QStringList());
    }

    // The JPEG header reader that decides which JPEGs decode here and which
    // go into a PDF as they are: a 64x48 baseline photo, changed.
    void jpegHeader_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("precision");
        QTest::addColumn<bool>("adobe");
        QTest::newRow("as written") << "none" << true << 0xc0 << 8 << false;
        QTest::newRow("Adobe segment first") << "adobe before" << true << 0xc0 << 8 << true;
        QTest::newRow("Adobe segment after the frame")
            << "adobe after" << true << 0xc0 << 8 << true;
        QTest::newRow("stray bytes before the frame") << "stray" << true << 0xc0 << 8 << false;
        QTest::newRow("12-bit") << "12-bit" << true << 0xc0 << 12 << false;
        QTest::newRow("lossless") << "lossless" << true << 0xc3 << 8 << false;
        QTest::newRow("cut after the frame header") << "cut after" << true << 0xc0 << 8 << false;
        // In rows where no header is found the remaining columns are placeholders; the test
        // returns before it looks at them.
        QTest::newRow("cut inside the frame header") << "cut inside" << false << 0 << 0 << false;
        QTest::newRow("cut before the frame") << "cut before" << false << 0 << 0 << false;
        QTest::newRow("scan before any frame") << "no frame" << false << 0 << 0 << false;
    }
    void jpegHeader() {
        QFETCH(QString, change);
        QFETCH(bool, found);
        QFETCH(int, frame);
        QFETCH(int, precision);
        QFETCH(bool, adobe);
        const QString source = dir_.filePath("header.jpg");
        QVERIFY(makePhoto(source, 64, 48));
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray jpeg = file.readAll();
        const qsizetype sof = jpeg.indexOf("\xff\xc0");
        QVERIFY(sof > 0);
        // The segment length counts its own two bytes but not the marker, hence the added 2. With
        // three components it is 8 + 3 * 3 = 17, so the frame header ends at sof + 19.
        const qsizetype afterSof = sof + 2 + ((uchar(jpeg[sof + 2]) << 8) | uchar(jpeg[sof + 3]));
        // The explicit length of 16 is needed because the data contains zero bytes, where a plain
        // C string would end. The literal is split before "Adobe" because a hex escape takes in
        // every hex digit that follows, and A and d are hex digits. The segment length 0x0e is 14,
        // which is 16 without the marker.
        const QByteArray app14(
            "\xff\xee\x00\x0e"
            "Adobe\x00\x64\x00\x00\x00\x00\x02",
            16);
        // Position 2 is right behind the start marker that opens a JPEG, so this segment becomes
        // the first one.
        if (change == "adobe before")
            jpeg.insert(2, app14);
        else if (change == "adobe after")
            jpeg.insert(afterSof, app14);
        else if (change == "stray")
            jpeg.insert(sof, "\x00\x12");
        else if (change == "12-bit")
            jpeg[sof + 4] = 12;
        else if (change == "lossless")
            jpeg[sof + 1] = char(0xc3);
        else if (change == "cut after")
            jpeg.truncate(afterSof);
        else if (change == "cut inside")
            jpeg.truncate(sof + 7);
        else if (change == "cut before")
            jpeg.truncate(sof);
        else if (change == "no frame")
            jpeg = jpeg.left(2) + "\xff\xda\x00\x02" + jpeg.mid(2);
        // The variants differ in length, so the file is emptied before writing; overwriting in
        // place would leave the old tail behind the shortened ones. It is closed right after, so
        // that the reader sees the complete contents.
        QVERIFY(file.resize(0) && file.write(jpeg) == jpeg.size());
        file.close();

        const std::optional<ImageHeader::JpegHeader> header = ImageHeader::jpegHeader(source);
        QCOMPARE(header.has_value(), found);
        if (!found)
            return;
        QCOMPARE(int(header->frame), frame);
        QCOMPARE(header->precision, precision);
        QCOMPARE(header->size.width, 64);
        QCOMPARE(header->size.height, 48);
        QCOMPARE(header->components, 3);
        QCOMPARE(header->adobe, adobe);
        // Among these rows only a baseline frame with 8 bits counts as decodable. The stored size
        // is still reported for the 12-bit and lossless rows, so a picture's size can be known
        // even when it cannot be decoded.
        QCOMPARE(ImageHeader::decodable(source), frame == 0xc0 && precision == 8);
        const std::optional<ImageHeader::Size> stored = ImageHeader::storedSize(source);
        QVERIFY(stored);
        QCOMPARE(stored->width, 64);
    }

    // A Photoshop file is its flattened picture, even when a layer cannot
    // be decoded.
    void photoshopComposite() {
        const QString source = dir_.filePath("layers.psd");
        QVERIFY(makeDamagedLayerPsd(source, {200, 40, 30}));
        const QUrl written = ImageConverter::convert(url(source), url(out_.filePath("layers.png")),
                                                     {.format = ImageFormat::png});
        QCOMPARE(sizeOf(written.toLocalFile()), QSize(12, 8));
        // PNG is lossless, so the flattened colour has to match exactly. The point is near the
        // middle of the 12x8 picture.
        QCOMPARE(pixelAt(written.toLocalFile(), 6, 4), (Pixel{200, 40, 30}));
    }

    // A camera raw file is developed upright, in sRGB: patches of known
    // colours come out as those colours where the orientation puts them.
    void cameraRaw() {
        // Stored 64x48 and turned a quarter clockwise for showing: the
        // stored top-left quarter (red) shows top right, the stored
        // top-right one (blue) bottom right, the stored bottom half (white,
        // the brightest part, which sets the exposure) on the left.
        const Pixel red{200, 40, 30};
        const Pixel blue{40, 80, 180};
        const Pixel white{255, 255, 255};
        const QString source = dir_.filePath("camera.dng");
        // The turn maps stored (x, y) to (47 - y, x). Red, at x 0 to 31 and y 0 to 23, lands at x
        // 24 to 47 and y 0 to 31; blue lies below it, and white fills x 0 to 23. The points
        // checked below sit well inside those areas, away from blurred edges.
        QVERIFY(CameraRaw::writeDng(source, 64, 48, 6, [&](int x, int y) {
            return y >= 24 ? white : x < 32 ? red : blue;
        }));
        const QUrl written = ImageConverter::convert(url(source), url(out_.filePath("camera.jpg")),
                                                     {.format = ImageFormat::jpg, .quality = 0.95});
        const QString path = written.toLocalFile();
        QCOMPARE(sizeOf(path), QSize(48, 64));
        for (const auto& [at, colour] :
             {std::pair{QPoint(36, 14), red}, std::pair{QPoint(36, 50), blue},
              std::pair{QPoint(10, 32), white}}) {
            const Pixel got = pixelAt(path, at.x(), at.y());
            QVERIFY2(near(got, colour, 6),
                     qPrintable(QDebug::toString(colour) + " -> " + QDebug::toString(got)));
        }
    }

    // HEIC is written 4:2:0 with 8 bits, as phones write it.
    void heicChroma() {
        const QUrl written =
            ImageConverter::convert(url(photo_), url(out_.filePath("p.heic")),
                                    {.format = ImageFormat::heic, .maxPixel = 400});
        const QJsonObject tags = tagsOf(written.toLocalFile());
        // With -n exiftool gives the raw field from the HEVC configuration, where 1 means 4:2:0.
        QCOMPARE(tags.value("QuickTime:ChromaFormat").toInt(), 1);
        QCOMPARE(tags.value("QuickTime:BitDepthLuma").toInt(), 8);
    }

    // A TIFF keeps its camera data, which sits in TIFF tags rather than in
    // an EXIF block, when metadata is kept; removing it removes all of it.
    void tiffCameraData_data() {
        QTest::addColumn<bool>("strip");
        QTest::newRow("kept") << false;
        QTest::newRow("removed") << true;
    }
    void tiffCameraData() {
        QFETCH(bool, strip);
        const QString source = dir_.filePath("camera.tif");
        // Both rows use this file, so it is tagged once. Each row reads the same source and
        // differs only in whether metadata is stripped.
        if (!QFile::exists(source)) {
            QVERIFY(makePhoto(source, 120, 80));
            QVERIFY(run("exiftool",
                        {"-q", "-overwrite_original", "-Make=FUJIFILM", "-Model=X-T2",
                         "-DateTimeOriginal=2018:10:12 14:45:38", "-ExposureTime=0.01", source}));
        }
        const QUrl written =
            ImageConverter::convert(url(source), url(out_.filePath("camera.jpg")),
                                    {.format = ImageFormat::jpg, .stripMetadata = strip});
        const QJsonObject tags = tagsOf(written.toLocalFile());
        QVERIFY(!tags.isEmpty());
        if (strip) {
            for (const char* tag : {"EXIF:Make", "EXIF:Model", "EXIF:DateTimeOriginal"})
                QVERIFY2(!tags.contains(tag), tag);
        } else {
            QCOMPARE(tags.value("EXIF:Make").toString(), "FUJIFILM");
            QCOMPARE(tags.value("EXIF:Model").toString(), "X-T2");
            QCOMPARE(tags.value("EXIF:DateTimeOriginal").toString(), "2018:10:12 14:45:38");
            QCOMPARE(tags.value("EXIF:ExposureTime").toDouble(), 0.01);
        }
    }

    void pixelLimit_data() {
        QTest::addColumn<qint64>("width");
        QTest::addColumn<qint64>("height");
        QTest::addColumn<QString>("message");
        const qint64 max = std::numeric_limits<qint64>::max();
        // 20000 * 12500 is exactly 250,000,000, so the limit itself is still allowed. One pixel
        // more is refused although the message also says 250 million, because the count is cut
        // down to whole millions.
        QTest::newRow("exactly the limit") << qint64(20000) << qint64(12500) << QString();
        QTest::newRow("one pixel more")
            << qint64(250'000'001) << qint64(1)
            << "Ảnh quá lớn (250 triệu điểm ảnh), vượt giới hạn 250 triệu";
        QTest::newRow("400 million") << qint64(20000) << qint64(20000)
                                     << "Ảnh quá lớn (400 triệu điểm ảnh), vượt giới hạn 250 triệu";
        // The product does not fit in 64 bits, and a wrapped result could look small enough to
        // pass. The message shows the largest 64-bit value instead: 9223372036854775807 divided by
        // a million and cut down.
        QTest::newRow("overflow") << max << qint64(2)
                                  << "Ảnh quá lớn (9223372036854 triệu điểm ảnh), vượt giới hạn "
                                     "250 triệu";
        // Zero times anything is no pixels, so nothing is thrown. This row also catches an
        // overflow check that would divide by the width.
        QTest::newRow("zero") << qint64(0) << max << QString();
    }
    void pixelLimit() {
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        QFETCH(QString, message);
        QCOMPARE(failureOf([&] { ImageConverter::checkPixelLimit(width, height); }), message);
    }

    // Files of a few bytes whose headers claim their size; none can be
    // decoded, so only a check made before decoding gives these messages.
    void claimedSize_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("limitMessage");
        const QString tooLarge = "Ảnh quá lớn (400 triệu điểm ảnh), vượt giới hạn 250 triệu";
        QTest::newRow("png 20000x20000") << "huge png" << tooLarge << tooLarge;
        QTest::newRow("png 20000000x50, beyond libvips' limits")
            << "wide png"
            << "Ảnh quá lớn (1000 triệu điểm ảnh), vượt giới hạn 250 triệu"
            << "Ảnh quá lớn (1000 triệu điểm ảnh), vượt giới hạn 250 triệu";
        // 15811 * 15811 is 249,987,721, just inside the limit, so conversion goes on to decoding
        // and fails there for lack of pixel data. The separate limit check has nothing to object
        // to, hence the empty second message.
        QTest::newRow("png just under the limit, decoding fails")
            << "under png"
            << "Không xử lý được ảnh" << QString();
        // A width of 0 is an error for convert, which needs a size, but not for checkPixelLimit,
        // which only objects to images that are too large.
        QTest::newRow("png width 0") << "zero png"
                                     << "Không đọc được kích thước ảnh" << QString();
        QTest::newRow("jpeg width 0") << "zero jpeg"
                                      << "Không đọc được kích thước ảnh" << QString();
    }
    void claimedSize() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(QString, limitMessage);
        // The row value becomes part of a file name, so its space is replaced. The comparisons
        // below use the form with the hyphen.
        kind.replace(' ', '-');
        const QString source = dir_.filePath(kind + (kind.endsWith("jpeg") ? ".jpg" : ".png"));
        if (kind == "huge-png")
            QVERIFY(makeClaimingPng(source, 20000, 20000));
        else if (kind == "wide-png")
            QVERIFY(makeClaimingPng(source, 20'000'000, 50));
        else if (kind == "under-png")
            QVERIFY(makeClaimingPng(source, 15811, 15811));
        else if (kind == "zero-png")
            QVERIFY(makeClaimingPng(source, 0, 100));
        else
            QVERIFY(makeZeroWidthJpeg(source));
        // Proves that the fixture really is tiny, so the large size can only come from the header.
        QVERIFY(QFileInfo(source).size() < 1000);

        QCOMPARE(failureOf([&] {
                     ImageConverter::convert(url(source), url(out_.filePath("out.jpg")),
                                             {.format = ImageFormat::jpg, .maxPixel = 1600});
                 }),
                 message);
        QCOMPARE(entries(out_.path()), QStringList());
        QCOMPARE(failureOf([&] { ImageConverter::checkPixelLimit(url(source)); }), limitMessage);
    }

    void unreadableSource_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("text named .jpg") << "notes.jpg" << QByteArray("just some words\n");
        QTest::newRow("empty file") << "empty.png" << QByteArray();
        // The missing file needs a marker of its own, because empty contents already stand for a
        // file that exists with no bytes in it.
        QTest::newRow("missing file") << "gone.jpg" << QByteArray("<none>");
    }
    void unreadableSource() {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        const QString source = dir_.filePath(name);
        if (contents != "<none>") {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        QCOMPARE(failureOf([&] {
                     ImageConverter::convert(url(source), url(out_.filePath("out.jpg")),
                                             {.format = ImageFormat::jpg});
                 }),
                 "Không đọc được ảnh");
        QCOMPARE(entries(out_.path()), QStringList());
        // The PDF merge's check lets such files through to its own decoding.
        QCOMPARE(failureOf([&] { ImageConverter::checkPixelLimit(url(source)); }), QString());
    }

    // Whose header is fine but whose data stops early; libvips would fill the
    // rest with grey unless told to fail.
    void truncatedSource_data() {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("format");
        QTest::addColumn<qint64>("maxPixel");
        // 5000 lies above the 1200 pixel width, so the image is decoded at full size, while 200
        // lets the JPEG decoder shrink as it reads. The rows cover both because an early end of
        // data has to be reported on either path.
        QTest::newRow("jpeg, full size") << "jpg"
                                         << "jpg" << qint64(5000);
        QTest::newRow("jpeg, shrunk while decoding") << "jpg"
                                                     << "jpg" << qint64(200);
        QTest::newRow("jpeg to heic") << "jpg"
                                      << "heic" << qint64(400);
        QTest::newRow("png to png") << "png"
                                    << "png" << qint64(5000);
    }
    void truncatedSource() {
        QFETCH(QString, ext);
        QFETCH(QString, format);
        QFETCH(qint64, maxPixel);
        const QString whole = dir_.filePath("whole." + ext);
        QVERIFY(makeNoisyPhoto(whole, 1200, 900));
        QFile file(whole);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        const QString source = dir_.filePath("cut." + ext);
        QFile cut(source);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        // The source is noise, so nearly all of the file is pixel data and half of it still holds
        // the complete header. The cut therefore falls in the image data, and decoding starts
        // before it fails.
        cut.write(data.left(data.size() / 2));
        cut.close();

        QCOMPARE(
            failureOf([&] {
                ImageConverter::convert(
                    url(source), url(out_.filePath("out." + format)),
                    {.format = *fromRawValue<ImageFormat>(format.toUpper()), .maxPixel = maxPixel});
            }),
            "Không xử lý được ảnh");
        QCOMPARE(entries(out_.path()), QStringList());
    }

    // HEIC readers refuse sides above 16384 pixels; such a file is not made.
    void heicTooWide() {
        const QString source = dir_.filePath("panorama.png");
        // One pixel over the limit, with a small height so that the encode stays quick. With a
        // limit of 16384 the height becomes 512 * 16384 / 16385, about 511.97, which rounds back
        // to 512.
        QVERIFY(run("vips", {"black", source, "16385", "512"}));
        QCOMPARE(failureOf([&] {
                     ImageConverter::convert(url(source), url(out_.filePath("out.heic")),
                                             {.format = ImageFormat::heic});
                 }),
                 "Máy không hỗ trợ ghi định dạng HEIC");
        QCOMPARE(entries(out_.path()), QStringList());
        const QUrl written =
            ImageConverter::convert(url(source), url(out_.filePath("out.heic")),
                                    {.format = ImageFormat::heic, .maxPixel = 16384});
        QCOMPARE(sizeOf(written.toLocalFile()), QSize(16384, 512));
    }

    // The destination is already occupied when convert is called. It must keep the other file's
    // bytes, pick a free name beside it and return that name, so callers have to use the returned
    // URL and not the one they passed in.
    void nameTakenMeanwhile() {
        const QString taken = out_.filePath("Photo.jpg");
        QFile other(taken);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("another program's file");
        other.close();

        const QUrl written = ImageConverter::convert(url(photo_), url(taken),
                                                     {.format = ImageFormat::jpg, .maxPixel = 800});
        QCOMPARE(written, url(out_.filePath("Photo (1).jpg")));
        QCOMPARE(sizeOf(written.toLocalFile()), QSize(800, 600));
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("another program's file"));
        QCOMPARE(entries(out_.path()), (QStringList{"Photo (1).jpg", "Photo.jpg"}));
    }

    // Three ways in which the output cannot be created although the source is good. Each must give
    // the write failure message in each format, and out_ must look the same afterwards.
    void unwritableDestination_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing folder") << "missing";
        QTest::newRow("a file where the folder should be") << "file";
        QTest::newRow("read-only folder") << "read-only";
    }
    void unwritableDestination() {
        QFETCH(QString, kind);
        const QString folder = out_.filePath("target");
        if (kind == "file") {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind == "read-only") {
            // Permission bits do not stop root, so the conversion would succeed and the row would
            // fail for no good reason.
            if (::geteuid() == 0)
                QSKIP("root writes into read-only folders");
            QVERIFY(QDir(out_.path()).mkdir("target"));
            // Without write permission no entry can be added. The execute bit stays on so that the
            // folder can still be entered and listed by the checks below.
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        const QStringList before = entries(out_.path());
        for (ImageFormat format : allCases<ImageFormat>()) {
            QCOMPARE(failureOf([&] {
                         ImageConverter::convert(url(photo_), url(folder + "/out." + ext(format)),
                                                 {.format = format, .maxPixel = 400});
                     }),
                     "Không ghi được file");
        }
        QCOMPARE(entries(out_.path()), before);
        if (kind == "read-only") {
            QCOMPARE(entries(folder), QStringList());
            // Write permission has to come back before the folder can be deleted, and it must be
            // deleted here because init() removes plain files only.
            QFile::setPermissions(
                folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QVERIFY(QDir(folder).removeRecursively());
        }
    }

    // A write that fails halfway is a write failure, not a bad source.
    void diskFull_data() {
        QTest::addColumn<QString>("format");
        for (const char* format : {"jpg", "png", "heic"})
            QTest::newRow(format) << format;
    }
    void diskFull() {
        QFETCH(QString, format);
        const QString source = dir_.filePath("noisy-large.jpg");
        // The fixture is far larger than the limit set below, so it has to be written before that
        // limit applies.
        if (!QFile::exists(source))
            QVERIFY(makeNoisyPhoto(source, 1200, 900));
        QString message;
        {
            // The limit must stay well below the size of the encoded output in each format, or no
            // write would fail; noise at 1200x900 makes sure of that. The message is carried out
            // of the block so that results are compared and reported once the limit's scope has
            // ended.
            FileSizeLimit limit(20'000);
            QVERIFY(limit.active());
            message = failureOf([&] {
                ImageConverter::convert(
                    url(source), url(out_.filePath("out." + format)),
                    {.format = *fromRawValue<ImageFormat>(format.toUpper()), .quality = 0.9});
            });
        }
        QCOMPARE(message, "Không ghi được file");
        QCOMPARE(entries(out_.path()), QStringList());
    }

    // Out-of-range fractions are clamped onto the encoder's scale: the file
    // equals the one made at the nearest end of the range.
    void qualityClamped_data() {
        QTest::addColumn<double>("outside");
        QTest::addColumn<double>("inside");
        QTest::newRow("3.0 as 1.0") << 3.0 << 1.0;
        QTest::newRow("-1 as 0") << -1.0 << 0.0;
        // Infinity has to be clamped while it is still a floating-point number, since converting
        // it to an integer is undefined in C++.
        QTest::newRow("infinity as 1.0") << std::numeric_limits<double>::infinity() << 1.0;
    }
    void qualityClamped() {
        QFETCH(double, outside);
        QFETCH(double, inside);
        const QString source = dir_.filePath("noisy.jpg");
        if (!QFile::exists(source))
            QVERIFY(makeNoisyPhoto(source, 300, 200));
        const QUrl a = ImageConverter::convert(url(source), url(out_.filePath("a.jpg")),
                                               {.format = ImageFormat::jpg, .quality = outside});
        const QUrl b = ImageConverter::convert(url(source), url(out_.filePath("b.jpg")),
                                               {.format = ImageFormat::jpg, .quality = inside});
        QFile fileA(a.toLocalFile());
        QFile fileB(b.toLocalFile());
        QVERIFY(fileA.open(QIODevice::ReadOnly) && fileB.open(QIODevice::ReadOnly));
        // Whole files are compared, not just sizes. This relies on the same source and the same
        // settings giving identical JPEG bytes.
        QVERIFY(fileA.readAll() == fileB.readAll());
    }

    // The ends of the scale: HEIC's mapping spends its range where photos
    // need it, so the ends are far apart for both formats.
    void qualityReachesTheEncoder() {
        const QString source = dir_.filePath("noisy.jpg");
        if (!QFile::exists(source))
            QVERIFY(makeNoisyPhoto(source, 300, 200));
        for (ImageFormat format : {ImageFormat::jpg, ImageFormat::heic}) {
            const QUrl low =
                ImageConverter::convert(url(source), url(out_.filePath("low." + ext(format))),
                                        {.format = format, .quality = 0.3});
            const QUrl high =
                ImageConverter::convert(url(source), url(out_.filePath("high." + ext(format))),
                                        {.format = format, .quality = 1.0});
            // A factor of two leaves room for differences between encoder builds, yet a quality
            // setting that never reached the encoder would give equal sizes and fail. The message
            // prints both sizes.
            QVERIFY2(fileSize(low) * 2 < fileSize(high),
                     qPrintable(QStringLiteral("%1 -> %2").arg(fileSize(low)).arg(fileSize(high))));
            init();
        }
    }

    void cancelledBeforeStart() {
        // The flag is already raised when convert starts, so the call must stop with the
        // cancellation message and leave no output behind. The flag is passed by address, which
        // lets another thread raise it during a conversion in the next test.
        const CancelFlag cancel{true};
        QCOMPARE(failureOf([&] {
                     ImageConverter::convert(url(photo_), url(out_.filePath("out.jpg")),
                                             {.format = ImageFormat::jpg}, &cancel);
                 }),
                 "Đã huỷ");
        QCOMPARE(entries(out_.path()), QStringList());
    }

    // The flag is raised as soon as the output's file is open in the folder
    // (nameless or hidden), that is while the encoder is writing a large PNG.
    void cancelledWhileWriting() {
        // Twelve million noisy pixels take a PNG encoder long enough for the watcher to see the
        // open file and raise the flag before the write is done. A small source could finish first
        // and make the test fail now and then.
        const QString source = dir_.filePath("big-noise.jpg");
        QVERIFY(makeNoisyPhoto(source, 4000, 3000));
        CancelFlag cancel{false};
        std::atomic<bool> finished{false};
        // The watcher polls this process's own open files for one being written in out_. The
        // finished flag gives it a second way out, so that it also ends if the conversion stops
        // without ever opening an output.
        std::thread watcher([&] {
            while (!finished.load() && !OpenFiles::writingIn(::getpid(), out_.path()))
                std::this_thread::yield();
            cancel.store(true);
        });
        const QString message = failureOf([&] {
            ImageConverter::convert(url(source), url(out_.filePath("out.png")),
                                    {.format = ImageFormat::png}, &cancel);
        });
        // This has to come before join(); if no output file was ever seen, the watcher would loop
        // forever and the join would never return.
        finished.store(true);
        watcher.join();
        QCOMPARE(message, "Đã huỷ");
        QCOMPARE(entries(out_.path()), QStringList());
    }

private:
    // Sources live in dir_ and outputs in out_, apart from each other, so listings of out_ are not
    // disturbed by fixtures or their intermediate files. Both folders are deleted with the test
    // object.
    QTemporaryDir dir_;
    QTemporaryDir out_;
    QString photo_;
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestImageConverter)
#include "TestImageConverter.moc"
