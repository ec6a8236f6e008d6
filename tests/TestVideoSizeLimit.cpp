// The video engine keeps a size limit: the file on disk is never larger,
// fills most of the limit when the limit is what sets its size (also on a
// clip of a second, where x264 spends less than asked), keeps every frame
// and its sound, goes down to a smaller picture (saying so) when the limit
// leaves too few bits for the preset's, and reads the source no more often
// than it must. Clips with noise, so that the rate matters, are made by the
// `ffmpeg` program and measured with ffprobe.
#include "VideoConverter.h"

#include "LimitedExport.h"
#include "SizeBudget.h"
#include "Transcoder.h"
#include "support/MediaTools.h"
#include "support/TestFiles.h"
#include "support/VideoRun.h"

#include "Lang.h"
#include "SettingsStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace MediaTools;
using namespace VideoRun;

namespace {

constexpr int width = 640;
constexpr int height = 360;
constexpr int rate = 25;
constexpr double seconds = 2;
constexpr int frames = int(rate * seconds);

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// Why the streams of `path` are not the whole clip: every frame, the
// picture and (when there is one) the sound lasting the clip's length
// within a frame. Empty when they are.
QString completenessProblem(const QString& path, bool sound) {
    const int written = frameCount(path);
    if (written != frames)
        return QStringLiteral("%1 frames of %2").arg(written).arg(frames);
    const Probe p = probe(path);
    const double picture = p.video()["duration"].toString().toDouble();
    if (std::abs(picture - seconds) > 1.0 / rate + 0.001)
        return QStringLiteral("the picture lasts %1 s").arg(picture);
    if (!sound)
        return p.audio().isEmpty() ? QString() : QStringLiteral("sound out of nowhere");
    if (p.audio()["codec_name"].toString() != QLatin1String("aac"))
        return QStringLiteral("no AAC sound");
    const double audio = p.audio()["duration"].toString().toDouble();
    if (std::abs(audio - seconds) > 1.0 / rate + 0.001)
        return QStringLiteral("the sound lasts %1 s").arg(audio);
    return {};
}

// Why the progress reports are not one rising sweep that ends with a
// single 1.0; empty when they are.
QString progressProblem(const QList<double>& reports) {
    if (reports.size() < 2 || reports.last() != 1.0 || reports.count(1.0) != 1)
        return QStringLiteral("reports do not end with one 1.0");
    for (qsizetype i = 1; i < reports.size(); ++i) {
        if (reports[i] < reports[i - 1] || reports[i] < 0)
            return QStringLiteral("report %1 fell from %2 to %3")
                .arg(i)
                .arg(reports[i - 1])
                .arg(reports[i]);
    }
    return {};
}

}  // namespace

class TestVideoSizeLimit : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    QString out_;  // a fresh, empty output folder for each test row
    int runs_ = 0;
    // The clips (noisy and silent, noisy with sound, easy: a clean test
    // picture with little motion; brief: one second zooming into the
    // Mandelbrot set, on which x264 spends about three quarters of the rate
    // it is asked for; quietStart: five seconds, grey for the first two,
    // then as noisy: long enough that the picture x264 has given out by a
    // quarter of the clip is all grey, however many frames its lookahead
    // and threads hold back; grain: even grain on flat grey, on which
    // x264's two passes write several times the rate they are asked for)
    // and the size of their plain conversion at 540p.
    enum Clip { noisy, noisySound, easy, brief, quietStart, grain };
    QString clip_[6];
    qint64 plain_[6] = {0, 0, 0, 0, 0, 0};
    QString longClip_;  // made by the first test that needs it
    qint64 longPlain_ = 0;

