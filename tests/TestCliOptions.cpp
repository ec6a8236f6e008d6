// What tovira-cli accepts and what it refuses, with one clear line each.
#include "CliOptions.h"

#include <QTest>

class TestCliOptions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void accepts() {
        const auto image = parseCommandLine({"--json", "image", "--format", "png", "--quality=0.6",
                                             "--max-pixel", "1600", "--keep-metadata", "a.jpg",
                                             "--output-dir", "out", "--", "--odd-name.jpg"});
        QVERIFY2(image.options, qPrintable(image.error));
        QCOMPARE(image.options->mode, Mode::image);
        QCOMPARE(image.options->image.format, ImageFormat::png);
        QCOMPARE(image.options->image.quality, 0.6);
        QCOMPARE(image.options->image.maxPixel, std::optional<qint64>(1600));
        QVERIFY(!image.options->image.stripMetadata);
        QVERIFY(image.options->json);
        QCOMPARE(image.options->outputDir, QStringLiteral("out"));
        QCOMPARE(image.options->paths, (QStringList{"a.jpg", "--odd-name.jpg"}));

        const auto defaults = parseCommandLine({"image", "x"});
        QVERIFY(defaults.options);
        QCOMPARE(defaults.options->image.format, ImageFormat::jpg);
        QCOMPARE(defaults.options->image.quality, 0.85);
        QVERIFY(!defaults.options->image.maxPixel);
        QVERIFY(defaults.options->image.stripMetadata);
        // 0 is the command line's way to say no limit.
        const auto unlimited = parseCommandLine({"image", "--max-pixel", "0", "x"});
        QVERIFY(unlimited.options);
        QVERIFY(!unlimited.options->image.maxPixel);
        QVERIFY(!defaults.options->lang);

        const auto pdf =
            parseCommandLine({"--lang", "en", "--quiet", "pdf", "split", "a.pdf", "b.pdf"});
        QVERIFY(pdf.options);
        QCOMPARE(pdf.options->pdfAction, PDFAction::split);
        QCOMPARE(pdf.options->lang, QStringLiteral("en"));
        QVERIFY(pdf.options->quiet);

        const auto video = parseCommandLine({"video", "--quality", "540p", "clip.mov"});
        QVERIFY(video.options);
        QCOMPARE(video.options->videoQuality, VideoQuality::p540);
        QCOMPARE(parseCommandLine({"video", "c.mov"}).options->videoQuality, VideoQuality::p1080);

        // A lone "-" is a path; after "--" so is anything that looks like an option.
        const auto dashes = parseCommandLine({"pdf", "merge", "-", "a.pdf", "--", "-o", "--lang"});
        QVERIFY2(dashes.options, qPrintable(dashes.error));
        QCOMPARE(dashes.options->paths, (QStringList{"-", "a.pdf", "-o", "--lang"}));

        QCOMPARE(parseCommandLine({"--help"}).options->action, CliOptions::Action::help);
        QCOMPARE(parseCommandLine({"--version"}).options->action, CliOptions::Action::version);
    }

    void refuses_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        QTest::newRow("nothing") << QStringList{} << "no mode";
        QTest::newRow("unknown mode") << QStringList{"audio", "a.mp3"} << "unknown mode";
        QTest::newRow("no paths") << QStringList{"image"} << "no files";
        QTest::newRow("quality low")
            << QStringList{"image", "--quality", "0.2", "a"} << "0.3 to 1.0";
        QTest::newRow("quality high")
            << QStringList{"image", "--quality", "1.5", "a"} << "0.3 to 1.0";
        QTest::newRow("quality text")
            << QStringList{"image", "--quality", "good", "a"} << "0.3 to 1.0";
        QTest::newRow("negative size")
            << QStringList{"image", "--max-pixel", "-1", "a"} << "whole number";
        QTest::newRow("format") << QStringList{"image", "--format", "gif", "a"}
                                << "jpg, png or heic";
        QTest::newRow("video quality") << QStringList{"video", "--quality", "4k", "a"} << "1080p";
        QTest::newRow("image option in video")
            << QStringList{"video", "--format", "png", "a"} << "unknown option";
        QTest::newRow("pdf without action") << QStringList{"pdf"} << "merge, split or compress";
        QTest::newRow("pdf bad action")
            << QStringList{"pdf", "rotate", "a.pdf"} << "merge, split or compress";
        QTest::newRow("lang") << QStringList{"--lang", "fr", "image", "a"} << "vi or en";
        QTest::newRow("missing value")
            << QStringList{"image", "a", "--output-dir"} << "needs a value";
        QTest::newRow("unknown global")
            << QStringList{"--verbose", "image", "a"} << "unknown option";
        // Short options are not taken anywhere: each is refused, not read as
        // a path.
        QTest::newRow("short option after the mode")
            << QStringList{"pdf", "merge", "-o", "out", "a.pdf"} << "unknown option \"-o\"";
        QTest::newRow("short option after a path")
            << QStringList{"image", "a.jpg", "-q"} << "unknown option \"-q\"";
        QTest::newRow("short help after the mode")
            << QStringList{"video", "-h", "c.mov"} << "unknown option \"-h\"";
        QTest::newRow("short option before the mode")
            << QStringList{"-o", "out", "image", "a"} << "unknown option \"-o\"";
        QTest::newRow("lone dash as the mode") << QStringList{"-", "a"} << "unknown mode";
    }
    void refuses() {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        const CliParse parsed = parseCommandLine(args);
        QVERIFY(!parsed.options);
        QVERIFY2(parsed.error.contains(reason), qPrintable(parsed.error));
        QVERIFY(!parsed.error.contains(QLatin1Char('\n')));
    }
};

QTEST_GUILESS_MAIN(TestCliOptions)
#include "TestCliOptions.moc"
