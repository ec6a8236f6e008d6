// Replays every input kept under fuzz/regressions/<target>/ through the same
// entry point the fuzzer ran it through: inputs that once crashed an engine or
// broke one of its properties, and inputs that reached odd corners. Each runs
// in a child process, so one that crashes again fails its own row.
#include "FuzzEntries.h"
#include "fuzzing/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

class TestFuzzRegressions : public QObject {
    Q_OBJECT

private:
    // The entries' scratch folders go here: the children leave with _exit,
    // before they could remove their own.
    QTemporaryDir scratch_;

    static QString root() { return QStringLiteral(TOVIRA_SOURCE_DIR "/fuzz/regressions"); }
    static QStringList targetFolders() {
        return QDir(root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(scratch_.isValid());
        qputenv("TMPDIR", QFile::encodeName(scratch_.path()));
    }

    // A misspelt folder would keep its inputs from ever being replayed.
    void everyFolderNamesATarget() {
        QVERIFY(!targetFolders().isEmpty());
        for (const QString& folder : targetFolders()) {
            QVERIFY2(FuzzEntries::target(folder.toStdString()) != nullptr,
                     qPrintable(folder + QStringLiteral(" is no fuzz target")));
        }
    }

    void replay_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("path");
        for (const QString& folder : targetFolders()) {
            const QDir dir(root() + u'/' + folder);
            for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
                if (name == u"README.md")
                    continue;
                QTest::newRow(qPrintable(folder + u'/' + name)) << folder << dir.filePath(name);
            }
        }
    }

    void replay() {
        QFETCH(QString, target);
        QFETCH(QString, path);
        const FuzzEntries::Target* entry = FuzzEntries::target(target.toStdString());
        QVERIFY(entry != nullptr);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray input = file.readAll();

        const ChildProcess::Result result = ChildProcess::run(
            [&] {
                entry->entry(reinterpret_cast<const std::uint8_t*>(input.constData()),
                             std::size_t(input.size()));
                return QByteArray("replayed");
            },
            120s);
        QVERIFY2(result.ok() && result.output == "replayed", qPrintable(result.describe()));
    }
};

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "TestFuzzRegressions.moc"
