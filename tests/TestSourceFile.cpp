// Reading sources by position: through a descriptor registered for a path
// (as in the converter) or by opening the path, with readers that never
// move each other's place.
#include "SourceDescriptors.h"
#include "SourceFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

class TestSourceFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

private Q_SLOTS:
    void readsByOffsetOrByPath() {
        const QString path = write("a.bin", "0123456789");
        const SourceFile file(path);
        QVERIFY(file.isOpen());
        QCOMPARE(file.size(), 10);
        QCOMPARE(file.read(3, 4), QByteArray("3456"));
        QCOMPARE(file.read(8, 100), QByteArray("89"));
        QCOMPARE(file.read(20, 4), QByteArray());
        QCOMPARE(file.readAll(10), QByteArray("0123456789"));
        QCOMPARE(file.readAll(9), QByteArray());
        QVERIFY(!SourceFile(dir_.filePath("missing")).isOpen());
        // A folder is no source.
        QVERIFY(!SourceFile(dir_.path()).isOpen());
    }

    // Registered, the descriptor is read even when the path now names
    // another file or none; it stays open after the reader is gone.
    void registeredDescriptorComesFirst() {
        const QString handed = write("handed.bin", "from the descriptor");
        const int fd = ::open(QFile::encodeName(handed).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const QString named = dir_.filePath("elsewhere/../named.bin");
        {
            const SourceDescriptors::Scope scope({{named, fd}});
            QCOMPARE(SourceFile(dir_.filePath("named.bin")).readAll(100),
                     QByteArray("from the descriptor"));
        }
        QVERIFY(::fcntl(fd, F_GETFD) >= 0);
        QVERIFY(!SourceFile(named).isOpen());
        ::close(fd);
    }

    // Two devices over one descriptor keep their own places.
    void devicesKeepTheirOwnPlace() {
        const QString path = write("b.bin", "abcdefghij");
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const SourceDescriptors::Scope scope({{path, fd}});
        SourceDevice first(path);
        SourceDevice second(path);
        QVERIFY(first.open(QIODevice::ReadOnly));
        QVERIFY(second.open(QIODevice::ReadOnly));
        QVERIFY(!SourceDevice(path).open(QIODevice::ReadWrite));
        QCOMPARE(first.read(3), QByteArray("abc"));
        QVERIFY(second.seek(6));
        QCOMPARE(second.read(2), QByteArray("gh"));
        QCOMPARE(first.read(3), QByteArray("def"));
        QCOMPARE(second.read(10), QByteArray("ij"));
        QCOMPARE(first.size(), 10);
        ::close(fd);
    }
};

QTEST_GUILESS_MAIN(TestSourceFile)
#include "TestSourceFile.moc"
