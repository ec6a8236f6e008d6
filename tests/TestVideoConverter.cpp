// The video engine on short clips that the `ffmpeg` program makes at test
// time: output sizes per preset, upright rotation, which streams survive,
// 10-bit sources, failures that leave nothing behind, progress, cancelling,
// and the MP4 layout (index before media data). Outputs are examined with
// `ffprobe`, by decoding a frame with `ffmpeg`, and by reading MP4 boxes.
#include "VideoConverter.h"

#include "support/FileSizeLimit.h"
#include "support/MediaTools.h"
#include "support/RowFolders.h"
#include "support/TestFiles.h"
#include "support/VideoRun.h"

#include "Lang.h"
#include "OutputNaming.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QtEndian>

#include <sys/resource.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace {

using namespace MediaTools;
using namespace TestFiles;
using namespace VideoRun;

// Inputs of a test picture of the given size, 10 frames a second.
QStringList picture(int width, int height, double seconds = 1) {
    // These are input arguments alone, so the caller appends the encoder options and the clip's
    // length follows from `seconds`: 0.5 gives 5 frames, 30 gives 300.
    return {"-f", "lavfi", "-i",
            QStringLiteral("testsrc2=s=%1x%2:r=10:d=%3").arg(width).arg(height).arg(seconds)};
}
// Added after picture(), the tone becomes the second input. Its 44.1 kHz rate differs from the 48
// kHz used elsewhere, so a test can tell which track was taken or whether the rate was changed.
QStringList tone(double seconds = 1) {
    return {"-f", "lavfi", "-i", QStringLiteral("sine=f=440:sample_rate=44100:d=%1").arg(seconds)};
}
// Output options, so they must follow all inputs: ffmpeg applies options to the next file named on
// its command line.
const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

// A decoded picture, RGB with 3 bytes a pixel.
struct Frame {
    // Either both members describe a whole picture, with `rgb` holding exactly width x height x 3
    // bytes, or `rgb` is empty because decoding failed. Test for emptiness before calling at(),
    // which checks no bounds.
    QSize size;
    QByteArray rgb;
    // Red, green and blue at a point.
    std::array<int, 3> at(int x, int y) const {
        // Rows are stored one after another without padding. In a picture 320 wide, the point (10,
        // 2) is at (2 * 320 + 10) * 3 = byte 1950.
        const qsizetype i = (qsizetype(y) * size.width() + x) * 3;
        // The bytes are read as unsigned because a plain char may be signed, and a bright 200
        // would then come out as -56.
        return {quint8(rgb[i]), quint8(rgb[i + 1]), quint8(rgb[i + 2])};
    }
};

// The first frame as ffmpeg decodes it. With `autorotate` the display matrix
// is applied, as a player does.
Frame firstFrame(const QString& path, bool autorotate) {
    const Probe p = probe(path);
    Frame frame{p.videoSize(), {}};
    // ffmpeg swaps width and height when it applies a quarter turn in either direction, so the
    // expected size is swapped too. A half turn keeps it. The rotation is looked for in the first
    // side data entry.
    const QJsonArray side = p.video()["side_data_list"].toArray();
    if (autorotate && !side.isEmpty() && std::abs(side[0].toObject()["rotation"].toInt()) == 90)
        frame.size.transpose();
    QStringList args{"-v", "error"};
    // An input option: it works only in front of the `-i` it belongs to.
    if (!autorotate)
        args << "-noautorotate";
    args << "-i" << path << "-frames:v"
         << "1"
         << "-f"
         << "rawvideo"
         << "-pix_fmt"
         << "rgb24"
         << "-";
    bool ok = false;
    frame.rgb = runTool(QStringLiteral("ffmpeg"), args, &ok);
    // A byte count that does not match the expected size would make at() read wrong pixels, so
    // such a picture is returned as an empty frame, like a failed decode.
    if (!ok || frame.rgb.size() != qsizetype(frame.size.width()) * frame.size.height() * 3)
        return {};
    return frame;
}

// Which quadrant of the picture is red: "top-left", "top-right",
// "bottom-left", "bottom-right", or "none".
QString redQuadrant(const Frame& frame) {
    if (frame.rgb.isEmpty())
        return QStringLiteral("none");
    // Samples the centre of each quadrant, far from the edges that compression blurs. For 320x180
    // that is x = 80 or 240 and y = 45 or 135. The thresholds leave room for the small colour
    // shifts of lossy video.
    for (int qy = 0; qy < 2; ++qy) {
        for (int qx = 0; qx < 2; ++qx) {
            const auto [r, g, b] = frame.at(frame.size.width() * (1 + 2 * qx) / 4,
                                            frame.size.height() * (1 + 2 * qy) / 4);
            if (r > 180 && g < 80 && b < 80)
                return QStringLiteral("%1-%2").arg(qy ? "bottom" : "top", qx ? "right" : "left");
        }
    }
    return QStringLiteral("none");
}

