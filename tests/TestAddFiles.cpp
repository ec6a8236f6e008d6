// Adding files and folders: walking, ordering, filtering, mode and messages.
#include "ConvertModel.h"

#include "support/TestFiles.h"

#include "Lang.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestFiles::url;

// Creates the missing parent folders, so a test can name a deep path in one call. Pass 0 bytes
// where thousands of files are made and their content does not matter. QVERIFY returns from this
// helper alone: a failed open marks the test as failed, but the calling test carries on.
void touch(const QString& path, int bytes = 1) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
}

// Keeps the order and any duplicates of `urls`, so comparing the result with a list checks the
// sequence as well as the content.
QStringList relative(const QList<QUrl>& urls, const QString& root) {
    QStringList out;
    for (const QUrl& u : urls)
        out << QDir(root).relativeFilePath(u.toLocalFile());
    return out;
}

// Reduces the model's items to their URLs, so a test can compare the visible list the same way as
// a raw walk result.
QStringList relative(const QList<FileItem>& items, const QString& root) {
    QList<QUrl> urls;
    for (const FileItem& i : items)
        urls << i.url;
    return relative(urls, root);
}

// The loading() check right after add() matters: it proves that the model marks itself busy before
// add() returns. Without it the wait below could end at once, before any work had begun.
// QTRY_VERIFY runs the event loop while it waits, so results sent to this thread can arrive.
void addAndWait(ConvertModel& model, const QList<QUrl>& urls) {
    model.add(urls);
    QVERIFY(model.loading());
    QTRY_VERIFY(!model.loading());
}

// A folder without permissions stops everyone but root. As root, the
// calling thread reads the file system as "nobody" meanwhile: the file
// system user id, and with it root's power over permissions, is the
// thread's own.
class ReadAsNobody {
public:
    // setfsuid() returns the previous id whether or not the change took effect, so the result can
    // be kept for the way back. For any user but root nothing is changed and previous_ stays -1.
    ReadAsNobody() {
        if (::geteuid() == 0)
            previous_ = ::setfsuid(65534);
    }
    // Root's id is 0, a valid value to go back to, so the test is for >= 0 and -1 alone means that
    // nothing was changed.
    ~ReadAsNobody() {
        if (previous_ >= 0)
            ::setfsuid(uid_t(previous_));
    }
    // A copy would put the old id back when it died, while the original guard was still in scope.
    ReadAsNobody(const ReadAsNobody&) = delete;
    ReadAsNobody& operator=(const ReadAsNobody&) = delete;

private:
    int previous_ = -1;
};

// chmod() sets exactly these bits; the process umask, which affects newly made folders, plays no
// part. The result is returned so that the caller can stop its own test on failure.
bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

}  // namespace