private Q_SLOTS:
    void initTestCase() {
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
        QVERIFY(tmp_.isValid());
        // Each clip's picture, as a lavfi graph at the clips' size and rate.
        const QString format = QStringLiteral("s=%1x%2:r=%3").arg(width).arg(height).arg(rate);
        const QString lasting = QStringLiteral(":d=%1").arg(seconds);
        // A moving picture under grain that changes every frame, as in dim
        // phone footage: every frame costs bits.
        const QString noisyPicture = "testsrc2=" + format + lasting + ",noise=alls=6:allf=t";
        const QString pictures[] = {
            noisyPicture,
            noisyPicture,
            "testsrc=" + format + lasting,
            "mandelbrot=" + format + ",trim=duration=1",
            "testsrc2=" + format + ":d=5,noise=alls=6:allf=t,drawbox=c=gray:t=fill:enable='lt(t,2)'",
            "color=c=0x181818:" + format + lasting + ",noise=alls=12:allf=t",
        };
        const QString tones =
            QStringLiteral("aevalsrc='0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t)':s=48000:d=%1")
                .arg(seconds);
        const QStringList h264{"-c:v", "libx264", "-preset",  "veryfast",
                               "-crf", "23",      "-pix_fmt", "yuv420p"};
        for (const int kind : {noisy, noisySound, easy, brief, quietStart, grain}) {
            const bool sound = kind == noisySound;
            QString& clip = clip_[kind];
            clip = tmp_.filePath(QStringLiteral("clip-%1.%2").arg(kind).arg(sound ? "mp4" : "mkv"));
            QStringList args{"-f", "lavfi", "-i", pictures[kind]};
            if (sound)
                args << "-f"
                     << "lavfi"
                     << "-i" << tones << "-c:a"
                     << "aac"
                     << "-b:a"
                     << "160k";
            QVERIFY(ffmpeg(args + h264, clip));
            const QString plainOut = tmp_.filePath(QStringLiteral("plain-%1.mp4").arg(kind));
            const Outcome plain = convert(clip, plainOut, VideoQuality::p540);
            QVERIFY2(plain.error.isEmpty(), qPrintable(plain.error));
            plain_[kind] = QFileInfo(plain.written.toLocalFile()).size();
            QVERIFY(plain_[kind] > 0);
        }
    }
    void init() {
        out_ = tmp_.filePath(QStringLiteral("out-%1").arg(++runs_));
        QVERIFY(QDir().mkpath(out_));
    }

    void limitIsKept_data() {
        QTest::addColumn<int>("clip");
        // The limit: a share of the plain conversion's size, or what a
        // picture of the clip's own size gets at so many bits per pixel and
        // frame (with the sound at its preset rate), or so many bytes.
        QTest::addColumn<double>("ofPlain");
        QTest::addColumn<double>("bitsPerPixel");
        QTest::addColumn<qint64>("bytes");
        // "error", "plain" (the file made without a limit), "fills" (at the
        // preset's size), "fits" (at the preset's size, filling what it may)
        // or "smaller" (a smaller picture).
        QTest::addColumn<QString>("expect");
        for (const int clip : {noisySound, noisy}) {
            const char* with = clip == noisySound ? "with sound" : "silent";
            QTest::addRow("above the plain result, %s", with)
                << clip << 3.0 << 0.0 << qint64(0) << "plain";
            // Either the plain conversion or one filling the limit.
            QTest::addRow("just above the plain result, %s", with)
                << clip << 1.02 << 0.0 << qint64(0) << "fills";
            QTest::addRow("just under the plain result, %s", with)
                << clip << 0.8 << 0.0 << qint64(0) << "fills";
            QTest::addRow("too few bits for the preset size, %s", with)
                << clip << 0.0 << 0.025 << qint64(0) << "smaller";
        }
        // The sound alone takes more; a silent clip's index alone.
        // An easy picture keeps its size at fewer bits per pixel than
        // camera footage needs.
        QTest::addRow("easy picture, under the plain result")
            << int(easy) << 0.7 << 0.0 << qint64(0) << "fills";
        // x264's two passes write several times the rate asked for; the
        // file is made at a constant quality instead. Where grain stops
        // being coded, a fraction of a step of quality halves the picture,
        // so the file need not fill the limit.
        QTest::addRow("grain the two passes cannot bring under the limit")
            << int(grain) << 0.4 << 0.0 << qint64(0) << "fits";
        // The sound alone takes more; a silent clip's index alone.
        QTest::addRow("cannot be met, with sound")
            << int(noisySound) << 0.0 << 0.0 << qint64(20000) << "error";
        QTest::addRow("cannot be met, silent")
            << int(noisy) << 0.0 << 0.0 << qint64(3000) << "error";
    }
    void limitIsKept() {
        QFETCH(int, clip);
        QFETCH(double, ofPlain);
        QFETCH(double, bitsPerPixel);
        QFETCH(qint64, bytes);
        QFETCH(QString, expect);
        const bool sound = clip == noisySound;
        qint64 limit = bytes;
        if (ofPlain > 0)
            limit = qint64(plain_[clip] * ofPlain);
        if (bitsPerPixel > 0)
            limit = qint64(bitsPerPixel * width * height * rate * seconds / 8 +
                           (sound ? 96000 * seconds / 8 : 0));

        const Outcome outcome =
            convert(clip_[clip], out_ + "/out.mp4", VideoQuality::p540, nullptr, {}, limit);
        if (expect == QLatin1String("error")) {
            QCOMPARE(outcome.error,
                     QStringLiteral("Không thể làm video nhỏ hơn %1").arg(formatBytes(limit)));
            QVERIFY(!outcome.reports.contains(1.0));
            QCOMPARE(entries(out_), QStringList());
            return;
        }
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        const QString path = outcome.written.toLocalFile();
        QCOMPARE(entries(out_), QStringList{"out.mp4"});
        const QString format = outputProblem(path);
        QVERIFY2(format.isEmpty(), qPrintable(format));
        const QString missing = completenessProblem(path, sound);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        const QString progress = progressProblem(outcome.reports);
        QVERIFY2(progress.isEmpty(), qPrintable(progress));

        const qint64 size = QFileInfo(path).size();
        const QString sizes = QStringLiteral("%1 bytes for a limit of %2, plain %3")
                                  .arg(size)
                                  .arg(limit)
                                  .arg(plain_[clip]);
        qInfo().noquote() << sizes;
        QVERIFY2(size <= limit, qPrintable(sizes));
        const QSize frame = probe(path).videoSize();
        if (expect == QLatin1String("plain")) {
            // Converted as without a limit: the same encode, the same size.
            QVERIFY2(std::abs(size - plain_[clip]) <= plain_[clip] / 100, qPrintable(sizes));
            QCOMPARE(frame, QSize(width, height));
            QCOMPARE(outcome.warnings, QStringList());
            return;
        }
        if (expect == QLatin1String("fits")) {
            QCOMPARE(frame, QSize(width, height));
            return;
        }
        QVERIFY2(size >= limit * 0.9, qPrintable(sizes));
        if (clip == easy) {
            // The rule under test: fewer bits than minBitsPerPixel (0.045)
            // at this size, and the size is kept all the same.
            QVERIFY(limit * 8.0 / seconds / (double(width) * height * rate) < 0.045);
        }
        if (expect == QLatin1String("fills")) {
            QCOMPARE(frame, QSize(width, height));
            QCOMPARE(outcome.warnings, QStringList());
            return;
        }
        // A smaller picture of the same shape, and the row is told which.
        QVERIFY2(frame.width() < width && frame.height() < height,
                 qPrintable(QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height())));
        QVERIFY(std::abs(double(frame.width()) / frame.height() - double(width) / height) < 0.02);
        // The sound went down to 64 kbit/s before the picture got smaller.
        if (sound) {
            const int soundRate = probe(path).audio()["bit_rate"].toString().toInt();
            QVERIFY2(soundRate > 0 && soundRate <= 64000 * 1.1,
                     qPrintable(QString::number(soundRate)));
        }
        QCOMPARE(outcome.warnings,
                 QStringList{QStringLiteral("Video được giảm còn %1×%2 để vừa giới hạn dung lượng")
                                 .arg(frame.width())
                                 .arg(frame.height())});
    }

    void briefClipFillsTheLimit_data() {
        QTest::addColumn<double>("ofPlain");
        QTest::newRow("four fifths of the plain result") << 0.8;
        QTest::newRow("three fifths of the plain result") << 0.6;
    }
    void briefClipFillsTheLimit() {
        QFETCH(double, ofPlain);
        const qint64 limit = qint64(plain_[brief] * ofPlain);
        const Outcome outcome =
            convert(clip_[brief], out_ + "/out.mp4", VideoQuality::p540, nullptr, {}, limit);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        // The tries that were not kept are gone with the others.
        QCOMPARE(entries(out_), QStringList{"out.mp4"});
        const QString path = outcome.written.toLocalFile();
        const QString format = outputProblem(path);
        QVERIFY2(format.isEmpty(), qPrintable(format));
        QCOMPARE(frameCount(path), rate);
        const qint64 size = QFileInfo(path).size();
        const QString sizes = QStringLiteral("%1 bytes for a limit of %2").arg(size).arg(limit);
        qInfo().noquote() << sizes;
        QVERIFY2(size <= limit && size >= limit * 0.9, qPrintable(sizes));
        QCOMPARE(probe(path).videoSize(), QSize(width, height));
        const QString progress = progressProblem(outcome.reports);
        QVERIFY2(progress.isEmpty(), qPrintable(progress));
    }

    // What a limit costs is counted in reads of the source, each decoding
    // all of its picture; the plain conversion takes one.
    void sourceReads_data() {
        QTest::addColumn<int>("clip");
        QTest::addColumn<double>("ofPlain");
        QTest::addColumn<int>("reads");
        // The plain conversion is the first pass, and it fits.
        QTest::newRow("above the plain result") << int(noisySound) << 1.3 << 1;
        // The plain conversion, which keeps its pictures, and one at the
        // limit's rate made from them, which lands.
        QTest::newRow("under the plain result") << int(noisySound) << 0.8 << 1;
        QTest::newRow("under the plain result, silent") << int(noisy) << 0.7 << 1;
        // Too few bits for the preset's size: the plain conversion and the
        // first pass at the smaller size share one decoding, whose pictures
        // at the smaller size are kept for the second pass.
        QTest::newRow("smaller picture") << int(noisySound) << 0.3 << 1;
        // So few bits that only the smaller size's first pass is made: its
        // pictures are kept for the second.
        QTest::newRow("far smaller picture") << int(noisy) << 0.045 << 1;
        // The start promised that the preset's size would be kept, and the
        // smaller size's first pass stopped; the rest did not keep that
        // promise, and the source is read once more for that first pass,
        // whose pictures are kept for the second.
        QTest::newRow("smaller picture after a quiet start") << int(quietStart) << 0.3 << 2;
    }
    void sourceReads() {
        QFETCH(int, clip);
        QFETCH(double, ofPlain);
        QFETCH(int, reads);
        const qint64 limit = qint64(plain_[clip] * ofPlain);
        const QUrl to = QUrl::fromLocalFile(out_ + "/out.mp4");
        PendingOutput output = PendingOutput::forDestination(to);
        LibAv::Sweep sweep;
        const LibAv::LimitedResult result = LibAv::exportWithin(
            QFile::encodeName(clip_[clip]), nullptr, output,
            [&] { return PendingOutput::forDestination(to); },
            VideoPlan::settingsFor(VideoQuality::p540), limit, sweep, nullptr);
        const qint64 size = QFileInfo(output.path()).size();
        const QString sizes = QStringLiteral("%1 bytes for a limit of %2, plain %3")
                                  .arg(size)
                                  .arg(limit)
                                  .arg(plain_[clip]);
        QVERIFY2(size <= limit, qPrintable(sizes));
        // Either the plain conversion or a file that fills the limit.
        if (ofPlain > 1)
            QVERIFY2(std::abs(size - plain_[clip]) <= plain_[clip] / 100, qPrintable(sizes));
        else
            QVERIFY2(size >= limit * 0.9, qPrintable(sizes));
        QCOMPARE(result.sourceReads, reads);
        if (ofPlain < 0.5)
            QVERIFY(result.reducedTo.has_value());
    }

    // A try encodes the pictures the plain conversion kept (or a first
    // pass at the smaller size, beside it or alone), with the sound encoded again
    // from the source's packets, instead of reading the source again: the
    // file is the very one a fresh read would give.
    void keptPicturesGiveTheSameFile_data() {
        QTest::addColumn<int>("clip");
        QTest::addColumn<double>("ofPlain");
        QTest::addColumn<bool>("sameBytes");
        QTest::newRow("with sound") << int(noisySound) << 0.8 << true;
        QTest::newRow("silent") << int(noisy) << 0.7 << true;
        // x264 spends well under the first rate: a second try follows.
        QTest::newRow("brief") << int(brief) << 0.6 << true;
        // At the smaller size, from the pictures of the first pass made
        // beside the plain conversion, the sound at its lower rate. What
        // x264 makes of pictures this small depends on what its memory held
        // before (the ffmpeg program's files differ from run to run as
        // well), so the two files differ by a few per cent; this one must
        // still be whole.
        QTest::newRow("smaller picture") << int(noisySound) << 0.3 << false;
        // From the pictures and the sound packets a first pass made at the
        // smaller size on its own kept.
        QTest::newRow("far smaller picture") << int(noisySound) << 0.125 << false;
    }
    void keptPicturesGiveTheSameFile() {
        QFETCH(int, clip);
        QFETCH(double, ofPlain);
        QFETCH(bool, sameBytes);
        const qint64 limit = qint64(plain_[clip] * ofPlain);
        QByteArray files[2];
        int reads[2] = {0, 0};
        for (const int kept : {0, 1}) {
            const QUrl to = QUrl::fromLocalFile(out_ + QStringLiteral("/out-%1.mp4").arg(kept));
            PendingOutput output = PendingOutput::forDestination(to);
            LibAv::Sweep sweep;
            const LibAv::LimitedResult result = LibAv::exportWithin(
                QFile::encodeName(clip_[clip]), nullptr, output,
                [&] { return PendingOutput::forDestination(to); },
                VideoPlan::settingsFor(VideoQuality::p540), limit, sweep, nullptr,
                kept ? LibAv::keptPicturesDefault : 0);
            reads[kept] = result.sourceReads;
            QFile file(output.path());
            QVERIFY(file.open(QIODevice::ReadOnly));
            files[kept] = file.readAll();
        }
        QVERIFY2(files[1].size() <= limit && files[1].size() >= limit * 0.9,
                 qPrintable(QStringLiteral("%1 bytes for %2").arg(files[1].size()).arg(limit)));
        if (sameBytes) {
            QVERIFY(files[0] == files[1]);
        } else {
            // The output is removed with its PendingOutput; a copy is checked.
            const QString copy = out_ + "/kept.mp4";
            QVERIFY(TestFiles::writeFile(copy, files[1]));
            const QString problem = completenessProblem(copy, clip == noisySound);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QVERIFY2(
                std::abs(files[0].size() - files[1].size()) < files[0].size() / 20,
                qPrintable(
                    QStringLiteral("%1 and %2 bytes").arg(files[0].size()).arg(files[1].size())));
        }
        QCOMPARE(reads[1], 1);
        QVERIFY2(reads[0] >= 2, qPrintable(QString::number(reads[0])));
    }

    // A file a little over the limit is brought under it by its sound
    // alone: the picture's packets are written again as they were, beside
    // the sound encoded anew, which gives the very file a replay at that
    // sound rate gives.
    void soundAloneIsEncodedAgain() {
        LibAv::Transcoder job(QFile::encodeName(clip_[noisySound]),
                              VideoPlan::settingsFor(VideoQuality::p540));
        job.keepForReplay(LibAv::keptPicturesDefault);
        std::atomic<double> done{0};
        const auto written = [&](const QString& name, const std::function<void(int)>& write) {
            PendingOutput output =
                PendingOutput::forDestination(QUrl::fromLocalFile(out_ + "/" + name));
            write(output.descriptor());
            QFile file(output.path());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        written("plain.mp4", [&](int fd) { job.run(fd, done, nullptr); });
        const VideoPlan::RateControl rate;  // the preset's CRF
        QVERIFY(!job.resoundable());
        const QByteArray high = written("high.mp4", [&](int fd) {
            job.replay(fd, done, nullptr, rate, false, 128000);
        });
        QVERIFY(job.resoundable());
        const QByteArray resounded =
            written("resounded.mp4", [&](int fd) { job.resound(fd, done, nullptr, 64000); });
        const QByteArray low = written("low.mp4", [&](int fd) {
            job.replay(fd, done, nullptr, rate, false, 64000);
        });
        QVERIFY(!high.isEmpty() && !low.isEmpty());
        QVERIFY2(resounded.size() < high.size() - 8000,
                 qPrintable(QStringLiteral("%1 and %2 bytes").arg(resounded.size()).arg(high.size())));
        QVERIFY(resounded == low);
        const QString copy = out_ + "/copy.mp4";
        QVERIFY(TestFiles::writeFile(copy, resounded));
        const QString problem = completenessProblem(copy, true);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // How far the sound goes down to bring a file a little over the limit
    // to the aim, on a limit of 1,000,000 bytes over 10 s.
    void soundSparesASmallOvershoot_data() {
        QTest::addColumn<qint64>("stereoRate");
        QTest::addColumn<bool>("mono");
        QTest::addColumn<qint64>("file");
        QTest::addColumn<qint64>("expected");  // 0: the sound cannot do it
        // 45,000 bytes to shed over 10 s: 36 kbit/s, twice that in mono.
        QTest::newRow("a little over") << qint64(160000) << false << qint64(1010000)
                                       << qint64(124000);
        QTest::newRow("a little over, mono") << qint64(160000) << true << qint64(1010000)
                                             << qint64(88000);
        QTest::newRow("under the low rate") << qint64(96000) << false << qint64(1010000)
                                            << qint64(0);
        QTest::newRow("too far over") << qint64(320000) << false << qint64(1060000) << qint64(0);
        QTest::newRow("not over") << qint64(160000) << false << qint64(1000000) << qint64(0);
    }
    void soundSparesASmallOvershoot() {
        QFETCH(qint64, stereoRate);
        QFETCH(bool, mono);
        QFETCH(qint64, file);
        QFETCH(qint64, expected);
        const qint64 spared = SizeBudget::sparedSoundRate(stereoRate, mono, 10, file, 1000000);
        QVERIFY2(std::abs(spared - expected) <= 1000, qPrintable(QString::number(spared)));
    }

    // The rate of the next try after a file that missed, on a limit of
    // 1,000,000 bytes with 100,000 bytes that are not picture.
    void nextTryMovesTowardTheLimit_data() {
        QTest::addColumn<QList<qint64>>("rates");
        QTest::addColumn<QList<qint64>>("pictures");
        // "below" or "above" the last rate, "between" the last two, or "none".
        QTest::addColumn<QString>("expect");
        QTest::newRow("over the limit")
            << QList<qint64>{4000000} << QList<qint64>{1000000} << "below";
        QTest::newRow("short of the limit")
            << QList<qint64>{4000000} << QList<qint64>{650000} << "above";
        QTest::newRow("short, then over")
            << QList<qint64>{4000000, 5000000} << QList<qint64>{650000, 950000} << "between";
        QTest::newRow("over, then short")
            << QList<qint64>{4000000, 3000000} << QList<qint64>{1000000, 700000} << "between";
        QTest::newRow("nothing left for the picture")
            << QList<qint64>{4000000} << QList<qint64>{100000} << "none";
    }
    void nextTryMovesTowardTheLimit() {
        QFETCH(QList<qint64>, rates);
        QFETCH(QList<qint64>, pictures);
        QFETCH(QString, expect);
        const qint64 limit = 1000000;
        std::vector<SizeBudget::Try> tries;
        for (qsizetype i = 0; i < rates.size(); ++i)
            tries.push_back({rates[i], pictures[i]});
        const qint64 other = expect == QLatin1String("none") ? 990000 : 100000;
        const qint64 file = pictures.last() + other;
        const qint64 next = SizeBudget::correctedBitrate(tries, file, limit);
        const QString seen = QStringLiteral("next rate %1").arg(next);
        if (expect == QLatin1String("none")) {
            QCOMPARE(next, qint64(0));
            return;
        }
        // The picture the limit leaves room for, and the rate that would
        // give it if the encoder spent exactly what it is asked.
        const double wanted = limit * SizeBudget::aim - other;
        const double proportional = rates.last() * wanted / pictures.last();
        if (expect == QLatin1String("below")) {
            QVERIFY2(next < rates.last() && next <= proportional, qPrintable(seen));
        } else if (expect == QLatin1String("above")) {
            // Raised, by less than the shortfall: x264 falls short less
            // the more it is asked.
            QVERIFY2(next > rates.last() && next < proportional, qPrintable(seen));
        } else {
            const qint64 low = std::min(rates[rates.size() - 2], rates.last());
            const qint64 high = std::max(rates[rates.size() - 2], rates.last());
            QVERIFY2(next > low && next < high, qPrintable(seen));
        }
    }

    // Constant quality is searched for where the two passes missed: the
    // next CRF is between the tries on either side of the aim, or beyond
    // the last one on the side the limit lies, within reach of a guess.
    void nextCrfMovesTowardTheLimit_data() {
        QTest::addColumn<QList<double>>("crfs");
        QTest::addColumn<QList<qint64>>("pictures");
        QTest::addColumn<qint64>("other");  // the bytes of the last file not picture
        // The next CRF lies strictly between these; 0 and 0: none is tried.
        QTest::addColumn<double>("above");
        QTest::addColumn<double>("below");
        const qint64 other = 20000;
        QTest::newRow("over the limit") << QList<double>{23} << QList<qint64>{1500000} << other
                                        << 23.0 << 29.01;
        QTest::newRow("far over the limit, within six steps")
            << QList<double>{23} << QList<qint64>{50000000} << other << 28.99 << 29.01;
        QTest::newRow("short of the limit")
            << QList<double>{23} << QList<qint64>{300000} << other << 16.99 << 23.0;
        QTest::newRow("over, then short")
            << QList<double>{23, 29} << QList<qint64>{1500000, 200000} << other << 23.0 << 29.0;
        // A cliff where grain stops being coded: the line through the two
        // would land a sliver above the lower CRF.
        QTest::newRow("over, then far short")
            << QList<double>{24, 27.4} << QList<qint64>{1400000, 53000} << other << 24.6 << 27.4;
        QTest::newRow("short, then short again, following the slope")
            << QList<double>{23, 21} << QList<qint64>{300000, 450000} << other << 16.0 << 19.0;
        QTest::newRow("tries on either side too close")
            << QList<double>{17, 17.05} << QList<qint64>{1000000, 900000} << other << 0.0 << 0.0;
        QTest::newRow("the picture no longer shrinks")
            << QList<double>{40, 44} << QList<qint64>{1200000, 1210000} << other << 0.0 << 0.0;
        QTest::newRow("at the end of the scale")
            << QList<double>{51} << QList<qint64>{1200000} << other << 0.0 << 0.0;
        QTest::newRow("nothing left for the picture")
            << QList<double>{23} << QList<qint64>{100000} << qint64(990000) << 0.0 << 0.0;
    }
    void nextCrfMovesTowardTheLimit() {
        QFETCH(QList<double>, crfs);
        QFETCH(QList<qint64>, pictures);
        QFETCH(qint64, other);
        QFETCH(double, above);
        QFETCH(double, below);
        const qint64 limit = 1000000;
        std::vector<SizeBudget::CrfTry> tries;
        for (qsizetype i = 0; i < crfs.size(); ++i)
            tries.push_back({crfs[i], pictures[i]});
        const double next = SizeBudget::nextCrf(tries, pictures.last() + other, limit);
        const QString seen = QStringLiteral("next CRF %1").arg(next);
        if (above == 0 && below == 0)
            QVERIFY2(next == 0, qPrintable(seen));
        else
            QVERIFY2(next > above && next < below, qPrintable(seen));
    }

    void cancelStopsEveryPass_data() {
        QTest::addColumn<double>("at");
        // The limit below the plain result takes two passes; the first has
        // somewhat less than half of the sweep.
        QTest::newRow("in the first pass") << 0.01;
        QTest::newRow("in the second pass") << 0.5;
    }
    void cancelStopsEveryPass() {
        QFETCH(double, at);
        // Progress is sampled every few tenths of a second: the passes of
        // the two-second clips can end between two samples, so this clip is
        // long enough for each pass to be seen under way. On a machine fast
        // enough to convert it in under two seconds, a longer one is made.
        for (int seconds = 8; longClip_.isEmpty();) {
            const QString clip = tmp_.filePath(QStringLiteral("long-%1.mp4").arg(seconds));
            QVERIFY(ffmpeg(
                {"-f", "lavfi", "-i",
                 QStringLiteral("testsrc2=s=%1x%2:r=%3:d=%4,noise=alls=6:allf=t")
                     .arg(width)
                     .arg(height)
                     .arg(rate)
                     .arg(seconds),
                 "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds),
                 "-c:a", "aac", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt",
                 "yuv420p"},
                clip));
            QElapsedTimer timer;
            timer.start();
            const Outcome plain =
                convert(clip, tmp_.filePath(QStringLiteral("long-plain-%1.mp4").arg(seconds)),
                        VideoQuality::p540);
            const double took = timer.elapsed() / 1000.0;
            QVERIFY2(plain.error.isEmpty(), qPrintable(plain.error));
            if (took < 2.0 && seconds < 64) {
                seconds = std::min(64, int(std::ceil(seconds * 2.5 / std::max(took, 0.1))));
                continue;
            }
            longPlain_ = QFileInfo(plain.written.toLocalFile()).size();
            longClip_ = clip;
        }
        CancelFlag cancel{false};
        double seen = 0;
        const Outcome outcome = convert(
            longClip_, out_ + "/out.mp4", VideoQuality::p540, &cancel,
            [&](double p) {
                if (p >= at && !cancel) {
                    seen = p;
                    cancel = true;
                }
            },
            qint64(longPlain_ * 0.8));
        QCOMPARE(outcome.error, QStringLiteral("Đã huỷ"));
        QVERIFY(seen >= at && seen < 1.0);
        QVERIFY(!outcome.reports.contains(1.0));
        QCOMPARE(entries(out_), QStringList());
    }

    void englishErrorNamesTheLimit() {
        Lang::shared().setChoice(AppLanguage::en);
        const qint64 limit = 20000;
        const Outcome outcome =
            convert(clip_[noisySound], out_ + "/out.mp4", VideoQuality::p540, nullptr, {}, limit);
        const QString shown = formatBytes(limit);
        Lang::shared().setChoice(AppLanguage::vi);
        QCOMPARE(outcome.error,
                 QStringLiteral("The video cannot be made smaller than %1").arg(shown));
        QCOMPARE(entries(out_), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestVideoSizeLimit)
#include "TestVideoSizeLimit.moc"