// Adds a Dolby Vision configuration record (dvcC) of `profile` with a base
// layer of signal `compatibility` to the HEVC sample entry of a one-track
// MP4 whose index comes last, as ffmpeg writes it: only the sizes of the
// boxes around the entry change. Empty when the file is not of that shape.
QByteArray withDolbyVisionRecord(QByteArray mp4, int profile, int compatibility) {
    // An MP4 box starts with a 4-byte size that counts the header too, then a 4-byte type, so this
    // one is 32 bytes and its payload begins at byte 8. The 16 bits at byte 10 pack profile, level
    // and flags: profile 8 gives 0x1035 and profile 5 gives 0x0A35. Bytes not set stay zero.
    QByteArray box(8 + 24, '\0');
    qToBigEndian(quint32(box.size()), box.data());
    box.replace(4, 4, "dvcC");
    box[8] = 1;  // version 1.0
    // level 6, RPU present, no enhancement layer, base layer present
    qToBigEndian(quint16(profile << 9 | 6 << 3 | 1 << 2 | 1), box.data() + 10);
    // The compatibility value fills the upper four bits of its byte, so 4 is stored as 0x40.
    box[12] = char(compatibility << 4);

    // Collects where the nested boxes start, from the outermost inwards. Each name is searched for
    // after the one before it, and the search begins at the last "moov" so that chance matches in
    // the media data ahead of it are passed over.
    QList<qsizetype> starts;
    qsizetype from = mp4.lastIndexOf("moov");
    for (const char* name : {"moov", "trak", "mdia", "minf", "stbl", "stsd", "hev1"}) {
        const qsizetype at = mp4.indexOf(name, from);
        if (from < 0 || at < 4)
            return {};
        // The name found is the box's type field; the box itself starts four bytes earlier, at its
        // size.
        starts << at - 4;
        from = at + 4;
    }
    // The index must reach exactly to the end of the file. Then the media data lies in front of it
    // and does not move when the index grows, so the chunk offsets stored in the index stay right.
    if (starts[0] + qFromBigEndian<quint32>(mp4.constData() + starts[0]) != mp4.size())
        return {};
    // The record becomes the last child of the sample entry. Every start collected lies before
    // this point, so the positions stay valid after the insertion.
    mp4.insert(starts.last() + qFromBigEndian<quint32>(mp4.constData() + starts.last()), box);
    // All seven boxes contain the new record, so each size grows by its 32 bytes. Leaving out one
    // level would make a reader lose its place in the file.
    for (const qsizetype start : starts) {
        const quint32 size = qFromBigEndian<quint32>(mp4.constData() + start);
        qToBigEndian(quint32(size + box.size()), mp4.data() + start);
    }
    return mp4;
}

}  // namespace

class TestVideoConverter : public QObject {
    Q_OBJECT

private:
    RowFolders tmp_;
    // Lives as long as the test object and is shared by all rows, so an expensive clip can be made
    // once and reused. File names must therefore be distinct for distinct content.
    QString src_;  // fixtures
    QString out_;  // a fresh, empty output folder for each test row

private Q_SLOTS:
    void initTestCase() {
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        // The failure tests compare error texts in Vietnamese, so the language must not depend on
        // the machine.
        Lang::shared().setChoice(AppLanguage::vi);
        QVERIFY(tmp_.isValid());
        src_ = tmp_.filePath(QStringLiteral("src"));
        QVERIFY(QDir().mkpath(src_));
    }
    // Runs before each data row as well as each plain test, which lets the tests compare the
    // folder's whole content.
    void init() {
        out_ = tmp_.nextOutput();
        QVERIFY(!out_.isEmpty());
    }

