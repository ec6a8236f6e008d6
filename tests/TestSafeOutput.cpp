// The no-replace writer: what ends up under which name, and that nothing is
// left behind when writing or publishing fails.
#include "SafeOutput.h"

#include "support/FileSizeLimit.h"

#include "Lang.h"
#include "OutputDescriptors.h"
#include "OutputNaming.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <utility>

namespace {

// Every entry of a folder, hidden ones included, sorted.
QStringList entries(const QString& dir) {
    // Hidden entries matter because the temporary names start with a dot, and the System flag adds
    // special files and broken links, so a leftover of such a kind is seen too.
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray contents(const QString& path) {
    QFile file(path);
    // The marker keeps a missing or unreadable file distinct from an empty one when contents are
    // compared.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool makeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    // NewOnly fails if the name exists, so a test cannot overwrite an output by mistake; callers
    // check the result for that reason.
    return file.open(QIODevice::NewOnly) && file.write(data) == data.size();
}

// A payload larger than any copy buffer, so copies need several rounds.
QByteArray payload() {
    // The numbers 0 to 49999 with a comma after each come to 288890 bytes. As the text hardly
    // repeats, a piece that is lost or written twice changes the result.
    QByteArray data;
    for (int i = 0; i < 50000; ++i)
        data += QByteArray::number(i) + ',';
    return data;
}

using Storage = PendingOutput::Storage;

// The four ways a file can be published, each forced on this disk.
struct FileMethod {
    // The tag names the row, storage decides how the file waits, and fallback rules out ways of
    // publishing so that the next one has to be used.
    const char* tag;
    Storage storage;
    PublishFallback fallback;
};
// A disk that supports everything would only ever take the first way, so the other routes are
// reached by switching off the ones before them.
constexpr FileMethod fileMethods[] = {
    {"nameless, link", Storage::nameless, PublishFallback::none},
    {"named, rename", Storage::named, PublishFallback::none},
    {"named, hard link", Storage::named, PublishFallback::noRename},
    {"named, rename over an own empty file", Storage::named, PublishFallback::noRenameNoLink},
};

// Whether the file system of `dir` makes files without a name.
bool offersNameless(const QString& dir) {
    // O_TMPFILE opens a file that has no entry in the folder, and the call fails where the file
    // system does not support it. The file disappears on close, so the probe leaves nothing
    // behind.
    const int fd = ::open(QFile::encodeName(dir).constData(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Checks that a pending output is stored as asked, where the disk allows.
#define CHECK_STORAGE(output, storage, dir)                            \
    do {                                                               \
        if ((storage) == Storage::nameless && !offersNameless(dir))    \
            QSKIP("this file system makes no files without a name");   \
        QCOMPARE((output).nameless(), (storage) == Storage::nameless); \
    } while (false)

}  // namespace

class TestSafeOutput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests, so whatever reads the shared settings during them finds this
    // store.
    void initTestCase() { SettingsStore::setShared(std::make_unique<MemorySettingsStore>()); }
    // The fallback is a setting for the whole process. Qt Test calls this after every row, even a
    // failed one, so a forced fallback does not carry over into the next.
    void cleanup() { setPublishFallbackForTesting(PublishFallback::none); }

    void publishes_data() {
        QTest::addColumn<Storage>("storage");
        QTest::addColumn<PublishFallback>("fallback");
        QTest::addColumn<bool>("nameTaken");
        // Four methods, each with the name free and taken, make eight rows.
        for (const FileMethod& method : fileMethods) {
            QTest::addRow("%s, free name", method.tag)
                << method.storage << method.fallback << false;
            QTest::addRow("%s, name taken", method.tag)
                << method.storage << method.fallback << true;
        }
    }
    void publishes() {
        QFETCH(Storage, storage);
        QFETCH(PublishFallback, fallback);
        QFETCH(bool, nameTaken);
        // Set before the output is created, so that the whole life of the output runs under the
        // forced method.
        setPublishFallbackForTesting(fallback);
        QTemporaryDir dir;
        if (nameTaken)
            QVERIFY(makeFile(dir.filePath(QStringLiteral("out.pdf")), "old"));
        // A file made the ordinary way shows the permissions an output should get.
        QVERIFY(makeFile(dir.filePath(QStringLiteral("reference")), "r"));

        const QStringList before = entries(dir.path());
        PendingOutput output(QUrl::fromLocalFile(dir.path()), QStringLiteral("out"),
                             QStringLiteral("pdf"), storage);
        // This is a macro because QSKIP and QCOMPARE return from the function they stand in;
        // inside a helper they would only leave the helper and the test would go on.
        CHECK_STORAGE(output, storage, dir.path());
        // A named output waits hidden in the destination folder itself, where a rename or hard
        // link to the final name stays within one file system. The extension is kept at the end of
        // the temporary name.
        if (storage == Storage::named) {
            const QString tempName = QFileInfo(output.path()).fileName();
            QVERIFY2(tempName.startsWith(QLatin1String(".out.tovira-")), qPrintable(tempName));
            QVERIFY2(tempName.endsWith(QLatin1String(".pdf")), qPrintable(tempName));
            QCOMPARE(QFileInfo(output.path()).absolutePath(), dir.path());
        } else {
            // Nothing in the folder until it is published.
            QVERIFY2(output.path().startsWith(QLatin1String("/proc/self/fd/")),
                     qPrintable(output.path()));
            QCOMPARE(entries(dir.path()), before);
        }
        // Two calls, of 7 bytes and the rest, show that a second write continues after the first.
        output.writeAll(payload().left(7));
        output.writeAll(payload().mid(7));

        // A taken name gets a number before the extension, and the older file is left as it was.
        const QString finalName = nameTaken ? "out (1).pdf" : "out.pdf";
        QCOMPARE(output.publish(), QUrl::fromLocalFile(dir.filePath(finalName)));
        QCOMPARE(contents(dir.filePath(finalName)), payload());
        // Comparing with an ordinary file instead of a fixed mode keeps the check valid under any
        // umask.
        QCOMPARE(QFileInfo(dir.filePath(finalName)).permissions(),
                 QFileInfo(dir.filePath(QStringLiteral("reference"))).permissions());
        if (nameTaken)
            QCOMPARE(contents(dir.filePath(QStringLiteral("out.pdf"))), "old");

        QStringList expected{finalName, QStringLiteral("reference")};
        if (nameTaken)
            expected << QStringLiteral("out.pdf");
        // entries() returns sorted names, so the expected ones are sorted before the lists are
        // compared.
        expected.sort();
        QCOMPARE(entries(dir.path()), expected);
        // After publishing, the output no longer refers to any file.
        QVERIFY(output.path().isEmpty());
    }

    // An output for a chosen destination waits in that folder and is
    // published under that name; only the last extension is the extension.
    void forDestination() {
        QTemporaryDir dir;
        // The name splits at the last dot into "Report v2.final" and "pdf", so the temporary tag
        // goes between those two parts.
        const QUrl to = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Report v2.final.pdf")));
        PendingOutput output = PendingOutput::forDestination(to, Storage::named);
        const QString tempName = QFileInfo(output.path()).fileName();
        QVERIFY2(tempName.startsWith(QLatin1String(".Report v2.final.tovira-")),
                 qPrintable(tempName));
        QVERIFY2(tempName.endsWith(QLatin1String(".pdf")), qPrintable(tempName));
        QCOMPARE(QFileInfo(output.path()).absolutePath(), dir.path());
        output.writeAll("pdf");
        QCOMPARE(output.publish(), to);
        QCOMPARE(contents(to.toLocalFile()), "pdf");
    }

    // Where the program handed over the file for a destination, the output
    // for it is that file: written through its descriptor and emptied
    // first, nothing made in the folder, and publishing leaves the file to
    // its owner with the destination's name reported. One file holds one
    // output at a time.
    void adoptsTheFileHandedOver() {
        QTemporaryDir dir;
        const QUrl to = QUrl::fromLocalFile(dir.filePath(QStringLiteral("photo.jpg")));
        PendingOutput given = PendingOutput::forDestination(to, Storage::named);
        given.writeAll("left by a hook");
        const QStringList before = entries(dir.path());
        {
            const OutputDescriptors::Scope handed(to.toLocalFile(), given.descriptor());
            PendingOutput adopted = PendingOutput::forDestination(to);
            QVERIFY(adopted.descriptor() >= 0);
            QVERIFY(adopted.descriptor() != given.descriptor());
            QVERIFY_THROWS_EXCEPTION(ConvertError, PendingOutput::forDestination(to));
            adopted.writeAll("jpeg");
            QCOMPARE(adopted.publish(), to);
            QCOMPARE(adopted.descriptor(), -1);
            // Given back, the file may be adopted again, and starts empty.
            PendingOutput again = PendingOutput::forDestination(to);
            again.writeAll("jpg");
            QCOMPARE(again.publish(), to);
        }
        QCOMPARE(entries(dir.path()), before);
        QVERIFY(!QFileInfo::exists(to.toLocalFile()));
        QCOMPARE(given.publish(), to);
        QCOMPARE(contents(to.toLocalFile()), "jpg");
        QCOMPARE(entries(dir.path()), QStringList{"photo.jpg"});
    }

    void nameTakenWhileWriting_data() {
        QTest::addColumn<Storage>("storage");
        QTest::addColumn<PublishFallback>("fallback");
        for (const FileMethod& method : fileMethods)
            QTest::newRow(method.tag) << method.storage << method.fallback;
    }
    void nameTakenWhileWriting() {
        QFETCH(Storage, storage);
        QFETCH(PublishFallback, fallback);
        setPublishFallbackForTesting(fallback);
        QTemporaryDir dir;
        PendingOutput output(QUrl::fromLocalFile(dir.path()), QStringLiteral("Photo"),
                             QStringLiteral("jpg"), storage);
        CHECK_STORAGE(output, storage, dir.path());
        output.writeAll("mine");
        // The name was free when the output was created and is taken only now, so a check made at
        // the start would not be enough: publish itself has to notice the other file and move on
        // to the next name.
        QVERIFY(makeFile(dir.filePath(QStringLiteral("Photo.jpg")), "theirs"));

        QCOMPARE(output.publish(),
                 QUrl::fromLocalFile(dir.filePath(QStringLiteral("Photo (1).jpg"))));
        QCOMPARE(contents(dir.filePath(QStringLiteral("Photo.jpg"))), "theirs");
        QCOMPARE(contents(dir.filePath(QStringLiteral("Photo (1).jpg"))), "mine");
        QCOMPARE(entries(dir.path()), (QStringList{"Photo (1).jpg", "Photo.jpg"}));
    }

    // Libraries that write to the path reopen it and truncate it.
    void publishesWhatALibraryWroteToThePath_data() {
        QTest::addColumn<Storage>("storage");
        QTest::newRow("nameless") << Storage::nameless;
        QTest::newRow("named") << Storage::named;
    }
    void publishesWhatALibraryWroteToThePath() {
        QFETCH(Storage, storage);
        QTemporaryDir dir;
        PendingOutput output(QUrl::fromLocalFile(dir.path()), QStringLiteral("clip"),
                             QStringLiteral("mp4"), storage);
        CHECK_STORAGE(output, storage, dir.path());
        // This text is longer than "movie" on purpose: if the truncation were lost, its tail would
        // still follow in the published file.
        output.writeAll("a longer start that the library throws away");
        // For nameless storage the path leads through /proc/self/fd, and opening it reaches the
        // same file that the output holds.
        QFile library(output.path());
        QVERIFY(library.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(library.write("movie"), 5);
        // Closing writes the buffered bytes to the file before it is published.
        library.close();
        const QUrl url = output.publish();
        QCOMPARE(url, QUrl::fromLocalFile(dir.filePath(QStringLiteral("clip.mp4"))));
        QCOMPARE(contents(url.toLocalFile()), "movie");
        QCOMPARE(entries(dir.path()), QStringList{"clip.mp4"});
    }

    void unpublishedLeavesNothing_data() {
        QTest::addColumn<Storage>("storage");
        // The number selects the ending: 0 destroys the output untouched, 1 after writing, 2
        // discards it explicitly, and 3 moves it to another object that is then destroyed.
        QTest::addColumn<int>("how");
        for (auto [tag, storage] :
             {std::pair{"nameless", Storage::nameless}, std::pair{"named", Storage::named}}) {
            QTest::addRow("%s, destroyed untouched", tag) << storage << 0;
            QTest::addRow("%s, destroyed after writing", tag) << storage << 1;
            QTest::addRow("%s, discarded after writing", tag) << storage << 2;
            QTest::addRow("%s, moved, then destroyed", tag) << storage << 3;
        }
    }
    void unpublishedLeavesNothing() {
        QFETCH(Storage, storage);
        QFETCH(int, how);
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath(QStringLiteral("Photo.jpg")), "old"));
        const QStringList before = entries(dir.path());
        {
            PendingOutput output(QUrl::fromLocalFile(dir.path()), QStringLiteral("Photo"),
                                 QStringLiteral("jpg"), storage);
            CHECK_STORAGE(output, storage, dir.path());
            // A named output adds one entry to the folder while it waits, a nameless one none.
            QCOMPARE(entries(dir.path()).size(), before.size() + (output.nameless() ? 0 : 1));
            if (how >= 1)
                output.writeAll(payload());
            // Discarding removes the file at once, not only at destruction, and nothing can be
            // published afterwards.
            if (how == 2) {
                output.discard();
                QCOMPARE(entries(dir.path()), before);
                QVERIFY_THROWS_EXCEPTION(ConvertError, output.publish());
            }
            if (how == 3) {
                // The move hands the file over and leaves the source with an empty path, so only
                // the new owner cleans up, at the end of this inner block.
                PendingOutput moved(std::move(output));
                QVERIFY(!moved.path().isEmpty());
                QVERIFY(output.path().isEmpty());
            }
        }
        // Checked after the block, when the destructors have run.
        QCOMPARE(entries(dir.path()), before);
        QCOMPARE(contents(dir.filePath(QStringLiteral("Photo.jpg"))), "old");
    }

    void moveAssignmentDropsTheOverwrittenOutput() {
        QTemporaryDir dir;
        const QUrl folder = QUrl::fromLocalFile(dir.path());
        PendingOutput first(folder, QStringLiteral("a"), QStringLiteral("png"), Storage::named);
        PendingOutput second(folder, QStringLiteral("b"), QStringLiteral("png"), Storage::named);
        second.writeAll("b");
        // The assignment has to delete the file that first was holding before it takes over the
        // one from second. Of the two temporary files, one remains.
        first = std::move(second);
        QCOMPARE(entries(dir.path()).size(), 1);
        QCOMPARE(first.publish(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("b.png"))));
        QCOMPARE(entries(dir.path()), QStringList{"b.png"});
    }

    // A name of 236 bytes fits as an output, but not with the temporary
    // prefix and tag around it; it is shortened there by whole characters.
    void longNamesStillWork() {
        QTemporaryDir dir;
        // "Ảnh " takes 6 bytes, as its first letter alone needs 3; 38 times 6 is 228, and "abcd"
        // and the emoji add 4 each, which gives 236.
        const QString base = QStringLiteral("Ảnh ").repeated(38) + QStringLiteral("abcd😀");
        QCOMPARE(base.toUtf8().size(), 236);
        PendingOutput output(QUrl::fromLocalFile(dir.path()), base, QStringLiteral("heic"),
                             Storage::named);
        const QString tempName = QFileInfo(output.path()).fileName();
        // Linux file systems commonly allow 255 bytes for a name. The dot, ".tovira-" and ".heic"
        // already bring 236 to 250, before the tag is counted.
        QVERIFY(tempName.toUtf8().size() <= 255);
        // The emoji is two UTF-16 units, so chopped(2) removes exactly that one character; cutting
        // by single bytes could have split it.
        QVERIFY2(tempName.startsWith(QLatin1Char('.') + base.chopped(2) + ".tovira-"),
                 qPrintable(tempName));
        QVERIFY(tempName.endsWith(QLatin1String(".heic")));
        output.writeAll("x");
        // The final name is not shortened: 236 bytes and ".heic" make 241.
        QCOMPARE(output.publish(), QUrl::fromLocalFile(dir.filePath(base + ".heic")));
        QCOMPARE(entries(dir.path()), QStringList{base + ".heic"});
    }

    void fullDiskLeavesNothing() {
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath(QStringLiteral("Photo.jpg")), "old"));
        const QStringList before = entries(dir.path());
        PendingOutput output(QUrl::fromLocalFile(dir.path()), QStringLiteral("Photo"),
                             QStringLiteral("jpg"));
        {
            // 64 KiB is well below the 288890 bytes of the payload, so the write must fail part of
            // the way through. The limit object lives only within this block.
            FileSizeLimit limit(64 * 1024);
            // Had the limit not taken effect, the write would succeed and the next check would
            // fail for a misleading reason.
            QVERIFY(limit.active());
            QVERIFY_THROWS_EXCEPTION(ConvertError, output.writeAll(payload()));
        }
        // The output still exists here, so the failed write itself must have cleaned up, without
        // waiting for the destructor.
        QCOMPARE(entries(dir.path()), before);
        // A failed output stays unusable, so an incomplete file cannot be published later.
        QVERIFY_THROWS_EXCEPTION(ConvertError, output.publish());
        QCOMPARE(entries(dir.path()), before);
    }

    // A process killed while it writes leaves nothing of a nameless file:
    // the child writes and then dies by SIGKILL before publishing.
    void killedWriterLeavesNothing() {
        QTemporaryDir dir;
        if (!offersNameless(dir.path()))
            QSKIP("this file system makes no files without a name");
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child must not return into the test program. SIGKILL cannot be caught and runs no
        // destructors, so any cleanup has to come from the system, which frees a file without a
        // name once its last descriptor is closed.
        if (child == 0) {
            PendingOutput output(QUrl::fromLocalFile(dir.path()), QStringLiteral("Photo"),
                                 QStringLiteral("jpg"));
            output.writeAll(payload());
            ::raise(SIGKILL);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // The child must have died from this very signal; an earlier crash or exit would leave the
        // folder empty as well and prove nothing.
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        QCOMPARE(entries(dir.path()), QStringList());
    }

    void unusableFolder_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("missing folder") << false;
        QTest::newRow("read-only folder") << true;
    }
    void unusableFolder() {
        QFETCH(bool, readOnly);
        // Permission bits do not stop root, so the read-only row could not fail as expected.
        if (readOnly && ::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QTemporaryDir dir;
        // In the first row this folder is never created; in the second it exists but cannot be
        // written to.
        const QString target = dir.filePath(QStringLiteral("out"));
        if (readOnly) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
            // The folder can still be entered and listed, which the check of its entries below
            // needs; only creating files in it is forbidden.
            QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        const QUrl folder = QUrl::fromLocalFile(target);
        try {
            PendingOutput output(folder, QStringLiteral("Photo"), QStringLiteral("jpg"));
            // Reached only if the constructor did not throw.
            QFAIL("a file was created");
        } catch (const ConvertError& error) {
            // The message passes through L here as well, so the comparison holds in whichever
            // language the texts are shown.
            QCOMPARE(error.message(), L(QStringLiteral("Không ghi được file")));
        }
        // Pending folders must refuse the same places as pending files.
        QVERIFY_THROWS_EXCEPTION(ConvertError, PendingFolder(folder, QStringLiteral("Scan")));
        // The missing folder must not have been created along the way, and the read-only one must
        // still be there.
        QCOMPARE(QFileInfo::exists(target), readOnly);
        if (readOnly)
            QCOMPARE(entries(target), QStringList());
        // Write permission is given back as part of cleaning up. In the row with the missing
        // folder this call simply fails, and its result is not looked at.
        QFile::setPermissions(
            target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void folderPublishes_data() {
        QTest::addColumn<PublishFallback>("fallback");
        QTest::addColumn<bool>("takenBefore");
        QTest::addColumn<bool>("takenWhileWriting");
        // The two ways to publish a folder are each tried with a free name, an existing folder,
        // and a file that appears before publishing, which makes six rows.
        for (auto [tag, fallback] :
             {std::pair{"rename", PublishFallback::none},
              std::pair{"rename over an own empty folder", PublishFallback::noRename}}) {
            QTest::addRow("%s, free name", tag) << fallback << false << false;
            QTest::addRow("%s, folder exists", tag) << fallback << true << false;
            QTest::addRow("%s, file made meanwhile", tag) << fallback << false << true;
        }
    }
    void folderPublishes() {
        QFETCH(PublishFallback, fallback);
        QFETCH(bool, takenBefore);
        QFETCH(bool, takenWhileWriting);
        setPublishFallbackForTesting(fallback);
        QTemporaryDir dir;
        if (takenBefore)
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Scan")));

        PendingFolder pages(QUrl::fromLocalFile(dir.path()), QStringLiteral("Scan"));
        const QString tempName = QFileInfo(pages.path()).fileName();
        QVERIFY2(tempName.startsWith(QLatin1String(".Scan.tovira-")), qPrintable(tempName));
        QVERIFY(QFileInfo(pages.path()).isDir());
        QVERIFY(makeFile(pages.path() + QStringLiteral("/Scan 1.pdf"), "page 1"));
        QVERIFY(makeFile(pages.path() + QStringLiteral("/Scan 2.pdf"), "page 2"));
        // A plain file takes the name here, so a folder must give way to any kind of entry and not
        // just to another folder.
        if (takenWhileWriting)
            QVERIFY(makeFile(dir.filePath(QStringLiteral("Scan")), "theirs"));

        const bool taken = takenBefore || takenWhileWriting;
        const QString finalName = taken ? "Scan (1)" : "Scan";
        const QUrl url = pages.publish();
        QCOMPARE(url, QUrl::fromLocalFile(dir.filePath(finalName)));
        // Only the folder receives the number; the pages inside keep the names they were written
        // under.
        QCOMPARE(entries(url.toLocalFile()), (QStringList{"Scan 1.pdf", "Scan 2.pdf"}));
        QCOMPARE(contents(url.toLocalFile() + QStringLiteral("/Scan 2.pdf")), "page 2");
        // On Linux, a plain rename replaces an empty folder without an error. The user's own empty
        // folder must therefore still be there, and still be empty.
        if (takenBefore)
            QCOMPARE(entries(dir.filePath(QStringLiteral("Scan"))), QStringList());
        if (takenWhileWriting)
            QCOMPARE(contents(dir.filePath(QStringLiteral("Scan"))), "theirs");
        QStringList expected{finalName};
        if (taken)
            expected << QStringLiteral("Scan");
        expected.sort();
        QCOMPARE(entries(dir.path()), expected);
    }

    void unpublishedFolderLeavesNothing() {
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath(QStringLiteral("Scan.pdf")), "source"));
        const QStringList before = entries(dir.path());
        {
            PendingFolder pages(QUrl::fromLocalFile(dir.path()), QStringLiteral("Scan"));
            QVERIFY(makeFile(pages.path() + QStringLiteral("/Scan 1.pdf"), "page 1"));
            // A nested folder with a hidden file in it makes sure that the removal goes all the
            // way down and does not pass over dot files.
            QVERIFY(QDir(pages.path()).mkdir(QStringLiteral("nested")));
            QVERIFY(makeFile(pages.path() + QStringLiteral("/nested/.hidden"), "x"));
            // Both objects are destroyed at the end of this block, moved first. The folder belongs
            // to moved by then, and the emptied source must not disturb anything.
            PendingFolder moved(std::move(pages));
        }
        QCOMPARE(entries(dir.path()), before);
    }
};

QTEST_GUILESS_MAIN(TestSafeOutput)
#include "TestSafeOutput.moc"
