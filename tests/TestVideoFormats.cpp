// The video engine on the formats people keep from older cameras, phones,
// discs and the web (MPEG-1, Windows Media, old DivX AVI, Flash video,
// Theora; AMR, ADPCM, WMA and DTS sound), on a sound track it cannot decode
// (the movie converts without sound and says so), and on files with sound
// and no picture. Each clip is made by the `ffmpeg` program with FFmpeg's
// own encoders; a row whose encoder this FFmpeg lacks is skipped.
#include "VideoConverter.h"

#include "support/MediaTools.h"
#include "support/RowFolders.h"
#include "support/VideoRun.h"

#include "Lang.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cmath>

using namespace MediaTools;
using namespace VideoRun;

namespace {

// Gives the arguments of one generated input, so it has to stand before the output options. The
// defaults give "testsrc2=s=352x288:r=25:d=1", which is 25 frames; picture("176x144", 15) gives
// 15.
QStringList picture(const QString& size = QStringLiteral("352x288"), int rate = 25) {
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=%1:r=%2:d=1").arg(size).arg(rate)};
}
// A loud tone for the whole second, so a decoder that yields silence shows.
QStringList sound(int rate = 44100) {
    // The peak of 0.8 stays under full scale, so the tone is loud without clipping. Rows pass
    // another sample rate where the codec or container calls for it.
    return {"-f", "lavfi", "-i",
            QStringLiteral("aevalsrc='0.8*sin(2*PI*440*t)':s=%1:d=1").arg(rate)};
}

// Raw AMR speech as old phones record it, one second of 20 ms frames of
// arbitrary bits: FFmpeg decodes AMR but cannot encode it, and every bit
// pattern is valid AMR. Narrowband frames are of mode 7 (12.2 kbit/s, 31
// bytes after the frame header), wideband ones of mode 8 (23.85 kbit/s, 60).
QByteArray amrSpeech(bool wideband) {
    // The magic line opens the file once and the frames follow it directly. Narrowband comes to 6
    // + 50 * 32 = 1606 bytes, wideband to 9 + 50 * 61 = 3059.
    QByteArray bytes = wideband ? QByteArray("#!AMR-WB\n") : QByteArray("#!AMR\n");
    // A fixed seed gives the same bytes on each run, so a failing row can be repeated.
    quint32 state = 12345;
    for (int frame = 0; frame < 50; ++frame) {
        // The frame header holds the mode from bit 3 up and the good-frame flag in bit 2: 7 * 8 +
        // 4 = 0x3c and 8 * 8 + 4 = 0x44. The mode fixes how many bytes follow, so header and loop
        // count must change together.
        bytes += char(wideband ? 0x44 : 0x3c);
        for (int i = 0; i < (wideband ? 60 : 31); ++i) {
            // The unsigned product wraps at 32 bits, which is well defined. The top byte is used
            // because the low bits of such a generator repeat after few steps.
            state = state * 1103515245 + 12345;
            bytes += char(state >> 24);
        }
    }
    return bytes;
}

}  // namespace

// Qt Test runs each slot once per row of the slot with the same name plus "_data", and calls
// init() before each of those runs. Rows share the clip folder behind tmp_ but write their results
// to their own out_.
class TestVideoFormats : public QObject {
    Q_OBJECT

private:
    RowFolders tmp_;
    QString out_;  // a fresh, empty output folder for each test row

private Q_SLOTS:
    // Runs once before the first row. The settings are held in memory for the run, and the
    // language is fixed because later tests compare whole Vietnamese messages.
    void initTestCase() {
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
        QVERIFY(tmp_.isValid());
    }
    // A failure here keeps the row's test function from running, so no row converts into a missing
    // folder.
    void init() {
        out_ = tmp_.nextOutput();
        QVERIFY(!out_.isEmpty());
    }

