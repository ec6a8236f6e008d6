// The video engine keeps time: every frame of the source comes out, the
// output lasts as long as the source, and picture and sound start together
// and stay together, interlaced camcorder and TV clips included. Clips with a
// white flash and a beep at the start of every second are made by the
// `ffmpeg` program; the outputs are measured with ffprobe and by decoding.
#include "VideoConverter.h"

#include "support/MediaTools.h"
#include "support/RowFolders.h"
#include "support/VideoRun.h"

#include "Lang.h"
#include "SettingsStore.h"

#include <QTest>

#include <cmath>

using namespace MediaTools;
using namespace VideoRun;

namespace {

// A beep of 1 kHz for the first 0.12 s of every second.
QString beeps(double seconds) {
    return QStringLiteral("aevalsrc='0.8*sin(2*PI*1000*t)*lt(mod(t,1),0.12)':s=48000:d=%1")
        .arg(seconds);
}

// A moving test picture, dimmed so that a white flash at the start of every
// second stands out.
QString flashingPicture(const QString& size, const QString& rate, double seconds) {
    return QStringLiteral(
               "testsrc2=s=%1:r=%2:d=%3,lutyuv=y=val/3,"
               "drawbox=c=white:t=fill:enable='lt(mod(t+0.005,1),0.12)'")
        .arg(size, rate)
        .arg(seconds);
}

// Why the timing of `output` is not that of a source of `frames` frames at
// `rate` frames a second with a flash and a beep every second; empty when
// it is.
QString timingProblem(const QString& output, int frames, double rate) {
    const int written = frameCount(output);
    if (written != frames)
        return QStringLiteral("%1 frames from %2").arg(written).arg(frames);
    const Probe p = probe(output);
    const double duration = p.video()["duration"].toString().toDouble();
    if (std::abs(duration - frames / rate) > 1 / rate + 0.001)
        return QStringLiteral("picture lasts %1 s, the source %2 s")
            .arg(duration)
            .arg(frames / rate);
    const QStringList fps = p.video()["avg_frame_rate"].toString().split('/');
    if (fps.size() != 2 || std::abs(fps[0].toDouble() / fps[1].toDouble() - rate) > 0.01)
        return QStringLiteral("frame rate %1").arg(p.video()["avg_frame_rate"].toString());
    const QList<double> flashes = flashStarts(output);
    const QList<double> sounds = beepStarts(output);
    const int seconds = int(std::ceil(frames / rate - 0.01));
    if (flashes.size() != seconds || sounds.size() != seconds)
        return QStringLiteral("%1 flashes and %2 beeps in %3 s")
            .arg(flashes.size())
            .arg(sounds.size())
            .arg(seconds);
    for (int i = 0; i < seconds; ++i) {
        if (std::abs(flashes[i] - sounds[i]) > 0.04)
            return QStringLiteral("flash at %1 s, beep at %2 s").arg(flashes[i]).arg(sounds[i]);
    }
    if (flashes.first() > 0.04)
        return QStringLiteral("the picture starts %1 s late").arg(flashes.first());
    return {};
}

}  // namespace

class TestVideoTiming : public QObject {
    Q_OBJECT

private:
    RowFolders tmp_;
    QString out_;  // a fresh, empty output folder for each test row

private Q_SLOTS:
    void initTestCase() {
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
        QVERIFY(tmp_.isValid());
    }
    void init() {
        out_ = tmp_.nextOutput();
        QVERIFY(!out_.isEmpty());
    }

