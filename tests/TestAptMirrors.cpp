// scripts/apt-mirrors: the Debian mirror and security mirror that the package
// build takes from a machine's apt sources, read from sources the test
// writes (deb822 files, one-line lists, both, neither), with the variables
// that override them. Nothing here reaches the network.
#include "support/Programs.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

using namespace Programs;
using namespace TestFiles;

class TestAptMirrors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mirrorsFromSources_data();
    void mirrorsFromSources();
    void variablesWin();
    void nothingConfiguredSaysWhatToSet();

private:
    // Writes `files` (path under the apt folder -> text) into a new apt
    // folder and runs the script there for `release`.
    Ran ask(const QMap<QString, QString>& files, const QString& release,
            const QMap<QString, QString>& variables = {});
    QTemporaryDir dir_;
    int folders_ = 0;
};

Ran TestAptMirrors::ask(const QMap<QString, QString>& files, const QString& release,
                        const QMap<QString, QString>& variables) {
    const QString apt = dir_.filePath(QString("apt%1").arg(++folders_));
    QDir().mkpath(apt + "/sources.list.d");
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (!writeFile(apt + "/" + it.key(), it.value().toUtf8()))
            return {};
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DEBIAN_MIRROR");
    environment.remove("DEBIAN_SECURITY_MIRROR");
    for (auto it = variables.begin(); it != variables.end(); ++it)
        environment.insert(it.key(), it.value());
    return capture(QStringLiteral(TOVIRA_SOURCE_DIR "/scripts/apt-mirrors"),
                   {"--apt-dir", apt, release},
                   {.timeout = std::chrono::seconds(30), .environment = environment});
}

// The sources of a Debian 12 machine as the installer writes them, in each
// of apt's two forms, and the cases where the first source is not the one
// to take.
void TestAptMirrors::mirrorsFromSources_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("expected");

    const QString deb822 =
        "Types: deb deb-src\n"
        "# a comment between fields\n"
        "URIs: http://archive.example/debian/\n"
        "Suites: bookworm bookworm-updates\n"
        "Components: main\n"
        "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"
        "\n"
        "Types: deb\n"
        "URIs: http://security.example/debian-security\n"
        "Suites: bookworm-security\n"
        "Components: main\n";
    QTest::newRow("deb822, the machine's own release")
        << "sources.list.d/debian.sources" << deb822 << "bookworm"
        << "mirror http://archive.example/debian\n"
           "security http://security.example/debian-security\n";
    QTest::newRow("deb822, another release from the same mirrors")
        << "sources.list.d/debian.sources" << deb822 << "trixie"
        << "mirror http://archive.example/debian\n"
           "security http://security.example/debian-security\n";

    const QString oneLine =
        "# deb cdrom:[Debian GNU/Linux 12]/ bookworm main\n"
        "deb [arch=amd64 signed-by=/etc/apt/keyrings/x.gpg] https://cache.example/debian "
        "bookworm main contrib\n"
        "deb-src https://source-only.example/debian trixie main\n"
        "deb https://cache.example/debian-security bookworm-security main\n";
    QTest::newRow("one-line list") << "sources.list" << oneLine << "trixie"
                                   << "mirror https://cache.example/debian\n"
                                      "security https://cache.example/debian-security\n";

    // Another project's repository comes first, the release's own suite is
    // in a later paragraph, and a disabled paragraph names the release too.
    const QString mixed =
        "Types: deb\n"
        "URIs: https://packages.other.example/node_20.x\n"
        "Suites: nodistro\n"
        "Components: main\n"
        "\n"
        "Types: deb\n"
        "URIs: http://old.example/debian\n"
        "Suites: trixie\n"
        "Enabled: no\n"
        "Components: main\n"
        "\n"
        "types: deb\n"
        "uris: http://bookworm.example/debian\n"
        "suites: bookworm\n"
        "\n"
        "Types: deb\n"
        "URIs:\n"
        " http://trixie.example/debian\n"
        "Suites: trixie trixie-updates\n"
        "\n"
        "Types: deb\n"
        "URIs: mirror+file:/etc/apt/mirrors.txt\n"
        "Suites: trixie-security\n"
        "\n"
        "Types: deb\n"
        "URIs: http://security.example/debian-security\n"
        "Suites: trixie-security\n";
    QTest::newRow("deb822, the release's own suite before any other")
        << "sources.list.d/mixed.sources" << mixed << "trixie"
        << "mirror http://trixie.example/debian\n"
           "security http://security.example/debian-security\n";
}

void TestAptMirrors::mirrorsFromSources() {
    QFETCH(QString, path);
    QFETCH(QString, text);
    QFETCH(QString, release);
    QFETCH(QString, expected);
    const Ran answer = ask({{path, text}}, release);
    QVERIFY2(answer.exitCode == 0, qPrintable(answer.err));
    QCOMPARE(answer.out, expected);
}

// Each variable overrides its own mirror only, and one alone is enough
// where the sources name the other.
void TestAptMirrors::variablesWin() {
    const QMap<QString, QString> sources{
        {"sources.list", "deb http://archive.example/debian bookworm main\n"}};
    Ran answer = ask(sources, "trixie", {{"DEBIAN_SECURITY_MIRROR", "http://mine.example/s"}});
    QVERIFY2(answer.exitCode == 0, qPrintable(answer.err));
    QCOMPARE(answer.out, QString("mirror http://archive.example/debian\n"
                                 "security http://mine.example/s\n"));

    answer = ask({}, "trixie",
                 {{"DEBIAN_MIRROR", "http://a.example/debian"},
                  {"DEBIAN_SECURITY_MIRROR", "http://b.example/debian-security"}});
    QVERIFY2(answer.exitCode == 0, qPrintable(answer.err));
    QCOMPARE(answer.out, QString("mirror http://a.example/debian\n"
                                 "security http://b.example/debian-security\n"));
}

// With nothing usable the script stops and names the variable to set; a
// source of another distribution or a disabled one does not count.
void TestAptMirrors::nothingConfiguredSaysWhatToSet() {
    const QMap<QString, QString> useless{
        {"sources.list.d/other.sources",
         "Types: deb\nURIs: http://ubuntu.example/ubuntu\nSuites: noble\n\n"
         "Types: deb\nURIs: http://off.example/debian\nSuites: trixie trixie-security\n"
         "Enabled: no\n"}};
    for (const auto& files : {QMap<QString, QString>{}, useless}) {
        const Ran answer = ask(files, "trixie");
        QCOMPARE(answer.exitCode, 1);
        QVERIFY(answer.out.isEmpty());
        QVERIFY2(answer.err.contains("Set DEBIAN_MIRROR ") &&
                     answer.err.contains("Set DEBIAN_SECURITY_MIRROR "),
                 qPrintable(answer.err));
    }
    // Only the missing one is asked for.
    const Ran answer =
        ask({{"sources.list", "deb http://archive.example/debian bookworm main\n"}}, "trixie");
    QCOMPARE(answer.exitCode, 1);
    QVERIFY2(!answer.err.contains("DEBIAN_MIRROR ") &&
                 answer.err.contains("Set DEBIAN_SECURITY_MIRROR "),
             qPrintable(answer.err));
}

QTEST_GUILESS_MAIN(TestAptMirrors)
#include "TestAptMirrors.moc"
