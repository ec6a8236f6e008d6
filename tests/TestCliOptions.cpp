// What tovira-cli accepts and what it refuses, with one clear line each.
#include "CliOptions.h"

#include <QTest>

// Calls the parser directly, without starting the program; the argument lists leave out the
// program name. A parse gives either options or an error text, and the cases check one or the
// other. The data slots supply the rows for the test slot of the same name, and rows for refusals
// hold only a fragment of the expected message, so its wording can change around that fragment.
class TestCliOptions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void accepts() {
        // One line mixes the accepted forms: a global option before the mode, values after a space
        // or an equals sign, and an option placed after a path. Everything behind "--" is a path.
        const auto image = parseCommandLine({"--json", "image", "--format", "png", "--quality=0.6",
                                             "--max-pixel", "1600", "--keep-metadata", "a.jpg",
                                             "--output-dir", "out", "--", "--odd-name.jpg"});
        QVERIFY2(image.options, qPrintable(image.error));
        QCOMPARE(image.options->mode, Mode::image);
        QCOMPARE(image.options->image.format, ImageFormat::png);
        QCOMPARE(image.options->image.quality, 0.6);
        QCOMPARE(image.options->image.maxPixel, std::optional<qint64>(1600));
        // The flag is stated the other way round in the options: keeping metadata means
        // stripMetadata is false, and stripping is the default.
        QVERIFY(!image.options->image.stripMetadata);
        QVERIFY(image.options->json);
        QCOMPARE(image.options->outputDir, QStringLiteral("out"));
        // Paths keep the order typed on both sides of "--", and the separator itself is not among
        // them.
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
        // Without --lang the field stays unset rather than holding a default, so the caller can
        // tell that no language was chosen.
        QVERIFY(!defaults.options->lang);

        // Global options go before the mode, and for pdf the word after the mode is the action,
        // not a path.
        const auto pdf =
            parseCommandLine({"--lang", "en", "--quiet", "pdf", "split", "a.pdf", "b.pdf"});
        QVERIFY(pdf.options);
        QCOMPARE(pdf.options->pdfAction, PDFAction::split);
        QCOMPARE(pdf.options->lang, QStringLiteral("en"));
        QVERIFY(pdf.options->quiet);

        const auto video = parseCommandLine({"video", "--quality", "540p", "clip.mov"});
        QVERIFY(video.options);
        // --quality depends on the mode: a named height for video, a number for images.
        QCOMPARE(video.options->videoQuality, VideoQuality::p540);
        QCOMPARE(parseCommandLine({"video", "c.mov"}).options->videoQuality, VideoQuality::p1080);

        // A lone "-" is a path; after "--" so is anything that looks like an option.
        const auto dashes = parseCommandLine({"pdf", "merge", "-", "a.pdf", "--", "-o", "--lang"});
        QVERIFY2(dashes.options, qPrintable(dashes.error));
        QCOMPARE(dashes.options->paths, (QStringList{"-", "a.pdf", "-o", "--lang"}));