// The tests work at three levels: FileCollector called directly, a ConvertModel filled through
// add() and its background walk, and finishAdd() fed by hand without a walk. Each test builds its
// own model and temporary folder, so what carries over between them is the shared settings store
// and the shared language.
class TestAddFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected messages below are Vietnamese, so the language is fixed once for the whole run.
    // A test that switches it has to switch back before it can return.
    void initTestCase() {
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
    }

    // Digit runs compare as numbers, so a2 comes before a10, where plain text order would put a10
    // first. Case does not separate a1, A2 and a2 into groups. The folder b sorts by its name
    // among the files, after every a.
    void naturalOrder() {
        QList<QUrl> urls{url("/p/a10.jpg"), url("/p/A2.jpg"), url("/p/a1.jpg"), url("/p/b/1.jpg"),
                         url("/p/a2.jpg")};
        FileCollector::sortNaturally(urls);
        QCOMPARE(relative(urls, "/p"),
                 (QStringList{"a1.jpg", "A2.jpg", "a2.jpg", "a10.jpg", "b/1.jpg"}));
    }

    void walkSkipsHiddenAndKeepsFoldersAsEntries() {
        QTemporaryDir dir;
        const QString root = dir.path();
        touch(root + "/top/b.jpg");
        touch(root + "/top/.secret.jpg");
        touch(root + "/top/.cache/inside.jpg");
        touch(root + "/top/sub/c.png");
        touch(root + "/.named.jpg");

        // One folder and one hidden file are given. The hidden file was named outright, so it is
        // kept, while hidden entries met during the walk are dropped.
        const auto collected =
            FileCollector::collect({url(root + "/top"), url(root + "/.named.jpg")});
        QVERIFY(!collected.truncated);
        // The result is sorted across all arguments: .named.jpg comes first although it was given
        // second. The folder top/sub is an entry of its own, just before its content, but the
        // given folder top is not. Nothing inside .cache appears, so a hidden folder is not
        // entered either.
        QCOMPARE(relative(collected.files, root),
                 (QStringList{".named.jpg", "top/b.jpg", "top/sub", "top/sub/c.png"}));
    }

    // A folder that cannot be read is counted, its siblings are still
    // walked, and a given folder that cannot be opened is not taken as a file.
    void unreadableFoldersAreCounted() {
        QTemporaryDir dir;
        const QString root = dir.path();
        touch(root + "/top/a/hidden-from-us.jpg");
        touch(root + "/top/b/photo.jpg");
        touch(root + "/top/z.jpg");
        touch(root + "/locked.pdf/inside.jpg");
        // QTemporaryDir makes its folder accessible to the owner alone, so "nobody" could not even
        // reach top. The folders meant to be readable are opened explicitly, whatever the umask
        // left on them.
        QVERIFY(setMode(root, 0755));
        QVERIFY(setMode(root + "/top", 0755));
        QVERIFY(setMode(root + "/top/b", 0755));
        // The two folders are closed last, after the files inside them have been written.
        QVERIFY(setMode(root + "/top/a", 0));
        QVERIFY(setMode(root + "/locked.pdf", 0));
        FileCollector::Collected collected;
        {
            // The guard changes this thread alone, which is enough because collect() is called
            // directly here. It must be gone before the chmod calls below: "nobody" does not own
            // these folders and could not reopen them. That is why `collected` is declared outside
            // the block.
            const ReadAsNobody nobody;
            collected = FileCollector::collect({url(root + "/top"), url(root + "/locked.pdf")});
        }
        // Reopened before any comparison, because a failing QCOMPARE returns from the test at once
        // and the temporary folder could then not be emptied.
        QVERIFY(setMode(root + "/top/a", 0755));
        QVERIFY(setMode(root + "/locked.pdf", 0755));
        // top/a is still listed as an entry of top, although its content could not be read.
        // locked.pdf is absent: its name looks like a PDF, but it is a folder. The count of 2 is
        // made up of these two.
        QCOMPARE(relative(collected.files, root),
                 (QStringList{"top/a", "top/b", "top/b/photo.jpg", "top/z.jpg"}));
        QCOMPARE(collected.unreadableFolders, 2);
        QVERIFY(!collected.truncated);
    }

    // Folders that could not be read are told after the limit and before
    // skipped files.
    void unreadableFoldersAreReported_data() {
        // The text file given in the test is skipped in every row, so a skip message is always a
        // candidate. Only the last row, with no limit reached and no unreadable folder, lets it
        // through.
        QTest::addColumn<qsizetype>("unreadable");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<QString>("message");
        QTest::newRow("one folder")
            << qsizetype(1) << false << "Không đọc được 1 thư mục; file trong đó chưa được thêm.";
        QTest::newRow("three folders")
            << qsizetype(3) << false << "Không đọc được 3 thư mục; file trong đó chưa được thêm.";
        // Both conditions hold here, two unreadable folders and a truncated walk, and the limit
        // message alone is shown.
        QTest::newRow("the limit first") << qsizetype(2) << true << "Chỉ lấy 20000 file đầu tiên.";
        QTest::newRow("none") << qsizetype(0) << false
                              << "Bỏ qua 1 file không phải ảnh, PDF hay video.";
    }
    void unreadableFoldersAreReported() {
        QFETCH(qsizetype, unreadable);
        QFETCH(bool, truncated);
        QFETCH(QString, message);
        MemorySettingsStore store;
        ConvertModel model(store);
        // These paths need not exist, since prepare() sorts them by name: a.jpg becomes a
        // candidate and notes.txt counts as skipped. The number of unreadable folders comes from a
        // walk, which is left out here, so it is set by hand on the result.
        FileCollector::Prepared prepared =
            FileCollector::prepare({url("/x/a.jpg"), url("/x/notes.txt")}, {}, truncated);
        prepared.unreadableFolders = unreadable;
        model.finishAdd(prepared, {});
        QCOMPARE(model.items().size(), 1);
        QCOMPARE(model.message(), message);

        // A second pass checks the English singular. With the candidates cleared nothing is added,
        // and `truncated` has to go because the limit message would win. The skipped text file is
        // still counted, but the folder message comes before it.
        Lang::shared().setChoice(AppLanguage::en);
        prepared.candidates.clear();
        prepared.truncated = false;
        prepared.unreadableFolders = 1;
        model.finishAdd(prepared, {});
        // Switched back before the comparison, so a failure cannot leave the later tests in
        // English. The message is still English afterwards, so its text is settled when
        // finishAdd() runs and does not follow a later change of language.
        Lang::shared().setChoice(AppLanguage::vi);
        QCOMPARE(model.message(),
                 QStringLiteral("1 folder could not be read; the files in it were not added."));
    }

    // A path that does not exist cannot be told to be a folder, so it is kept as a file and the
    // walk does not drop it.
    void missingPathIsTakenByName() {
        const auto collected = FileCollector::collect({url("/no/such/thing.jpg")});
        QCOMPARE(collected.files, QList<QUrl>{url("/no/such/thing.jpg")});
    }

    void symlinkLoopEnds() {
        QTemporaryDir dir;
        const QString root = dir.path();
        touch(root + "/a/photo.jpg");
        // The link a/up points to the parent of a, so following it would lead to a again, then to
        // a/up, without end.
        QVERIFY(::symlink("..", QFile::encodeName(root + "/a/up").constData()) == 0);
        const auto collected = FileCollector::collect({url(root + "/a")});
        // The link is listed as an entry but not entered; otherwise a/up/a/photo.jpg would appear
        // as well.
        QCOMPARE(relative(collected.files, root), (QStringList{"a/photo.jpg", "a/up"}));
    }

    // 25000 photos in five folders: the walk stops at 20000 entries, folders
    // counted, and the limit message replaces the skip message.
    void limitCountsEveryEntry() {
        QTemporaryDir dir;
        const QString root = dir.path();
        // 5 × 5000 = 25000 empty files, 5000 more than the walk takes.
        for (int f = 0; f < 5; ++f) {
            for (int i = 0; i < 5000; ++i) {
                touch(QStringLiteral("%1/big/d%2/%3.jpg").arg(root).arg(f).arg(i), 0);
            }
        }
        touch(root + "/notes.txt");
        touch(root + "/extra/1.jpg");

        // The order of the arguments matters: big uses up the limit by itself, so what follows
        // shows how a named file and a further folder are treated once the limit is reached.
        const auto collected = FileCollector::collect(
            {url(root + "/big"), url(root + "/notes.txt"), url(root + "/extra")});
        QVERIFY(collected.truncated);
        // 20000 walk entries; the named text file is appended all the same;
        // the later folder contributes nothing.
        QCOMPARE(collected.files.size(), 20001);
        QVERIFY(!collected.files.contains(url(root + "/extra/1.jpg")));

        MemorySettingsStore store;
        ConvertModel model(store);
        // The same input through the model. Of the 20000 walk entries at most five are the folders
        // d0 to d4, which are no photos, so between 19995 and 19999 items remain. notes.txt is
        // skipped, yet its message gives way to the limit.
        addAndWait(model, {url(root + "/big"), url(root + "/notes.txt")});
        QVERIFY(model.items().size() < 20000);  // some entries were folders
        QVERIFY(model.items().size() >= 20000 - 5);
        QCOMPARE(model.message(), QStringLiteral("Chỉ lấy 20000 file đầu tiên."));
    }

    // A cancelled walk gives nothing more; one cancelled before it starts
    // does not even look at its folders.
    void cancelledWalkStops() {
        QTemporaryDir dir;
        const QString root = dir.path();
        for (int i = 0; i < 50; ++i)
            touch(QStringLiteral("%1/f/%2.jpg").arg(root).arg(i), 0);
        // Set from the start, so the calls below have to notice the flag before they do any work.
        CancelFlag cancel{true};
        const auto collected =
            FileCollector::collect({url(root + "/f")}, FileCollector::Order::natural, &cancel);
        QCOMPARE(collected.files.size(), 0);
        // prepare() reads the flag on its own as well: this single photo would otherwise give one
        // candidate.
        QCOMPARE(
            FileCollector::prepare({url(root + "/f/1.jpg")}, {}, false, &cancel).candidates.size(),
            0);
    }

    // Quitting while a large folder is walked returns without waiting for
    // the walk, whose result never reaches the list.
    void quittingDropsAWalk() {
        QTemporaryDir dir;
        const QString root = dir.path();
        // 4 × 2500 = 10000 files, so that the walk is likely to be still under way when
        // stopForQuit() is called right after add().
        for (int f = 0; f < 4; ++f) {
            for (int i = 0; i < 2500; ++i)
                touch(QStringLiteral("%1/big/d%2/%3.jpg").arg(root).arg(f).arg(i), 0);
        }
        MemorySettingsStore store;
        ConvertModel model(store);
        QSignalSpy added(&model, &ConvertModel::addFinished);
        model.add({url(root + "/big")});
        model.stopForQuit();
        // The walk is not on the pool that quitting waits for.
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        // Runs the event loop for half a second, so that a late result would have its chance to
        // arrive. Checking at once would pass even if the walk still reported to the model.
        QTest::qWait(500);
        QCOMPARE(added.count(), 0);
        QVERIFY(model.items().isEmpty());
    }

    void skippedFilesAreReported() {
        QTemporaryDir dir;
        const QString root = dir.path();
        touch(root + "/f/a.txt");
        touch(root + "/f/b.txt");
        touch(root + "/f/c.doc");
        // An unusual size, so the check on `size` below can pass only if it was read from the
        // file.
        touch(root + "/f/p1.jpg", 1234);
        touch(root + "/f/p2.heic");

        MemorySettingsStore store;
        ConvertModel model(store);
        QSignalSpy itemsChanged(&model, &ConvertModel::itemsChanged);
        addAndWait(model, {url(root + "/f")});
        QCOMPARE(relative(model.items(), root), (QStringList{"f/p1.jpg", "f/p2.heic"}));
        QCOMPARE(model.items()[0].size, 1234);
        QCOMPARE(model.items()[0].kind, FileKind::image);
        QCOMPARE(model.items()[0].status, FileItem::Status::waiting());
        QCOMPARE(itemsChanged.count(), 1);  // one change for the whole append
        QCOMPARE(model.message(), QStringLiteral("Bỏ qua 3 file không phải ảnh, PDF hay video."));

        // The same folder again adds nothing; the skipped files are counted
        // again, but already-listed files are not.
        model.setMessage(std::nullopt);
        addAndWait(model, {url(root + "/f")});
        QCOMPARE(model.items().size(), 2);
        QCOMPARE(model.message(), QStringLiteral("Bỏ qua 3 file không phải ảnh, PDF hay video."));
    }

    void sameFolderTwiceChangesNothing() {
        QTemporaryDir dir;
        touch(dir.path() + "/a.jpg");
        touch(dir.path() + "/b.jpg");
        MemorySettingsStore store;
        ConvertModel model(store);
        addAndWait(model, {url(dir.path())});
        QCOMPARE(model.items().size(), 2);
        QVERIFY(!model.message().has_value());
        // Created after the first add, so it counts the second one alone. Duplicates cause no
        // change signal and no message: they are not treated as skipped files.
        QSignalSpy changes(&model, &ConvertModel::itemsChanged);
        addAndWait(model, {url(dir.path())});
        QCOMPARE(model.items().size(), 2);
        QCOMPARE(changes.count(), 0);
        QVERIFY(!model.message().has_value());
    }

    void folderAndFileInsideAreListedOnce() {
        QTemporaryDir dir;
        touch(dir.path() + "/a.jpg");
        MemorySettingsStore store;
        ConvertModel model(store);
        // a.jpg comes in twice within a single add, from the walk and by name, so duplicates have
        // to be removed inside one batch too, not just against the list.
        addAndWait(model, {url(dir.path()), url(dir.path() + "/a.jpg")});
        QCOMPARE(model.items().size(), 1);
    }

    void emptyFolderChangesNothing() {
        QTemporaryDir dir;
        MemorySettingsStore store;
        ConvertModel model(store);
        QSignalSpy changes(&model, &ConvertModel::itemsChanged);
        addAndWait(model, {url(dir.path())});
        QCOMPARE(changes.count(), 0);
        QVERIFY(!model.message().has_value());
        // Without a new file there is nothing to follow, so the mode stays what it was in a new
        // model.
        QCOMPARE(model.mode(), Mode::image);
    }

    // The mode follows the first new file only when the current mode would
    // otherwise show nothing.
    void modeSwitching_data() {
        // `hidden` is the number of listed files that the resulting mode does not show. In "pdfs
        // beside photos" the old p.jpg keeps image mode useful, so the mode stays and a.pdf is the
        // 1 hidden file.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<Mode>("startMode");
        QTest::addColumn<PDFAction>("action");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<Mode>("expected");
        QTest::addColumn<int>("hidden");
        QTest::newRow("only pdfs into empty list")
            << QStringList{} << Mode::image << PDFAction::merge << QStringList{"a.pdf", "b.pdf"}
            << Mode::pdf << 0;
        QTest::newRow("pdfs beside photos")
            << QStringList{"p.jpg"} << Mode::image << PDFAction::merge << QStringList{"a.pdf"}
            << Mode::image << 1;
        // Merging takes images as well as PDFs, so p.jpg is visible and the mode stays. Splitting,
        // in the next row, takes PDFs only, so the same file switches the mode to images.
        QTest::newRow("images in merge") << QStringList{} << Mode::pdf << PDFAction::merge
                                         << QStringList{"p.jpg"} << Mode::pdf << 0;
        QTest::newRow("images in split") << QStringList{} << Mode::pdf << PDFAction::split
                                         << QStringList{"p.jpg"} << Mode::image << 0;
        QTest::newRow("a photo among videos") << QStringList{} << Mode::image << PDFAction::merge
                                              << QStringList{"a.mov", "b.jpg"} << Mode::image << 1;
        QTest::newRow("only videos") << QStringList{} << Mode::image << PDFAction::merge
                                     << QStringList{"a.mov", "b.mp4"} << Mode::video << 0;
        // Compressing shows neither file, so the mode has to change. The first file is taken after
        // sorting: a.jpg, not b.mov as given, which leads to image mode and hides the video.
        QTest::newRow("first by path order") << QStringList{} << Mode::pdf << PDFAction::compress
                                             << QStringList{"b.mov", "a.jpg"} << Mode::image << 1;
    }
    void modeSwitching() {
        QFETCH(QStringList, before);
        QFETCH(Mode, startMode);
        QFETCH(PDFAction, action);
        QFETCH(QStringList, added);
        QFETCH(Mode, expected);
        QFETCH(int, hidden);
        QTemporaryDir dir;
        MemorySettingsStore store;
        ConvertModel model(store);
        model.setPdfAction(action);
        QList<QUrl> urls;
        for (const QString& name : before) {
            touch(dir.path() + "/" + name);
            urls << url(dir.path() + "/" + name);
        }
        if (!urls.isEmpty())
            addAndWait(model, urls);
        // Set after the first add, because adding to an empty list may itself switch the mode and
        // would undo the start value.
        model.setMode(startMode);
        urls.clear();
        for (const QString& name : added) {
            touch(dir.path() + "/" + name);
            urls << url(dir.path() + "/" + name);
        }
        addAndWait(model, urls);
        QCOMPARE(model.mode(), expected);
        QCOMPARE(model.hiddenCount(), hidden);
    }

    // Two additions in flight: the second must not list what the first did.
    void overlappingAdditions() {
        QTemporaryDir dir;
        for (int i = 0; i < 50; ++i)
            touch(QStringLiteral("%1/%2.jpg").arg(dir.path()).arg(i));
        MemorySettingsStore store;
        ConvertModel model(store);
        // The list is empty when both walks begin, so each finds all 50 files as new. The
        // duplicates can be dropped only when the second result is merged.
        model.add({url(dir.path())});
        model.add({url(dir.path())});
        QTRY_COMPARE(model.items().size(), 50);
        // The count reaches 50 with the first result. This pause lets the second one arrive, so
        // that duplicates from it would show.
        QTest::qWait(50);
        QCOMPARE(model.items().size(), 50);
    }

    // The merge step as named, without any walk.
    void finishAddByUrls() {
        MemorySettingsStore store;
        ConvertModel model(store);
        const QUrl listed = url("/x/listed.jpg");
        model.finishAdd({listed}, {}, false);
        // Of the three URLs new.jpg is added, listed.jpg is dropped without a word and song.mp3 is
        // skipped. That gives 1 + 1 = 2 items and a message counting 1 file.
        model.finishAdd({url("/x/new.jpg"), listed, url("/x/song.mp3")}, {listed}, false);
        QCOMPARE(model.items().size(), 2);
        QCOMPARE(model.items()[1].url, url("/x/new.jpg"));
        QCOMPARE(model.items()[1].size, 0);  // missing file
        QCOMPARE(model.message(), QStringLiteral("Bỏ qua 1 file không phải ảnh, PDF hay video."));
        model.finishAdd({url("/x/a.txt")}, {}, true);
        QCOMPARE(model.message(), QStringLiteral("Chỉ lấy 20000 file đầu tiên."));
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAddFiles)
#include "TestAddFiles.moc"