    // The quality limits the short side, whichever way the picture lies, and never enlarges. For
    // 1080x1920 at 540p the long side becomes 1920 * 540 / 1080 = 960.
    void presetSizes_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<VideoQuality>("quality");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("1080p landscape at 720p")
            << QSize(1920, 1080) << VideoQuality::p720 << QSize(1280, 720);
        QTest::newRow("small at 1080p is not enlarged")
            << QSize(640, 480) << VideoQuality::p1080 << QSize(640, 480);
        QTest::newRow("portrait at 720p fits a portrait box")
            << QSize(1080, 1920) << VideoQuality::p720 << QSize(720, 1280);
        QTest::newRow("portrait at 540p")
            << QSize(1080, 1920) << VideoQuality::p540 << QSize(540, 960);
        // 1000 * 540 / 700 is about 771.4, and the nearest even number is 772. H.264 with 4:2:0
        // chroma needs even sides.
        QTest::newRow("wide at 540p keeps the aspect ratio")
            << QSize(1000, 700) << VideoQuality::p540 << QSize(772, 540);
        QTest::newRow("odd size at high becomes even")
            << QSize(641, 481) << VideoQuality::high << QSize(640, 480);
        // Without scaling an odd side loses one pixel: 333x201 becomes 332x200, not 334x202, which
        // would be larger than the source.
        QTest::newRow("odd size at 1080p becomes even")
            << QSize(333, 201) << VideoQuality::p1080 << QSize(332, 200);
    }
    void presetSizes() {
        QFETCH(QSize, source);
        QFETCH(VideoQuality, quality);
        QFETCH(QSize, expected);
        const QString clip =
            src_ + QStringLiteral("/size-%1x%2.mkv").arg(source.width()).arg(source.height());
        // Two rows use the same 1080x1920 source, so an existing clip is kept. No pixel format is
        // requested here, because x264 refuses odd sizes such as 641x481 in yuv420p.
        if (!QFile::exists(clip))
            QVERIFY(ffmpeg(picture(source.width(), source.height(), 0.5) +
                               QStringList{"-c:v", "libx264", "-preset", "ultrafast"},
                           clip));

        const Outcome outcome = convert(clip, out_ + "/clip - đã nén.mp4", quality);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.written, QUrl::fromLocalFile(out_ + "/clip - đã nén.mp4"));
        const QString problem = outputProblem(outcome.written.toLocalFile());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(probe(outcome.written.toLocalFile()).videoSize(), expected);
        // Compares the complete listing, so a temporary file left beside the result fails the test
        // as well.
        QCOMPARE(entries(out_), QStringList{"clip - đã nén.mp4"});
    }

    void rotationIsApplied_data() {
        // The turns are counter-clockwise: 90 degrees takes the red quadrant from top-left to
        // bottom-left, 180 to bottom-right and 270 to top-right. The quarter turns also swap
        // 320x180 into 180x320.
        QTest::addColumn<int>("rotateTag");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<QString>("red");
        // The stored picture is 320x180, blue with a red top-left quadrant.
        QTest::newRow("quarter turn") << 90 << QSize(180, 320) << "bottom-left";
        QTest::newRow("half turn") << 180 << QSize(320, 180) << "bottom-right";
        QTest::newRow("three quarters") << 270 << QSize(180, 320) << "top-right";
    }
    void rotationIsApplied() {
        QFETCH(int, rotateTag);
        QFETCH(QSize, expected);
        QFETCH(QString, red);
        const QString plain = src_ + "/quadrants.mp4";
        if (!QFile::exists(plain))
            QVERIFY(ffmpeg({"-f", "lavfi", "-i",
                            "color=c=blue:s=320x180:r=10:d=1,"
                            "drawbox=x=0:y=0:w=160:h=90:color=red:t=fill",
                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                           plain));
        // Copying into MP4 with a display rotation (FFmpeg 6 on) or a rotate
        // tag (FFmpeg 5) writes a display matrix.
        const QString rotated = src_ + QStringLiteral("/rotated-%1.mp4").arg(rotateTag);
        // The second command runs if the first one fails, as it does in an ffmpeg that does not
        // know the display rotation option.
        QVERIFY(
            ffmpeg({"-display_rotation:v:0", QString::number(rotateTag), "-i", plain, "-c", "copy"},
                   rotated) ||
            ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0",
                    QStringLiteral("rotate=%1").arg(rotateTag)},
                   rotated));
        // Makes sure that the copy really carries a display matrix; otherwise there would be no
        // rotation for the converter to apply.
        QVERIFY(probe(rotated).video().contains(QLatin1String("side_data_list")));
        // A player's view of the source is the reference for "upright".
        QCOMPARE(redQuadrant(firstFrame(rotated, true)), red);

        const Outcome outcome = convert(rotated, out_ + "/upright.mp4", VideoQuality::high);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        const QString path = outcome.written.toLocalFile();
        const QString problem = outputProblem(path);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(probe(path).videoSize(), expected);
        // Decoded without autorotation on purpose: the pixels themselves must be upright, so a
        // matrix merely passed on to the output would not satisfy this.
        QCOMPARE(redQuadrant(firstFrame(path, false)), red);
    }

    void streamsKept_data() {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("channels");
        // In the rows below, `channels` is the number expected in the output, and 0 stands for a
        // clip without sound.
        const QStringList v = picture(320, 240);
        QTest::newRow("picture only") << (v + h264) << "mp4" << QStringList{"video:h264"} << 0;
        QTest::newRow("picture and stereo sound")
            << (v + tone() + h264 + QStringList{"-c:a", "aac", "-ac", "2"}) << "mov"
            << QStringList{"video:h264", "audio:aac"} << 2;
        QTest::newRow("mono 48 kHz mp3 in AVI")
            << (v + QStringList{"-f", "lavfi", "-i", "sine=sample_rate=48000:d=1", "-c:v", "mpeg4",
                                "-c:a", "libmp3lame", "-ac", "1"})
            << "avi" << QStringList{"video:h264", "audio:aac"} << 1;
        QTest::newRow("5.1 sound is mixed to stereo")
            << (v + tone() + h264 + QStringList{"-c:a", "flac", "-ac", "6"}) << "mkv"
            << QStringList{"video:h264", "audio:aac"} << 2;
    }
    void streamsKept() {
        QFETCH(QStringList, inputs);
        QFETCH(QString, container);
        QFETCH(QStringList, expected);
        QFETCH(int, channels);
        // Hashing the arguments gives each row its own file name, so rows with the same container
        // do not overwrite one another's clip.
        const QString clip =
            src_ + QStringLiteral("/streams-%1.%2").arg(qHash(inputs.join(' '))).arg(container);
        QVERIFY(ffmpeg(inputs, clip));
        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::p540);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        const QString path = outcome.written.toLocalFile();
        const QString problem = outputProblem(path);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const Probe p = probe(path);
        QCOMPARE(p.streamKinds(), expected);
        // A clip without sound has no second stream, and the checks below index it.
        if (channels == 0)
            return;
        // Index 1 is the sound, as the comparison of the stream kinds above has just established
        // for the output. The sources here are likewise made with one picture followed by one
        // sound track.
        const QJsonObject sound = p.streams[1];
        const Probe source = probe(clip);
        // The sound keeps its rate, and lasts as long as the picture.
        QCOMPARE(sound["sample_rate"].toString(), source.streams[1]["sample_rate"].toString());
        // The 5.1 row expects 2 and the mono row 1: more than two channels are mixed down, but
        // mono is not widened.
        QCOMPARE(sound["channels"].toInt(), channels);
        QVERIFY2(std::abs(sound["duration"].toString().toDouble() - 1.0) < 0.1,
                 qPrintable(sound["duration"].toString()));
    }

    void phoneClipWithSeveralTracks() {
        // 10-bit HEVC turned a quarter, two sound tracks of which the second
        // is the default, and a timecode data track, in a QuickTime file.
        const QString plain = src_ + "/tracks-plain.mov";
        // The maps fix the track order: picture, 440 Hz mono, 880 Hz stereo. The dispositions then
        // take the default mark from the first sound track and give it to the second, so that
        // picking the first track and picking the default one lead to different results.
        QVERIFY(ffmpeg(picture(640, 360) + tone() +
                           QStringList{"-f",
                                       "lavfi",
                                       "-i",
                                       "sine=f=880:sample_rate=48000:d=1",
                                       "-map",
                                       "0:v",
                                       "-map",
                                       "1:a",
                                       "-map",
                                       "2:a",
                                       "-c:v",
                                       "libx265",
                                       "-preset",
                                       "ultrafast",
                                       "-pix_fmt",
                                       "yuv420p10le",
                                       "-x265-params",
                                       "log-level=none",
                                       "-c:a",
                                       "aac",
                                       "-ac:a:0",
                                       "1",
                                       "-ac:a:1",
                                       "2",
                                       "-disposition:a:0",
                                       "0",
                                       "-disposition:a:1",
                                       "default",
                                       "-timecode",
                                       "01:00:00:00"},
                       plain));
        // The turn is added in a separate copying step, with `-map 0` so that both sound tracks
        // are carried over; by default ffmpeg would pick just one of them.
        const QString clip = src_ + "/tracks.mov";
        // A display rotation (FFmpeg 6 on) or a rotate tag (FFmpeg 5).
        QVERIFY(
            ffmpeg({"-display_rotation:v:0", "90", "-i", plain, "-map", "0", "-c", "copy"}, clip) ||
            ffmpeg({"-i", plain, "-map", "0", "-c", "copy", "-metadata:s:v:0", "rotate=90"}, clip));
        const Probe source = probe(clip);
        // The timecode track must have survived the copy, or its absence from the output would
        // show nothing.
        QVERIFY2(source.streamKinds().join(' ').contains(QLatin1String("data:")),
                 qPrintable(source.streamKinds().join(' ')));

        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::p720);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        const QString path = outcome.written.toLocalFile();
        const QString problem = outputProblem(path);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const Probe p = probe(path);
        QCOMPARE(p.streamKinds(), (QStringList{"video:h264", "audio:aac"}));
        // The quarter turn makes 640x360 into 360x640, which already fits the portrait 720x1280
        // box and is therefore not scaled.
        QCOMPARE(p.videoSize(), QSize(360, 640));
        // The default track: stereo at 48 kHz, not the first (mono, 44.1 kHz).
        QCOMPARE(p.streams[1]["channels"].toInt(), 2);
        QCOMPARE(p.streams[1]["sample_rate"].toString(), QStringLiteral("48000"));
    }

    void subtitlesInSource() {
        // A subtitle track in the source is not copied.
        QFile srt(src_ + "/words.srt");
        QVERIFY(srt.open(QIODevice::WriteOnly));
        srt.write("1\n00:00:00,000 --> 00:00:00,900\nXin chào\n");
        // Closing writes out the buffered text before ffmpeg, a separate process, reads the file.
        srt.close();
        const QString clip = src_ + "/subtitled.mkv";
        QVERIFY(ffmpeg(picture(320, 240) + QStringList{"-i", srt.fileName()} + h264 +
                           QStringList{"-c:s", "srt"},
                       clip));
        // Without a subtitle track in the clip, the comparison at the end would pass for the wrong
        // reason.
        QVERIFY(probe(clip).streamKinds().contains(QStringLiteral("subtitle:subrip")));
        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::p720);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(probe(outcome.written.toLocalFile()).streamKinds(), QStringList{"video:h264"});
    }

    void tenBitBecomesEightBit() {
        const QString clip = src_ + "/ten-bit.mp4";
        QVERIFY(ffmpeg(
            picture(640, 360) + QStringList{"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt",
                                            "yuv420p10le", "-x265-params", "log-level=none"},
            clip));
        QCOMPARE(probe(clip).video()["pix_fmt"].toString(), QStringLiteral("yuv420p10le"));
        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::p1080);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        const QString path = outcome.written.toLocalFile();
        const QString problem = outputProblem(path);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // High is an 8-bit profile; had the ten bits been kept, H.264 would need High 10, which
        // many players cannot decode.
        QCOMPARE(probe(path).video()["profile"].toString(), QStringLiteral("High"));
        QCOMPARE(probe(path).videoSize(), QSize(640, 360));
    }

    // A player picks the conversion to RGB from these tags. Sources without tags are expected to
    // get the usual ones for their size, tagged sources keep theirs, and RGB sources, which have
    // no YUV matrix of their own, get the one used for the conversion.
    void colourTagsDescribeThePixels_data() {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QStringList>("expected");  // matrix, primaries, transfer
        const QStringList bt709{"bt709", "bt709", "bt709"};
        QTest::newRow("untagged HD is BT.709")
            << (picture(1280, 720, 0.3) + h264) << "mp4" << bt709;
        QTest::newRow("untagged SD is BT.601")
            << (picture(320, 240, 0.3) + h264) << "mp4"
            << QStringList{"smpte170m", "smpte170m", "smpte170m"};
        QTest::newRow("SD tagged PAL keeps its tags")
            // On the frames: FFmpeg 7 no longer takes an encoder's colour
            // options over the frames' own.
            << (picture(320, 240, 0.3) + h264 +
                QStringList{
                    "-vf",
                    "setparams=colorspace=bt470bg:color_primaries=bt470bg:color_trc=bt470bg"})
            << "mp4" << QStringList{"bt470bg", "bt470bg", "bt470bg"};  // FFmpeg's name of gamma 2.8
        QTest::newRow("RGB source gets a YUV matrix")
            << (picture(1280, 720, 0.3) + QStringList{"-c:v", "libx264rgb", "-preset", "ultrafast"})
            << "mkv" << bt709;
        QTest::newRow("RGB source in SD")
            << (picture(320, 240, 0.3) + QStringList{"-c:v", "libx264rgb", "-preset", "ultrafast"})
            << "mkv" << QStringList{"smpte170m", "smpte170m", "smpte170m"};
    }
    void colourTagsDescribeThePixels() {
        QFETCH(QStringList, inputs);
        QFETCH(QString, container);
        QFETCH(QStringList, expected);
        const QString clip =
            src_ + QStringLiteral("/colour-%1.%2").arg(qHash(inputs.join(' '))).arg(container);
        QVERIFY(ffmpeg(inputs, clip));
        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::p1080);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        const QJsonObject v = probe(outcome.written.toLocalFile()).video();
        QCOMPARE((QStringList{v["color_space"].toString(), v["color_primaries"].toString(),
                              v["color_transfer"].toString()}),
                 expected);
        // Video range is expected for all rows, the RGB ones included, although their source
        // pixels span the full range.
        QCOMPARE(v["color_range"].toString(), QStringLiteral("tv"));
        // The pixels match the tags: testsrc2's first bar stays red.
        const Frame frame = firstFrame(outcome.written.toLocalFile(), true);
        QVERIFY(!frame.rgb.isEmpty());
        // One sixteenth of the width is well inside the first bar: x = 80 in a 1280 wide picture
        // and x = 20 in a 320 wide one. Right tags on pixels converted with another matrix would
        // shift this red, which the tag comparison alone cannot notice.
        const auto [r, g, b] = frame.at(frame.size.width() / 16, frame.size.height() / 2);
        QVERIFY2(r > 200 && g < 60 && b < 60,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(r).arg(g).arg(b)));
    }

    // For both transfers one row scales the picture down and the other keeps its 640x360, so tone
    // mapping is tested with and without scaling.
    void hdrIsToneMappedToSdr_data() {
        QTest::addColumn<QString>("transfer");
        QTest::addColumn<VideoQuality>("quality");
        QTest::newRow("HLG at 720p") << "arib-std-b67" << VideoQuality::p720;
        QTest::newRow("HLG kept full size") << "arib-std-b67" << VideoQuality::high;
        QTest::newRow("PQ at 540p") << "smpte2084" << VideoQuality::p540;
        QTest::newRow("PQ at 1080p") << "smpte2084" << VideoQuality::p1080;
    }
    void hdrIsToneMappedToSdr() {
        QFETCH(QString, transfer);
        QFETCH(VideoQuality, quality);
        // As a phone records it: 10-bit HEVC, BT.2020, SDR white at the
        // 203 cd/m2 of HDR reference white, tagged in the bitstream.
        const QString clip = src_ + QStringLiteral("/hdr-%1.mp4").arg(transfer);
        // The name depends on the transfer alone, so the two rows of a transfer share one clip;
        // the quality plays no part in making it.
        if (!QFile::exists(clip))
            QVERIFY(
                ffmpeg(picture(640, 360, 0.5) +
                           QStringList{"-vf",
                                       QStringLiteral("zscale=tin=709:min=709:pin=709:t=%1:"
                                                      "m=2020_ncl:p=2020:r=tv:npl=203,"
                                                      "format=yuv420p10le")
                                           .arg(transfer),
                                       "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                       QStringLiteral("log-level=none:colorprim=bt2020:"
                                                      "transfer=%1:colormatrix=bt2020nc")
                                           .arg(transfer)},
                       clip));
        // If the transfer were lost while encoding, the converter would see an ordinary SDR clip
        // and the test would no longer cover tone mapping.
        QCOMPARE(probe(clip).video()["color_transfer"].toString(), transfer);

        const Outcome outcome = convert(clip, out_ + "/out.mp4", quality);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        const QString path = outcome.written.toLocalFile();
        const QString problem = outputProblem(path);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QJsonObject v = probe(path).video();
        QCOMPARE((QStringList{v["color_space"].toString(), v["color_primaries"].toString(),
                              v["color_transfer"].toString(), v["color_range"].toString()}),
                 (QStringList{"bt709", "bt709", "bt709", "tv"}));
        // Bars as bright and as colourful as the SDR picture they came from;
        // shown untouched, HLG or PQ would come out dim and pale.
        const Frame frame = firstFrame(path, true);
        QVERIFY(!frame.rgb.isEmpty());
        // Reads the middle of one of six equal bars, near the bottom of the picture. At 640x360,
        // bars 0, 2 and 5 are sampled at x = 53, 266 and 586, with y = 324.
        const auto bar = [&](int i) {
            return frame.at(frame.size.width() * (2 * i + 1) / 12, frame.size.height() * 9 / 10);
        };
        const auto red = bar(0), yellow = bar(2), cyan = bar(5);
        // Put together before the checks so that a failure of one colour prints all three, which
        // tells a dim picture from one with a wrong hue.
        const QString seen = QStringLiteral("red %1 %2 %3, yellow %4 %5 %6, cyan %7 %8 %9")
                                 .arg(red[0])
                                 .arg(red[1])
                                 .arg(red[2])
                                 .arg(yellow[0])
                                 .arg(yellow[1])
                                 .arg(yellow[2])
                                 .arg(cyan[0])
                                 .arg(cyan[1])
                                 .arg(cyan[2]);
        QVERIFY2(red[0] > 200 && red[1] < 70 && red[2] < 70, qPrintable(seen));
        QVERIFY2(yellow[0] > 200 && yellow[1] > 200 && yellow[2] < 70, qPrintable(seen));
        QVERIFY2(cyan[0] < 70 && cyan[1] > 180 && cyan[2] > 180, qPrintable(seen));
    }

    void dolbyVision_data() {
        QTest::addColumn<int>("profile");
        QTest::addColumn<int>("compatibility");
        QTest::addColumn<QString>("error");
        QTest::newRow("profile 8.4 converts through its HLG base layer") << 8 << 4 << QString();
        QTest::newRow("profile 5 has no base layer a player shows")
            << 5 << 0
            << QStringLiteral(
                   "Video Dolby Vision này không có lớp hình tương thích nên không chuyển được");
    }
    // The picture data is plain HLG in both rows; what differs is the record patched into the
    // index. The converter's decision can therefore come from nothing but that record.
    void dolbyVision() {
        QFETCH(int, profile);
        QFETCH(int, compatibility);
        QFETCH(QString, error);
        const QString base = src_ + QStringLiteral("/dv-base.mp4");
        if (!QFile::exists(base))
            QVERIFY(ffmpeg(
                picture(320, 180) + QStringList{"-vf",
                                                "zscale=tin=709:min=709:pin=709:t=arib-std-b67:"
                                                "m=2020_ncl:p=2020:r=tv:npl=203,format=yuv420p10le",
                                                "-c:v", "libx265", "-preset", "ultrafast",
                                                "-x265-params",
                                                "log-level=none:colorprim=bt2020:"
                                                "transfer=arib-std-b67:colormatrix=bt2020nc"},
                base));
        QFile in(base);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray tagged = withDolbyVisionRecord(in.readAll(), profile, compatibility);
        // Empty means that the file does not have the box layout the patch relies on, so the test
        // stops here instead of converting an untagged clip.
        QVERIFY(!tagged.isEmpty());
        const QString clip = src_ + QStringLiteral("/dv-%1.mp4").arg(profile);
        QFile out(clip);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(tagged) == tagged.size());
        // The data must be on disk before the probe and the converter open the file by name.
        out.close();
        const QJsonArray sideData = probe(clip).video()["side_data_list"].toArray();
        QVERIFY(!sideData.isEmpty());
        // Reading the profile back through ffprobe proves that the patched boxes still parse and
        // that the record sits where a demuxer looks for it.
        QCOMPARE(sideData[0].toObject()["dv_profile"].toInt(), profile);

        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::p540);
        QCOMPARE(outcome.error, error);
        // Hidden files are counted too, so a leftover with a leading dot is noticed: one file
        // after a success, none after a refusal.
        QCOMPARE(QDir(out_).entryList(QDir::Files | QDir::Hidden).size(), error.isEmpty() ? 1 : 0);
        if (error.isEmpty()) {
            const QJsonObject v = probe(outcome.written.toLocalFile()).video();
            QCOMPARE(v["color_transfer"].toString(), QStringLiteral("bt709"));
        }
    }

    void soundStaysInSync_data() {
        // A white flash and a beep at the start of every second, 4 seconds;
        // Matroska keeps timestamp gaps as they are.
        QTest::addColumn<QString>("pictureFilter");
        QTest::addColumn<QStringList>("sound");
        // A 1000 Hz tone during the first 0.12 s of every second, silent otherwise. The
        // placeholder takes the length in seconds.
        const QString beeps = QStringLiteral(
            "aevalsrc='0.8*sin(2*PI*1000*t)*lt(mod(t,1),0.12)':"
            "s=48000:d=%1");
        // The gap from 1.3 to 1.6 s falls in silence, so all four beeps survive. If the converter
        // joined the sound across the gap, the beeps at 2 and 3 s would come 0.3 s early.
        QTest::newRow("dropped sound packets")
            << "null"
            << QStringList{"-f", "lavfi", "-i",
                           beeps.arg(4) + ",aselect='not(between(t,1.3,1.6))'"};
        // Three seconds of sound shifted by one put the beeps at 1, 2 and 3 s. If the shift were
        // lost they would fall on the flashes at 0, 1 and 2 s and still look in sync, which is why
        // the test also demands a last beep after 2.9 s.
        QTest::newRow("sound starts a second late")
            << "null" << QStringList{"-itsoffset", "1", "-f", "lavfi", "-i", beeps.arg(3)};
        // Frames vanish between the flashes, never during one. Were the remaining frames spaced
        // evenly, the later flashes would move ahead of their beeps.
        QTest::newRow("variable frame rate picture")
            << "select='not(between(t,0.4,0.9)+between(t,2.3,2.6))'"
            << QStringList{"-f", "lavfi", "-i", beeps.arg(4)};
    }
    // Measures flashes and beeps in the output and pairs them by time. In the filter, the 0.005
    // added to t keeps a frame whose time is rounded to just below a whole second from missing its
    // flash.
    void soundStaysInSync() {
        QFETCH(QString, pictureFilter);
        QFETCH(QStringList, sound);
        const QString clip =
            src_ + QStringLiteral("/sync-%1.mkv").arg(qHash(pictureFilter + sound.join(' ')));
        // The flash is lit from the frame at each whole second.
        QVERIFY(ffmpeg(QStringList{"-f", "lavfi", "-i",
                                   "color=c=black:s=320x240:r=25:d=4,drawbox=c=white:t=fill:"
                                   "enable='lt(mod(t+0.005,1),0.12)'," +
                                       pictureFilter} +
                           sound +
                           QStringList{"-fps_mode", "vfr", "-c:v", "libx264", "-preset",
                                       "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"},
                       clip));
        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::p540);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        const QString path = outcome.written.toLocalFile();

        const QList<double> flashes = flashStarts(path);
        const QList<double> beeps = beepStarts(path);
        QVERIFY2(flashes.size() == 4 && flashes.last() > 2.9,
                 qPrintable(QStringLiteral("flashes %1").arg(flashes.size())));
        // Every beep heard is heard with its flash, the last one included.
        QVERIFY2(beeps.size() >= 3 && beeps.last() > 2.9,
                 qPrintable(QStringLiteral("beeps %1").arg(beeps.size())));
        // Goes from beeps to flashes and not the other way round, because the clip with late sound
        // has no beep for its first flash.
        for (double beep : beeps) {
            double nearest = 1e9;
            for (double flash : flashes)
                nearest = std::min(nearest, std::abs(flash - beep));
            // 0.04 s is the length of one frame at 25 frames a second.
            QVERIFY2(nearest <= 0.04,
                     qPrintable(QStringLiteral("beep at %1 s is %2 s off").arg(beep).arg(nearest)));
        }
        // The clip keeps its length.
        const double duration = probe(path).format["duration"].toString().toDouble();
        // Catches an output cut short or stretched, which well-matched beeps alone would not
        // reveal. The tolerance covers the padding of the last frames.
        QVERIFY2(std::abs(duration - 4.0) < 0.1, qPrintable(QString::number(duration)));
    }

    void interlacedTransportStream() {
        // A camcorder-like .ts: interlaced H.264 (top field first) with MP2
        // sound in an MPEG transport stream.
        const QString clip = src_ + "/camcorder.ts";
        // The source has 50 frames a second for 2 seconds. Interleaving joins them in pairs, so
        // 100 pictures become 50 interlaced frames whose two fields show different moments; moving
        // edges then have the comb pattern that must be removed.
        QVERIFY(ffmpeg({"-f",           "lavfi",
                        "-i",           "testsrc2=s=720x576:r=50:d=2",
                        "-f",           "lavfi",
                        "-i",           "sine=d=2",
                        "-vf",          "tinterlace=mode=interleave_top,setfield=tff",
                        "-c:v",         "libx264",
                        "-preset",      "ultrafast",
                        "-flags",       "+ildct+ilme",
                        "-x264-params", "tff=1",
                        "-c:a",         "mp2",
                        "-f",           "mpegts"},
                       clip));
        // All 50 frames have to be detected as interlaced in the source, otherwise a low count in
        // the output would mean little.
        QCOMPARE(interlacedFrames(clip), 50);
        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::high);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        const QString path = outcome.written.toLocalFile();
        const QString problem = outputProblem(path);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(probe(path).streamKinds(), (QStringList{"video:h264", "audio:aac"}));
        QCOMPARE(probe(path).videoSize(), QSize(720, 576));
        // No combing left: the field detector sees progressive frames (it
        // takes a few of the test picture's sharp edges for fields).
        const int combed = interlacedFrames(path);
        // The lower bound turns down a negative count, so that it cannot pass as "few combed
        // frames".
        QVERIFY2(combed >= 0 && combed <= 5, qPrintable(QString::number(combed)));
    }

    void unusableSourceFails_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("truncated before its index") << "truncated";
        QTest::newRow("text named .mp4") << "text";
        QTest::newRow("empty file") << "empty";
        QTest::newRow("picture named .mp4") << "png";
        QTest::newRow("missing file") << "missing";
        // Codecs no phone, camera or web page records in.
        QTest::newRow("FFV1 video") << "ffv1";
        QTest::newRow("Ut Video") << "utvideo";
    }
    // Whatever goes wrong, the caller must see the same three things: one general error text, no
    // report of 1.0 and an empty folder.
    void unusableSourceFails() {
        QFETCH(QString, kind);
        // All kinds get the .mp4 ending whatever they contain, so the name gives no hint.
        // "missing" has no branch below and so leaves no file at this path.
        const QString source = src_ + "/broken-" + kind + ".mp4";
        if (kind == QLatin1String("truncated")) {
            const QString whole = src_ + "/whole.mp4";
            QVERIFY(ffmpeg(picture(320, 240) + h264, whole));
            QFile in(whole);
            QVERIFY(in.open(QIODevice::ReadOnly));
            // ffmpeg writes the MP4 index last unless told otherwise, so the first half of the
            // file has none. The QFile closes at the end of its branch, before the converter opens
            // the path.
            QFile cut(source);
            QVERIFY(cut.open(QIODevice::WriteOnly));
            cut.write(in.read(in.size() / 2));
        } else if (kind == QLatin1String("text")) {
            QFile text(source);
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write(QByteArray("Đây không phải là video.\n").repeated(200));
        } else if (kind == QLatin1String("empty")) {
            QFile empty(source);
            // Opening for writing is enough to create the file with zero bytes.
            QVERIFY(empty.open(QIODevice::WriteOnly));
        } else if (kind == QLatin1String("png")) {
            QVERIFY(ffmpeg(
                picture(64, 64) + QStringList{"-frames:v", "1", "-f", "image2", "-c:v", "png"},
                source));
        } else if (kind == QLatin1String("ffv1")) {
            // The format must be named, because ffmpeg would otherwise choose MP4 from the ending.
            // The container is thus readable and the codec is what gets refused.
            QVERIFY(
                ffmpeg(picture(320, 240) + QStringList{"-c:v", "ffv1", "-f", "matroska"}, source));
        } else if (kind == QLatin1String("utvideo")) {
            QVERIFY(
                ffmpeg(picture(320, 240) + QStringList{"-c:v", "utvideo", "-f", "avi"}, source));
        }

        const Outcome outcome = convert(source, out_ + "/out.mp4", VideoQuality::p720);
        QCOMPARE(outcome.error, QStringLiteral("Không xử lý được video này"));
        QVERIFY(!outcome.reports.contains(1.0));
        QCOMPARE(entries(out_), QStringList());
    }

    void writeFailureGivesLibraryText() {
        // A file size limit fails the writes midway, as a full disk would.
        const QString clip = src_ + "/for-full-disk.mkv";
        // The clip is made before the limit applies, so that the limit hits the converter's output
        // and not this fixture.
        QVERIFY(ffmpeg(picture(640, 480, 2) + h264, clip));
        Outcome outcome;
        {
            // The inner scope ends the limit's lifetime right after the conversion, so the checks
            // and later tests run without it. 20000 bytes is too little for two seconds of
            // 640x480.
            const FileSizeLimit limit(20000);
            QVERIFY(limit.active());
            outcome = convert(clip, out_ + "/out.mp4", VideoQuality::high);
        }

        // EFBIG is what a write past the process's file size limit reports. The system's own
        // wording is expected here, unlike the general text used for sources that cannot be read.
        QCOMPARE(outcome.error, QString::fromLocal8Bit(std::strerror(EFBIG)));
        QVERIFY(!outcome.reports.contains(1.0));
        QCOMPARE(entries(out_), QStringList());
    }

    // The reports must stay within 0 and 1, never fall, and reach 1.0 exactly once, as the last
    // one. A caller can therefore take 1.0 as the sign of success; the failure tests check that it
    // does not appear there.
    void progressRisesAndEndsWithOne() {
        const QString clip = src_ + "/progress.mkv";
        QVERIFY(ffmpeg(picture(640, 360, 3) + tone(3) + h264 + QStringList{"-c:a", "aac"}, clip));
        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::high);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QVERIFY(outcome.reports.size() >= 2);
        QCOMPARE(outcome.reports.count(1.0), 1);
        QCOMPARE(outcome.reports.last(), 1.0);
        for (qsizetype i = 0; i < outcome.reports.size(); ++i) {
            QVERIFY(outcome.reports[i] >= 0.0 && outcome.reports[i] <= 1.0);
            if (i > 0)
                QVERIFY2(outcome.reports[i] >= outcome.reports[i - 1],
                         qPrintable(QStringLiteral("report %1 fell").arg(i)));
        }
    }

    void cancelStopsAndLeavesNothing_data() {
        QTest::addColumn<bool>("beforeStart");
        QTest::newRow("set before the call") << true;
        QTest::newRow("set while exporting") << false;
    }
    void cancelStopsAndLeavesNothing() {
        QFETCH(bool, beforeStart);
        const QString clip = src_ + "/long.mkv";
        if (!QFile::exists(clip))
            QVERIFY(ffmpeg(picture(640, 360, 30) + h264, clip));
        // In the first row the flag is up before convert() is called. In the second it starts down
        // and the progress callback raises it, so cancelling happens inside the run without
        // depending on timing.
        CancelFlag cancel{beforeStart};
        // The first report comes at once; the flag is then seen at the next
        // packet, long before this 300-frame clip could be done.
        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::high, &cancel,
                                        [&](double) { cancel = true; });
        // Cancelling is reported through the error text like a failure, but with its own wording,
        // the same for both rows.
        QCOMPARE(outcome.error, QStringLiteral("Đã huỷ"));
        QVERIFY(!outcome.reports.contains(1.0));
        QCOMPARE(entries(out_), QStringList());
    }

    // The index is moved before the pictures (faststart), so that a phone
    // or a browser plays the file while it still loads: the muxer reads back
    // what it wrote through the same descriptor it writes to. The top-level
    // boxes tile the whole file.
    void indexComesFirst() {
        const QString clip = src_ + "/index.mkv";
        QVERIFY(ffmpeg(picture(640, 360, 2) + tone(2) + h264 + QStringList{"-c:a", "aac"}, clip));
        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::p540);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        const QString problem = outputProblem(outcome.written.toLocalFile());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QByteArray mp4 = readFile(outcome.written.toLocalFile());
        QStringList boxes;
        qsizetype at = 0;
        while (at + 8 <= mp4.size()) {
            const quint32 size = qFromBigEndian<quint32>(mp4.constData() + at);
            QVERIFY2(size >= 8, "a top-level box of 64-bit or no size");
            boxes << QString::fromLatin1(mp4.mid(at + 4, 4));
            at += size;
        }
        QCOMPARE(at, mp4.size());
        QCOMPARE(boxes.value(0), QStringLiteral("ftyp"));
        QVERIFY2(boxes.contains("moov") && boxes.contains("mdat"), qPrintable(boxes.join(u' ')));
        QVERIFY2(boxes.indexOf("moov") < boxes.indexOf("mdat"), qPrintable(boxes.join(u' ')));
    }

    void takenNameGetsNextFree() {
        const QString clip = src_ + "/taken.mkv";
        QVERIFY(ffmpeg(picture(320, 240) + h264, clip));
        QFile taken(out_ + "/clip.mp4");
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("someone else's");
        // Flushes the 14 bytes to disk, so that the size compared at the end is that of a finished
        // file.
        taken.close();
        const Outcome outcome = convert(clip, out_ + "/clip.mp4", VideoQuality::p540);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        // The number goes in front of the ending, and the URL returned names the file really
        // written, not the one asked for. Callers must use it instead of their own path.
        QCOMPARE(outcome.written, QUrl::fromLocalFile(out_ + "/clip (1).mp4"));
        // The size of the text written above; any overwriting by the converter would change it.
        QCOMPARE(QFileInfo(out_ + "/clip.mp4").size(), qint64(14));
        // The numbered name comes first because a space sorts before a dot.
        QCOMPARE(entries(out_), (QStringList{"clip (1).mp4", "clip.mp4"}));
    }
};

// The tests use no windows, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestVideoConverter)
#include "TestVideoConverter.moc"