        // Both are accepted without a mode or a path, which other command lines must have.
        QCOMPARE(parseCommandLine({"--help"}).options->action, CliOptions::Action::help);
        QCOMPARE(parseCommandLine({"--version"}).options->action, CliOptions::Action::version);
    }

    // --max-size in every mode that takes it, as the mode's limit.
    void maxSize_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("image, bytes")
            << QStringList{"image", "--max-size", "800000", "a"} << Mode::image << qint64(800'000);
        QTest::newRow("image, kB")
            << QStringList{"image", "--max-size=500kB", "a"} << Mode::image << qint64(500'000);
        QTest::newRow("pdf merge, decimal MB")
            << QStringList{"pdf", "merge", "--max-size", "1.5MB", "a"} << Mode::pdf
            << qint64(1'500'000);
        // The option comes after the path here, and the unit is in lower case.
        QTest::newRow("pdf compress, letters in any case")
            << QStringList{"pdf", "compress", "a", "--max-size", "2mb"} << Mode::pdf
            << qint64(2'000'000);
        // 0.025 * 1,000,000,000 = 25,000,000: a fraction is fine as long as the unit turns it into
        // whole bytes.
        QTest::newRow("video, GB") << QStringList{"video", "--max-size", "0.025GB", "c.mov"}
                                   << Mode::video << qint64(25'000'000);
        // A limit of 0 in the options means none was given. That is why a typed 0 is refused in
        // refuses_data instead of being read as no limit, unlike --max-pixel, where 0 is allowed.
        QTest::newRow("none given") << QStringList{"video", "c.mov"} << Mode::video << qint64(0);
    }

    void maxSize() {
        QFETCH(QStringList, args);
        QFETCH(Mode, mode);
        QFETCH(qint64, bytes);
        const CliParse parsed = parseCommandLine(args);
        QVERIFY2(parsed.options, qPrintable(parsed.error));
        QCOMPARE(parsed.options->mode, mode);
        QCOMPARE(parsed.options->maxBytes, bytes);
    }

    void byteSizes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes");  // 0: refused
        QTest::newRow("bytes") << "800000" << qint64(800'000);
        QTest::newRow("kB") << "500kB" << qint64(500'000);
        QTest::newRow("KB") << "500KB" << qint64(500'000);
        QTest::newRow("space before the unit") << "1.5 MB" << qint64(1'500'000);
        QTest::newRow("leading point") << ".5MB" << qint64(500'000);
        QTest::newRow("GB") << "1GB" << qint64(1'000'000'000);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("zero with unit") << "0MB" << qint64(0);
        QTest::newRow("negative") << "-5MB" << qint64(0);
        // Without a unit the number counts bytes, and half a byte makes no sense, while "1.5 MB"
        // above is accepted as 1,500,000.
        QTest::newRow("decimal bytes") << "1.5" << qint64(0);
        QTest::newRow("unknown unit") << "5TB" << qint64(0);
        QTest::newRow("unit without number") << "MB" << qint64(0);
        // Only decimal units are known, so a binary one is refused rather than quietly read as
        // 5,000,000.
        QTest::newRow("binary unit") << "5MiB" << qint64(0);
        QTest::newRow("text") << "big" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        // 2,000,000 * 1,000,000,000 is 2 * 10^15 bytes. That would fit in a qint64, so this row
        // tests the parser's own upper bound, while the next one has more digits than the type can
        // hold.
        QTest::newRow("past a petabyte") << "2000000GB" << qint64(0);
        QTest::newRow("too many digits") << "99999999999999999999999" << qint64(0);
    }

    void byteSizes() {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        const std::optional<qint64> parsed = parseByteSize(text);
        // A refused text gives an empty optional, which value_or turns into the 0 used in the
        // table.
        QCOMPARE(parsed.value_or(0), bytes);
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
        // "-1" is taken as the value of --max-pixel, not as a short option, so the message is
        // about the number.
        QTest::newRow("negative size")
            << QStringList{"image", "--max-pixel", "-1", "a"} << "whole number";
        QTest::newRow("format") << QStringList{"image", "--format", "gif", "a"}
                                << "jpg, png or heic";
        QTest::newRow("video quality") << QStringList{"video", "--quality", "4k", "a"} << "1080p";
        // --format belongs to image mode. An option of another mode is reported like one that
        // doesn't exist.
        QTest::newRow("image option in video")
            << QStringList{"video", "--format", "png", "a"} << "unknown option";
        QTest::newRow("pdf without action") << QStringList{"pdf"} << "merge, split or compress";
        QTest::newRow("pdf bad action")
            << QStringList{"pdf", "rotate", "a.pdf"} << "merge, split or compress";
        QTest::newRow("lang") << QStringList{"--lang", "fr", "image", "a"} << "vi or en";
        // The option is the last word, so there is nothing left to take as its value.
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
        // After the mode a lone dash is a path, but in first place it is read as the name of a
        // mode.
        QTest::newRow("lone dash as the mode") << QStringList{"-", "a"} << "unknown mode";
        QTest::newRow("max size zero")
            << QStringList{"image", "--max-size", "0", "a"} << "--max-size takes a size";
        // The negative size is attached with an equals sign, and the complaint is about the size,
        // not about an unknown option.
        QTest::newRow("max size negative")
            << QStringList{"video", "--max-size=-1MB", "a"} << "--max-size takes a size";
        QTest::newRow("max size unreadable")
            << QStringList{"pdf", "merge", "--max-size", "x", "a"} << "--max-size takes a size";
        // 1MB is a valid size, so the refusal comes from the action: merge and compress take a
        // limit, split doesn't.
        QTest::newRow("max size for split") << QStringList{"pdf", "split", "--max-size", "1MB", "a"}
                                            << "does not apply to pdf split";
        QTest::newRow("max size without value")
            << QStringList{"image", "a", "--max-size"} << "--max-size needs a value";
    }
    void refuses() {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        const CliParse parsed = parseCommandLine(args);
        // A refusal leaves the options empty, so a caller can't go on with a half-read command
        // line.
        QVERIFY(!parsed.options);
        QVERIFY2(parsed.error.contains(reason), qPrintable(parsed.error));
        // The message has to stay on one line, including when it quotes the argument it refuses.
        QVERIFY(!parsed.error.contains(QLatin1Char('\n')));
    }
};

QTEST_GUILESS_MAIN(TestCliOptions)
#include "TestCliOptions.moc"
