// One window per user: command-line arguments become file locations, a later
// launch hands them to the running instance, and a socket left behind by a
// crashed instance does not stop the next one.
#include "SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <future>

namespace {

// Runs the blocking side of an exchange on its own thread while the test's
// event loop serves the running instance.
template <typename F>
auto whileServing(F work) {
    // The launch policy must be std::launch::async. A deferred task would never report ready from
    // wait_for, so the loop below would spin without end.
    std::future<decltype(work())> result = std::async(std::launch::async, work);
    // A zero wait only polls, so this thread keeps returning to its event loop. The running
    // instance lives on this thread and answers from its events; a plain get() here would leave
    // the worker waiting for an answer that nobody sends.
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The future is ready by now, so get() does not block. It also rethrows here whatever work
    // threw on its own thread.
    return result.get();
}

}  // namespace

// All tests share one temporary directory, which is removed along with the test object. Tests that
// bind a socket each use a different file name in it, so what one leaves behind cannot reach
// another.
class TestSingleInstance : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString socketPath() const { return dir_.filePath(QStringLiteral("tovira.socket")); }

private Q_SLOTS:
    void argumentsBecomeLocations_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QList<QUrl>>("expected");
        const auto file = [](const char* path) {
            return QUrl::fromLocalFile(QString::fromUtf8(path));
        };
        QTest::newRow("relative path")
            << QStringList{QStringLiteral("photos/a.jpg")} << QList{file("/home/lan/photos/a.jpg")};
        // The base directory passed by the test is /home/lan, so one step up gives /home/b.pdf.
        QTest::newRow("dots resolved")
            << QStringList{QStringLiteral("../b.pdf")} << QList{file("/home/b.pdf")};
        QTest::newRow("absolute path") << QStringList{QStringLiteral("/media/usb/Tết 2024.mov")}
                                       << QList{file("/media/usb/Tết 2024.mov")};
        // Percent escapes are decoded before the comparison: %20 is a space and %C3%A9 is the two
        // UTF-8 bytes of é.
        QTest::newRow("file URL") << QStringList{QStringLiteral("file:///tmp/c%20d%C3%A9.png")}
                                  << QList{file("/tmp/c dé.png")};
        QTest::newRow("web URL ignored")
            << QStringList{QStringLiteral("https://example.com/a.jpg")} << QList<QUrl>{};
        // z.jpg comes before a.jpg on purpose: a sorted result would fail.
        QTest::newRow("options ignored, order kept")
            << QStringList{QStringLiteral("-style=fusion"), QStringLiteral("z.jpg"),
                           QStringLiteral("a.jpg")}
            << QList{file("/home/lan/z.jpg"), file("/home/lan/a.jpg")};
        // The "--" itself gives no location, it only ends the options. Without it, -x.jpg would be
        // dropped like -style=fusion above.
        QTest::newRow("after --, a name with a dash")
            << QStringList{QStringLiteral("--"), QStringLiteral("-x.jpg")}
            << QList{file("/home/lan/-x.jpg")};
    }

    void argumentsBecomeLocations() {
        QFETCH(QStringList, arguments);
        QFETCH(QList<QUrl>, expected);
        QCOMPARE(urlsFromArguments(arguments, QStringLiteral("/home/lan")), expected);
    }

    void laterLaunchHandsOverItsFiles() {
        SingleInstance first(socketPath());
        QCOMPARE(first.start({}), SingleInstance::Role::primary);
        // The spy has to be connected before the second launch, because it records only emissions
        // made after its construction.
        QSignalSpy received(&first, &SingleInstance::filesReceived);

        const QList<QUrl> files{QUrl::fromLocalFile(QStringLiteral("/data/Tết 2024.mov")),
                                QUrl::fromLocalFile(QStringLiteral("/data/a b.jpg")),
                                QUrl::fromLocalFile(QStringLiteral("/data/album"))};
        // The second instance is created, used and destroyed on the worker thread, since start()
        // blocks until the first one has answered. Capturing files by reference works because
        // whileServing does not return before the worker is done.
        const SingleInstance::Role role = whileServing([&] {
            SingleInstance second(socketPath());
            return second.start(files);
        });
        QCOMPARE(role, SingleInstance::Role::forwarded);
        // There is no extra wait here, so the signal must already have been emitted when the
        // second launch gets its result.
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0][0].value<QList<QUrl>>(), files);

        // A launch without files still reaches the window, to raise it.
        QVERIFY(whileServing([&] { return SingleInstance::forward(socketPath(), {}); }));
        QCOMPARE(received.size(), 2);
        QVERIFY(received[1][0].value<QList<QUrl>>().isEmpty());
    }

    void nothingListening() {
        // No whileServing is needed: there is no instance on this thread whose events must run.
        QVERIFY(!SingleInstance::forward(dir_.filePath(QStringLiteral("none.socket")), {}, 500));
    }

    // The socket file of an instance that died: nobody answers on it.
    void staleSocketIsTakenOver() {
        const QByteArray path = QFile::encodeName(socketPath() + QStringLiteral(".stale"));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // qstrncpy cuts a path that is too long for sun_path and still ends it with a zero byte.
        // The file would then have another name, and the exists check below would fail.
        qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
        // bind() creates the socket file, and closing the descriptor does not remove it. As
        // listen() is never called, a later connection is refused, just as after a crash.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFile::exists(QFile::decodeName(path)));

        SingleInstance next(QFile::decodeName(path));
        QCOMPARE(next.start({}), SingleInstance::Role::primary);
        QSignalSpy received(&next, &SingleInstance::filesReceived);
        const QList<QUrl> files{QUrl::fromLocalFile(QStringLiteral("/data/x.pdf"))};
        // Being primary is not enough: this round trip shows that the new instance really listens
        // on the path it took over.
        QVERIFY(
            whileServing([&] { return SingleInstance::forward(QFile::decodeName(path), files); }));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0][0].value<QList<QUrl>>(), files);
    }

    // Something else talking to the socket adds nothing and gets no answer.
    void strangersAreTurnedAway() {
        SingleInstance first(socketPath() + QStringLiteral(".2"));
        QCOMPARE(first.start({}), SingleInstance::Role::primary);
        QSignalSpy received(&first, &SingleInstance::filesReceived);
        const bool answered = whileServing([&] {
            QLocalSocket socket;
            socket.connectToServer(socketPath() + QStringLiteral(".2"));
            // A failed connection counts as answered, so the test fails instead of passing without
            // having talked to the instance.
            if (!socket.waitForConnected(1000))
                return true;
            socket.write("GET / HTTP/1.0\nfile:///etc/passwd\n\n");
            socket.waitForBytesWritten(1000);
            // Silence for 500 ms, a closed connection and a reply that does not begin with OK all
            // give false.
            return socket.waitForReadyRead(500) && socket.readAll().startsWith("OK");
        });
        QVERIFY(!answered);
        QCOMPARE(received.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "TestSingleInstance.moc"
