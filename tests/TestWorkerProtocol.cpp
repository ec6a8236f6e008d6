// The converter's replies as lines: each kind written with the keys the
// program reads, read back into the same reply, and lines that are no reply
// refused.
#include "WorkerReply.h"

#include "WorkerProtocol.h"

#include <QJsonDocument>
#include <QTest>

// QTest keeps row values as QVariant, so Reply has to be known to the metatype system before
// addColumn and QFETCH can carry it. The macro must stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(WorkerProtocol::Reply)

namespace {

using namespace WorkerProtocol;

// Text that is not a JSON object gives an empty object, with no error, so callers have to check
// for that themselves.
QJsonObject parse(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

}  // namespace

class TestWorkerProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replyRoundTrip_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QByteArray>("line");

        QTest::newRow("ready")
            << Reply(Ready{4, 4242, QStringLiteral("/tmp/tovira-worker-Ab12Cd"), 7})
            << QByteArray(
                   R"({"ready":4,"pid":4242,"tmp":"/tmp/tovira-worker-Ab12Cd","landlock":7})");
        QTest::newRow("ready without Landlock")
            << Reply(Ready{4, 17, QString(), 0})
            << QByteArray(R"({"ready":4,"pid":17,"tmp":"","landlock":0})");
        QTest::newRow("progress") << Reply(Progress{8, 0.42})
                                  << QByteArray(R"({"job":8,"progress":0.42})");
        QTest::newRow("temp made")
            << Reply(TempItem{8, QStringLiteral("/p/.a - compressed.tovira-Xy12Ab.mp4"), true})
            << QByteArray(
                   R"({"job":8,"temp":"/p/.a - compressed.tovira-Xy12Ab.mp4","created":true})");
        QTest::newRow("temp removed")
            << Reply(TempItem{8, QStringLiteral("/p/.b.tovira-Qq11Rr"), false})
            << QByteArray(R"({"job":8,"temp":"/p/.b.tovira-Qq11Rr","created":false})");
        QTest::newRow("a page's file asked for")
            << Reply(NeedOutput{6, QStringLiteral("a - trang 1.pdf")})
            << QByteArray(R"({"job":6,"needOutput":"a - trang 1.pdf"})");
        QTest::newRow("done with size")
            << Reply(Done{8, QStringLiteral("/p/a - compressed.mp4"), 1234, {}})
            << QByteArray(R"({"job":8,"ok":true,"output":"/p/a - compressed.mp4","size":1234})");
        QTest::newRow("done with warnings")
            << Reply(Done{9,
                          QStringLiteral("/p/Merged.pdf"),
                          std::nullopt,
                          {QStringLiteral("Trang 3 bị hỏng"), QStringLiteral("…")}})
            << QByteArray(
                   R"({"job":9,"ok":true,"output":"/p/Merged.pdf","warnings":["Trang 3 bị hỏng","…"]})");
        QTest::newRow("done with a thumbnail")
            << Reply(Done{
                   12, std::nullopt, std::nullopt, {}, QByteArray("\x89PNG\r\n\x1a\n\0\xff", 10)})
            << QByteArray(R"({"job":12,"ok":true,"png":"iVBORw0KGgoA/w=="})");
        QTest::newRow("done without output") << Reply(Done{10, std::nullopt, std::nullopt, {}})
                                             << QByteArray(R"({"job":10,"ok":true})");
        QTest::newRow("failed") << Reply(Failed{8, QStringLiteral("Không đọc được ảnh")})
                                << QByteArray(
                                       R"({"job":8,"ok":false,"error":"Không đọc được ảnh"})");
        QTest::newRow("cancelled")
            << Reply(Failed{8, QStringLiteral("Đã huỷ"), true})
            << QByteArray(R"({"job":8,"ok":false,"cancelled":true,"error":"Đã huỷ"})");
        QTest::newRow("out of memory") << Reply(Failed{8, std::nullopt, false, true})
                                       << QByteArray(R"({"job":8,"ok":false,"memory":true})");
        QTest::newRow("failed, output kept")
            << Reply(Failed{6, QStringLiteral("Không tách được 1 trang"), false, false,
                            QStringLiteral("/p/a - các trang")})
            << QByteArray(R"({"job":6,"ok":false,"error":"Không tách được 1 trang",)"
                          R"("kept":"/p/a - các trang"})");
        QTest::newRow("failed without text")
            << Reply(Failed{11}) << QByteArray(R"({"job":11,"ok":false})");
    }

    // Written as the program expects it, and read back into a reply that
    // writes the same line.
    void replyRoundTrip() {
        QFETCH(Reply, reply);
        QFETCH(QByteArray, line);
        const QJsonObject expected = parse(line.constData());
        QVERIFY(!expected.isEmpty());
        QCOMPARE(toJson(reply), expected);

        const std::optional<Reply> read = replyFromJson(expected);
        QVERIFY(read);
        QCOMPARE(read->index(), reply.index());
        QCOMPARE(jobOf(*read), jobOf(reply));
        QCOMPARE(toJson(*read), expected);
        if (const auto* done = std::get_if<Done>(&reply))
            QCOMPARE(std::get<Done>(*read).png, done->png);
    }

    // A thumbnail job carries its square and neither folder nor output
    // file, and is read back as sent; a square outside the bounds, a folder
    // or an output file refuses the line.
    void thumbnailJob_data() {
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("output");
        QTest::addColumn<bool>("valid");
        QTest::newRow("normal") << 128 << false << false << true;
        QTest::newRow("large") << maxThumbnailPixels << false << false << true;
        QTest::newRow("above the large size") << maxThumbnailPixels + 1 << false << false << false;
        QTest::newRow("no square") << 0 << false << false << false;
        QTest::newRow("with a folder") << 128 << true << false << false;
        QTest::newRow("with an output file") << 128 << false << true << false;
    }
    void thumbnailJob() {
        QFETCH(int, pixels);
        QFETCH(bool, folder);
        QFETCH(bool, output);
        QFETCH(bool, valid);
        Job job;
        job.id = 3;
        job.op = Op::thumbnail;
        job.inputs = {QStringLiteral("/p/clip.mov")};
        job.thumbnailPixels = pixels;
        job.outputPassed = output;
        QJsonObject line = toJson(job);
        if (folder)
            line.insert(QStringLiteral("folder"), true);
        QCOMPARE(line.value(QStringLiteral("op")).toString(), QStringLiteral("thumbnail"));
        const std::optional<Job> read = jobFromJson(line);
        QCOMPARE(read.has_value(), valid);
        if (valid) {
            QCOMPARE(read->op, Op::thumbnail);
            QCOMPARE(read->thumbnailPixels, pixels);
            QCOMPARE(read->inputs, job.inputs);
            QCOMPARE(descriptorCount(*read), 1);
        }
    }

    // A job says which descriptors follow its sources, and the count on its
    // line is checked against that.
    void descriptorsOfAJob_data() {
        QTest::addColumn<bool>("output");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("count");
        QTest::newRow("sources only") << false << false << 2;
        QTest::newRow("an output file") << true << false << 3;
        QTest::newRow("a folder") << false << true << 3;
    }
    void descriptorsOfAJob() {
        QFETCH(bool, output);
        QFETCH(bool, folder);
        QFETCH(int, count);
        Job job;
        job.id = 4;
        job.op = Op::merge;
        job.inputs = {QStringLiteral("/p/a.pdf"), QStringLiteral("/p/b.jpg")};
        job.to = QStringLiteral("/p/Merged.pdf");
        job.outputPassed = output;
        QJsonObject line = toJson(job);
        if (folder) {
            // No job is given a folder: a line that asks for one, with the
            // count it says, is refused.
            line.insert(QStringLiteral("folder"), true);
            line.insert(QStringLiteral("fds"), count);
            QVERIFY(!jobFromJson(line));
            return;
        }
        QCOMPARE(descriptorCount(line), count);
        const std::optional<Job> read = jobFromJson(line);
        QVERIFY(read);
        QCOMPARE(read->outputPassed, output);
        QCOMPARE(descriptorCount(*read), count);
        // A line whose count disagrees would hand the job another's files.
        line.insert(QStringLiteral("fds"), count + 1);
        QVERIFY(!jobFromJson(line));
    }

    void malformedRefused_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("empty") << QByteArray("{}");
        QTest::newRow("cancel is the program's") << QByteArray(R"({"cancel":8})");
        QTest::newRow("answer without job") << QByteArray(R"({"ok":true,"output":"/p/a.jpg"})");
        QTest::newRow("job as text") << QByteArray(R"({"job":"8","progress":0.5})");
        QTest::newRow("job not whole") << QByteArray(R"({"job":8.5,"ok":false})");
        QTest::newRow("progress as text") << QByteArray(R"({"job":8,"progress":"half"})");
        QTest::newRow("temp not a path") << QByteArray(R"({"job":8,"temp":3,"created":true})");
        QTest::newRow("created as number") << QByteArray(R"({"job":8,"temp":"/p/.a","created":1})");
        QTest::newRow("ok as text") << QByteArray(R"({"job":8,"ok":"true"})");
        QTest::newRow("page file not a name") << QByteArray(R"({"job":6,"needOutput":7})");
        QTest::newRow("page file and answer")
            << QByteArray(R"({"job":6,"needOutput":"a.pdf","ok":true})");
        QTest::newRow("output as number") << QByteArray(R"({"job":8,"ok":true,"output":5})");
        QTest::newRow("size as text") << QByteArray(R"({"job":8,"ok":true,"size":"12"})");
        QTest::newRow("warnings not a list") << QByteArray(R"({"job":8,"ok":true,"warnings":"x"})");
        QTest::newRow("warning not text")
            << QByteArray(R"({"job":8,"ok":true,"warnings":["a",2]})");
        QTest::newRow("png as number") << QByteArray(R"({"job":8,"ok":true,"png":7})");
        QTest::newRow("png not base64") << QByteArray(R"({"job":8,"ok":true,"png":"iVBOR*w0"})");
        QTest::newRow("error as number") << QByteArray(R"({"job":8,"ok":false,"error":4})");
        QTest::newRow("memory as text") << QByteArray(R"({"job":8,"ok":false,"memory":"yes"})");
        QTest::newRow("ready as text") << QByteArray(R"({"ready":"4","pid":1,"tmp":"/t"})");
        QTest::newRow("ready with tmp as number") << QByteArray(R"({"ready":4,"pid":1,"tmp":2})");
        QTest::newRow("two kinds") << QByteArray(R"({"job":8,"progress":0.5,"ok":true})");
    }

    void malformedRefused() {
        QFETCH(QByteArray, line);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        // Broken JSON would also be refused below, for the wrong reason; this makes sure that the
        // row tests the reply's content.
        QVERIFY(document.isObject());
        QVERIFY(!replyFromJson(document.object()));
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestWorkerProtocol)
#include "TestWorkerProtocol.moc"
