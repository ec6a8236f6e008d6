// Free output names, file sizes and the engines' error type.
#include "OutputNaming.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Fills `dir` with the entries of a table row: "name" is a file, "name/" a
// folder and "name@" a symbolic link that points nowhere.
bool populate(const QTemporaryDir& dir, const QStringList& entries) {
    for (QString entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            entry.chop(1);
            if (!QDir(dir.path()).mkdir(entry))
                return false;
        } else if (entry.endsWith(QLatin1Char('@'))) {
            entry.chop(1);
            if (!QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(entry))) {
                return false;
            }
        } else {
            QFile file(dir.filePath(entry));
            if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
                return false;
        }
    }
    return true;
}

}  // namespace

class TestOutputNaming : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void baseNameDropsOnlyTheLastExtension_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        QTest::newRow("photo") << "/p/Holiday.heic" << "Holiday";
        QTest::newRow("dots in the name") << "/p/My.Trip.2024.mov" << "My.Trip.2024";
        QTest::newRow("two extensions") << "/p/a.tar.gz" << "a.tar";
        QTest::newRow("numbered copy") << "/p/photo (1).jpg" << "photo (1)";
        QTest::newRow("no extension") << "/p/scan" << "scan";
    }
    void baseNameDropsOnlyTheLastExtension() {
        QFETCH(QString, path);
        QFETCH(QString, base);
        QCOMPARE(baseName(QUrl::fromLocalFile(path)), base);
    }

    void uniqueURL_data() {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty folder") << QStringList() << "Photo"
                                      << "jpg"
                                      << "Photo.jpg";
        QTest::newRow("next number") << QStringList{"Photo.jpg", "Photo (1).jpg"} << "Photo"
                                     << "jpg"
                                     << "Photo (2).jpg";
        QTest::newRow("first free number reused")
            << QStringList{"Photo.jpg", "Photo (2).jpg"} << "Photo"
            << "jpg"
            << "Photo (1).jpg";
        QTest::newRow("folder in the way") << QStringList{"Photo.jpg/"} << "Photo"
                                           << "jpg"
                                           << "Photo (1).jpg";
        QTest::newRow("dangling link in the way") << QStringList{"Photo.jpg@"} << "Photo"
                                                  << "jpg"
                                                  << "Photo (1).jpg";
        QTest::newRow("numbered base name gets a further number")
            << QStringList{"Photo (1).jpg"} << "Photo (1)"
            << "jpg"
            << "Photo (1) (1).jpg";
        QTest::newRow("other extension is no clash") << QStringList{"Photo.png", "Photo"} << "Photo"
                                                     << "jpg"
                                                     << "Photo.jpg";
        QTest::newRow("numbers do not stop at nine")
            << QStringList{"a.pdf",     "a (1).pdf", "a (2).pdf", "a (3).pdf", "a (4).pdf",
                           "a (5).pdf", "a (6).pdf", "a (7).pdf", "a (8).pdf", "a (9).pdf"}
            << "a"
            << "pdf"
            << "a (10).pdf";
        QTest::newRow("vietnamese name") << QStringList{"Ảnh chụp.heic"} << "Ảnh chụp"
                                         << "heic"
                                         << "Ảnh chụp (1).heic";
    }
    void uniqueURL() {
        QFETCH(QStringList, existing);
        QFETCH(QString, name);
        QFETCH(QString, ext);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(populate(dir, existing));
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System);

        const QUrl folder = QUrl::fromLocalFile(dir.path());
        QCOMPARE(::uniqueURL(folder, name, ext), QUrl::fromLocalFile(dir.filePath(expected)));
        // A folder location written with a trailing slash names the same folder.
        const QUrl slashed = QUrl::fromLocalFile(dir.path() + QLatin1Char('/'));
        QCOMPARE(::uniqueURL(slashed, name, ext), QUrl::fromLocalFile(dir.filePath(expected)));
        // Choosing a name creates nothing.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System), before);
    }

    void uniqueFolderURL_data() {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList{"Scan.pdf"} << "Scan";
        QTest::newRow("existing folder") << QStringList{"Scan/"} << "Scan (1)";
        QTest::newRow("existing file") << QStringList{"Scan"} << "Scan (1)";
        QTest::newRow("gap") << QStringList{"Scan/", "Scan (2)/"} << "Scan (1)";
        QTest::newRow("both taken") << QStringList{"Scan/", "Scan (1)"} << "Scan (2)";
    }
    void uniqueFolderURL() {
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(populate(dir, existing));
        QCOMPARE(::uniqueFolderURL(QUrl::fromLocalFile(dir.path()), QStringLiteral("Scan")),
                 QUrl::fromLocalFile(dir.filePath(expected)));
    }

    void fileSize() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.bin"));
        QCOMPARE(::fileSize(QUrl::fromLocalFile(path)), qint64(0));

        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(1234, 'z')), qint64(1234));
        file.close();
        QCOMPARE(::fileSize(QUrl::fromLocalFile(path)), qint64(1234));

        QVERIFY(QFile::link(path, dir.filePath(QStringLiteral("link"))));
        QCOMPARE(::fileSize(QUrl::fromLocalFile(dir.filePath(QStringLiteral("link")))),
                 qint64(1234));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")),
                            dir.filePath(QStringLiteral("dangling"))));
        QCOMPARE(::fileSize(QUrl::fromLocalFile(dir.filePath(QStringLiteral("dangling")))),
                 qint64(0));
    }

    void convertErrorCarriesItsMessage() {
        const QString text = QStringLiteral("Không đọc được ảnh “a.jpg”");
        try {
            throw ConvertError(text);
        } catch (const std::exception& error) {
            QCOMPARE(QString::fromUtf8(error.what()), text);
            QCOMPARE(QByteArray(error.what()), text.toUtf8());
            const auto* convert = dynamic_cast<const ConvertError*>(&error);
            QVERIFY(convert);
            QCOMPARE(convert->message(), text);
        }
    }
};

QTEST_GUILESS_MAIN(TestOutputNaming)
#include "TestOutputNaming.moc"