    void interlacedKeepsTimeAndFrames_data() {
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("fieldRate");
        QTest::addColumn<QStringList>("coding");
        QTest::addColumn<bool>("topFirst");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("sound");
        const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-flags", "+ildct+ilme"};
        const QStringList mpeg2{"-c:v", "mpeg2video", "-b:v", "6M", "-flags", "+ildct+ilme"};
        const QStringList mp2{"-c:a", "mp2", "-b:a", "192k"};
        const QStringList aac{"-c:a", "aac"};
        const QStringList ac3{"-c:a", "ac3"};
        // 50i and 60i as camcorders, TV recorders and DVDs store them.
        QTest::newRow("1080i H.264, top first, transport stream")
            << "1920x1080"
            << "50" << h264 << true << "avchd.ts" << mp2;
        QTest::newRow("H.264, bottom first, Blu-ray transport stream")
            << "720x576"
            << "50" << h264 << false << "camcorder.m2ts" << ac3;
        QTest::newRow("H.264 60i, top first, Matroska")
            << "720x480"
            << "60000/1001" << h264 << true << "recording.mkv" << aac;
        QTest::newRow("H.264, bottom first, QuickTime")
            << "720x576"
            << "50" << h264 << false << "camera.mov" << aac;
        QTest::newRow("MPEG-2, top first, program stream")
            << "720x576"
            << "50" << mpeg2 << true << "dvd.mpg" << mp2;
        QTest::newRow("MPEG-2 60i, bottom first, transport stream")
            << "720x480"
            << "60000/1001" << mpeg2 << false << "tv.ts" << ac3;
        QTest::newRow("MPEG-2, top first, QuickTime")
            << "720x576"
            << "50" << mpeg2 << true << "hdv.mov" << (QStringList{"-c:a", "pcm_s16le"});
    }
    void interlacedKeepsTimeAndFrames() {
        QFETCH(QString, size);
        QFETCH(QString, fieldRate);
        QFETCH(QStringList, coding);
        QFETCH(bool, topFirst);
        QFETCH(QString, file);
        QFETCH(QStringList, sound);
        // Fields of two successive pictures woven into one frame, as an
        // interlaced camera films them: half the field rate in frames.
        const QString clip = tmp_.filePath(file);
        QStringList args{"-f",
                         "lavfi",
                         "-i",
                         flashingPicture(size, fieldRate, 3),
                         "-f",
                         "lavfi",
                         "-i",
                         beeps(3),
                         "-vf",
                         topFirst ? "tinterlace=mode=interleave_top,setfield=tff"
                                  : "tinterlace=mode=interleave_bottom,setfield=bff"};
        args << coding << sound;
        if (coding.contains(QLatin1String("libx264")))
            args << "-x264-params" << (topFirst ? "tff=1" : "bff=1");
        else
            args << "-top" << (topFirst ? "1" : "0");
        if (file.endsWith(QLatin1String(".m2ts")))
            args << "-f"
                 << "mpegts"
                 << "-mpegts_m2ts_mode"
                 << "1";
        QVERIFY(ffmpeg(args, clip));
        const double rate = fieldRate == QLatin1String("50") ? 25 : 30000.0 / 1001;
        const int frames = frameCount(clip);
        QVERIFY2(std::abs(frames - 3 * rate) <= 1, qPrintable(QString::number(frames)));
        const int interlaced = interlacedFrames(clip);
        QVERIFY2(interlaced > frames / 2, qPrintable(QString::number(interlaced)));

        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::p540);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        const QString path = outcome.written.toLocalFile();
        const QString problem = outputProblem(path);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QString timing = timingProblem(path, frames, rate);
        QVERIFY2(timing.isEmpty(), qPrintable(timing));
        // No combing left: the field detector sees progressive frames (it
        // takes a few of the test picture's sharp edges for fields).
        const int combed = interlacedFrames(path);
        QVERIFY2(combed >= 0 && combed <= frames / 10, qPrintable(QString::number(combed)));
    }

    void everyFrameIsKept_data() {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<int>("frames");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("coding");
        const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
        QTest::newRow("50 frames in Matroska") << "25" << 50 << "fifty.mkv" << h264;
        QTest::newRow("166 frames at 29.97 in MP4")
            << "30000/1001" << 166 << "phone.mp4" << (h264 + QStringList{"-c:a", "aac"});
        QTest::newRow("one frame") << "25" << 1 << "one.mkv" << h264;
        QTest::newRow("two frames") << "30" << 2 << "two.mp4" << h264;
        QTest::newRow("MPEG-4 part 2 in AVI")
            << "25" << 40 << "old.avi" << (QStringList{"-c:v", "mpeg4", "-c:a", "mp3"});
    }
    void everyFrameIsKept() {
        QFETCH(QString, rate);
        QFETCH(int, frames);
        QFETCH(QString, file);
        QFETCH(QStringList, coding);
        const QString clip = tmp_.filePath(file);
        QVERIFY(ffmpeg(
            QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=320x240:r=%1").arg(rate),
                        "-f", "lavfi", "-i", "sine=sample_rate=48000", "-frames:v",
                        QString::number(frames), "-shortest"} +
                coding,
            clip));
        QCOMPARE(frameCount(clip), frames);

        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::p540);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        const QString path = outcome.written.toLocalFile();
        const QString problem = outputProblem(path);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(frameCount(path), frames);
        const QStringList fps = rate.split('/');
        const double perSecond = fps[0].toDouble() / fps.value(1, "1").toDouble();
        const double duration = probe(path).video()["duration"].toString().toDouble();
        QVERIFY2(std::abs(duration - frames / perSecond) <= 1 / perSecond + 0.001,
                 qPrintable(QStringLiteral("%1 s for %2 frames").arg(duration).arg(frames)));
    }
};

QTEST_GUILESS_MAIN(TestVideoTiming)
#include "TestVideoTiming.moc"