    // Values are streamed in the order the columns are added, and the types must match: a file
    // name, two argument lists, the encoder list and the sound flag.
    void keptFormatsConvert_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QStringList>("coding");
        // The encoders the row needs; it is skipped when one is missing.
        QTest::addColumn<QStringList>("encoders");
        QTest::addColumn<bool>("withSound");
        // Joined as v + a, the picture is input 0 and the sound input 1. These rows give no -map,
        // so FFmpeg itself picks one stream of each kind.
        const QStringList v = picture(), a = sound();
        // The container is named with -f because the extension .DAT does not tell FFmpeg which one
        // to write.
        QTest::newRow("Video CD track (.DAT, MPEG-1 and MP2)")
            << "AVSEQ01.DAT" << (v + a)
            << QStringList{"-c:v", "mpeg1video", "-b:v", "1150k", "-c:a", "mp2", "-f", "mpeg"}
            << QStringList{"mpeg1video", "mp2"} << true;
        QTest::newRow("MPEG-1 .mpg")
            << "holiday.mpg" << (v + a) << QStringList{"-c:v", "mpeg1video", "-c:a", "mp2"}
            << QStringList{"mpeg1video", "mp2"} << true;
        QTest::newRow("Windows Media 7 and WMA 1 (.wmv)")
            << "clip.wmv" << (v + a) << QStringList{"-c:v", "wmv1", "-c:a", "wmav1"}
            << QStringList{"wmv1", "wmav1"} << true;
        QTest::newRow("Windows Media 8 and WMA 2 (.asf)")
            << "clip.asf" << (v + a) << QStringList{"-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"}
            << QStringList{"wmv2", "wmav2"} << true;
        QTest::newRow("DivX 3 (MS-MPEG4 v3) AVI with MP3")
            << "film.avi" << (v + a) << QStringList{"-c:v", "msmpeg4", "-c:a", "libmp3lame"}
            << QStringList{"msmpeg4", "libmp3lame"} << true;
        // The one row without a sound input; its result must hold a video stream and nothing else.
        QTest::newRow("MS-MPEG4 v2 AVI") << "old.avi" << v << QStringList{"-c:v", "msmpeg4v2"}
                                         << QStringList{"msmpeg4v2"} << false;
        QTest::newRow("Flash video (Sorenson H.263)")
            << "clip.flv" << (v + sound(22050)) << QStringList{"-c:v", "flv", "-c:a", "libmp3lame"}
            << QStringList{"flv", "libmp3lame"} << true;
        QTest::newRow("Ogg Theora and Vorbis")
            << "clip.ogv" << (v + a) << QStringList{"-c:v", "libtheora", "-c:a", "libvorbis"}
            << QStringList{"libtheora", "libvorbis"} << true;
        QTest::newRow("camera AVI with IMA ADPCM")
            << "CIMG0001.AVI" << (v + a) << QStringList{"-c:v", "mjpeg", "-c:a", "adpcm_ima_wav"}
            << QStringList{"mjpeg", "adpcm_ima_wav"} << true;
        QTest::newRow("camera AVI with MS ADPCM")
            << "DSCN0001.AVI" << (v + a) << QStringList{"-c:v", "mjpeg", "-c:a", "adpcm_ms"}
            << QStringList{"mjpeg", "adpcm_ms"} << true;
        QTest::newRow("QuickTime with IMA ADPCM")
            << "MVI_0001.MOV" << (v + a) << QStringList{"-c:v", "mjpeg", "-c:a", "adpcm_ima_qt"}
            << QStringList{"mjpeg", "adpcm_ima_qt"} << true;
        // FFmpeg marks its DTS encoder as experimental and refuses it without -strict -2. The mono
        // tone is spread to two channels by -ac 2.
        QTest::newRow("DTS sound in Matroska")
            << "film.mkv" << (v + sound(48000))
            << QStringList{"-c:v", "mpeg4", "-c:a", "dca", "-strict", "-2", "-ac", "2"}
            << QStringList{"mpeg4", "dca"} << true;
        // AMR cannot be encoded by FFmpeg: raw speech is copied in.
        QTest::newRow("3GP of an old phone: H.263 and AMR-NB")
            << "phone.3gp" << (picture("176x144", 15) + QStringList{"-i", "amrnb.amr"})
            << QStringList{"-c:v", "h263", "-c:a", "copy"} << QStringList{"h263"} << true;
        // The bare name amrwb.amr is turned into a full path by the test function. The encoder
        // list names h263 alone, since the speech is copied and needs no encoder.
        QTest::newRow("3GP with AMR-WB")
            << "phone-wb.3gp" << (picture("176x144", 15) + QStringList{"-i", "amrwb.amr"})
            << QStringList{"-c:v", "h263", "-c:a", "copy"} << QStringList{"h263"} << true;
    }
    void keptFormatsConvert() {
        QFETCH(QString, file);
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, coding);
        QFETCH(QStringList, encoders);
        QFETCH(bool, withSound);
        // QSKIP leaves the function for this row alone; the remaining rows still run.
        for (const QString& encoder : encoders) {
            if (!hasEncoder(encoder))
                QSKIP(qPrintable(QStringLiteral("this ffmpeg has no %1 encoder").arg(encoder)));
        }
        // Both speech files are written anew for each row, whether it reads them or not. Each
        // QFile closes at the end of its pass, so the bytes are on disk before ffmpeg opens them.
        for (const bool wideband : {false, true}) {
            QFile amr(tmp_.filePath(wideband ? "amrwb.amr" : "amrnb.amr"));
            QVERIFY(amr.open(QIODevice::WriteOnly));
            amr.write(amrSpeech(wideband));
        }
        // QFETCH made a local copy, so changing the list in place leaves the table's data as it
        // was.
        for (QString& input : inputs) {
            if (input.endsWith(QLatin1String(".amr")))
                input = tmp_.filePath(input);
        }
        const QString clip = tmp_.filePath(file);
        QVERIFY(ffmpeg(inputs + coding, clip));
        // The count is measured on the clip instead of taken as rate times length, since container
        // and encoder may change it. Requiring more than zero keeps the later comparison from
        // passing as 0 == 0.
        const int frames = frameCount(clip);
        QVERIFY(frames > 0);

        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::p540);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        const QString path = outcome.written.toLocalFile();
        const QString problem = outputProblem(path);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(frameCount(path), frames);
        const Probe p = probe(path);
        // The list is compared whole, so a missing stream, an extra one or another order fails.
        const QStringList expected =
            withSound ? QStringList{"video:h264", "audio:aac"} : QStringList{"video:h264"};
        QCOMPARE(p.streamKinds(), expected);
        QCOMPARE(outcome.warnings, QStringList{});
        if (!withSound)
            return;
        // ffprobe gives the duration as text. A missing one turns into 0, which is a full second
        // off and fails; the tolerance of 0.1 s leaves room for the padding of sound codecs that
        // work in blocks.
        const double length = p.audio()["duration"].toString().toDouble();
        QVERIFY2(std::abs(length - 1.0) < 0.1, qPrintable(QString::number(length)));
        // The tone is heard, not decoded to silence (the AMR rows carry
        // arbitrary speech, whose loudness is not known).
        if (!file.endsWith(QLatin1String(".3gp")))
            QVERIFY(!beepStarts(path).isEmpty());
    }

    // The sounds column holds the output options for the sound tracks alone; the test function
    // adds the inputs and the picture's options before them.
    void undecodableSoundIsLeftOutAndNoted_data() {
        QTest::addColumn<QStringList>("sounds");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("leftOut");
        // WavPack is a codec no camera or phone records a movie's sound in,
        // so its decoder stays closed.
        const QStringList wavpack{"-map", "1:a", "-c:a:0", "wavpack"};
        QTest::newRow("only a sound track it cannot decode")
            << wavpack << QStringList{"video:h264"} << true;
        // Input 1 is mapped twice, giving WavPack as sound track 0 and AAC as track 1. With the
        // undecodable track first, a converter that tried just the first one would lose the sound.
        QTest::newRow("a decodable track beside it")
            << (wavpack + QStringList{"-map", "1:a", "-c:a:1", "aac"})
            << QStringList{"video:h264", "audio:aac"} << false;
        // The counterpart to the rows above: same container and picture, but no track that has to
        // be passed over.
        QTest::newRow("a decodable track alone") << QStringList{"-map", "1:a", "-c:a", "aac"}
                                                 << QStringList{"video:h264", "audio:aac"} << false;
    }
    void undecodableSoundIsLeftOutAndNoted() {
        QFETCH(QStringList, sounds);
        QFETCH(QStringList, expected);
        QFETCH(bool, leftOut);
        // The row number in the name keeps the rows from sharing one clip.
        const QString clip = tmp_.filePath(QStringLiteral("sound-%1.mkv").arg(tmp_.row()));
        QVERIFY(ffmpeg(picture() + sound() +
                           QStringList{"-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast"} +
                           sounds,
                       clip));
        // Checks that the clip really holds the tracks the row describes: one picture plus one
        // sound per -map, so 2 streams for the first row and 3 for the second.
        QCOMPARE(probe(clip).streams.size(), 1 + sounds.count(QStringLiteral("-map")));

        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::p540);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(probe(outcome.written.toLocalFile()).streamKinds(), expected);
        // Losing the sound is a warning beside a finished video, not an error, so the error was
        // required to be empty above.
        const QStringList warned{
            QStringLiteral("Không đọc được âm thanh của video gốc nên video mới không có tiếng")};
        QCOMPARE(outcome.warnings, leftOut ? warned : QStringList{});
    }

    void soundOnlyFailsSayingSo_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("coding");
        QTest::newRow("AAC song named .mp4") << "song.mp4" << QStringList{"-c:a", "aac"};
        // The cover is a real video stream of one frame, marked attached_pic. The file therefore
        // has a video stream and must still be treated as having no picture.
        QTest::newRow("song with cover art named .mp4") << "album.mp4"
                                                        << QStringList{"-map",
                                                                       "1:a",
                                                                       "-map",
                                                                       "0:v",
                                                                       "-c:a",
                                                                       "aac",
                                                                       "-c:v",
                                                                       "mjpeg",
                                                                       "-frames:v",
                                                                       "1",
                                                                       "-disposition:v:0",
                                                                       "attached_pic"};
    }
    void soundOnlyFailsSayingSo() {
        QFETCH(QString, file);
        QFETCH(QStringList, coding);
        const QString clip = tmp_.filePath(file);
        // The cover row maps 1:a and 0:v, so it needs the picture as input 0 and the sound as
        // input 1. The plain song has the sound as its single input.
        const QStringList inputs =
            coding.contains(QLatin1String("attached_pic")) ? picture() + sound() : sound();
        QVERIFY(ffmpeg(inputs + coding, clip));

        const Outcome outcome = convert(clip, out_ + "/out.mp4", VideoQuality::p720);
        QCOMPARE(outcome.error, QStringLiteral("File này chỉ có âm thanh, không có hình"));
        // A report of 1.0 stands for a finished conversion, so a failed one must not send it.
        QVERIFY(!outcome.reports.contains(1.0));
        // Hidden entries are listed too, so a partial file left under a dotted name would also
        // fail the row.
        QCOMPARE(QDir(out_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }
};

// Supplies a main() with a QCoreApplication, so the tests run without a display. The .moc file is
// included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestVideoFormats)
#include "TestVideoFormats.moc"
