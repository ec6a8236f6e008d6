// The model's options, derived views and list editing.
#include "ConvertModel.h"

#include "FilePanels.h"
#include "Lang.h"
#include "SettingsStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Exercises ConvertModel on its own, with settings in memory or in a temporary INI file and file
// panels that answer from preset values. The shared store and the language are fixed once before
// the tests; each test then builds its own store and a model on top of it, so no list or option
// carries over. List tests put made-up items in through fill, which needs no files on disk, and
// compare file names in order, while the panel test takes the real, asynchronous way in. Signal
// spies count changes, which shows when a call was ignored.
FileItem item(const QString& name, FileKind kind) {
    return FileItem(QUrl::fromLocalFile(QStringLiteral("/data/") + name), kind, 100);
}

// Keeps list order, so comparing the result checks the sequence as well as the members.
QStringList names(const QList<FileItem>& items) {
    QStringList out;
    for (const FileItem& i : items)
        out << i.url.fileName();
    return out;
}

// Stands in for the file dialogs and answers before the call returns. Leaving the callback
// uncalled is how a cancelled dialog looks to the model.
class FakePanels : public FilePanels {
public:
    // No value means cancel, which differs from an empty list: that would still call back, with no
    // URLs.
    std::optional<QList<QUrl>> files;
    std::optional<QUrl> folder;
    QString lastPrompt;
    void chooseFiles(std::function<void(const QList<QUrl>&)> chosen) override {
        if (files)
            chosen(*files);
    }
    void chooseFolder(const QString& prompt, std::function<void(const QUrl&)> chosen) override {
        // Recorded before the folder is looked at, so the prompt can be checked after a cancelled
        // call too.
        lastPrompt = prompt;
        if (folder)
            chosen(*folder);
    }
};

}  // namespace

class TestConvertModel : public QObject {
    Q_OBJECT

    // Puts items straight into the list through the merge step, as an
    // addition would, without walking anything.
    static void fill(ConvertModel& model, const QList<FileItem>& items) {
        // Only the candidates are filled in. The tests read the list straight after this call, so
        // the merge has to finish before it returns, keeping the order given.
        FileCollector::Prepared prepared;
        prepared.candidates = items;
        model.finishAdd(prepared, {});
    }

private Q_SLOTS:
    void initTestCase() {
        // Replaced before the language is chosen, so whatever that choice saves through the shared
        // store stays in memory.
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        // The panel test compares a Vietnamese prompt, so the result must not depend on the
        // system's language.
        Lang::shared().setChoice(AppLanguage::vi);
    }

    // With an empty store these are the model's fallbacks, the same ones the unusable values in
    // readsStoredValues must lead to.
    void firstLaunchDefaults() {
        MemorySettingsStore store;
        ConvertModel model(store);
        QCOMPARE(model.mode(), Mode::image);
        QVERIFY(model.items().isEmpty());
        QCOMPARE(model.imageFormat(), ImageFormat::jpg);
        QCOMPARE(model.imageQuality(), 0.85);
        QCOMPARE(model.imageMaxPixel(), 0);
        QCOMPARE(model.stripMetadata(), true);
        QCOMPARE(model.pdfAction(), PDFAction::merge);
        QCOMPARE(model.videoQuality(), VideoQuality::p1080);
        QCOMPARE(model.outputFolderPath(), QString());
        // An empty path reads as no folder at all, not as an empty URL.
        QCOMPARE(model.outputFolder(), std::nullopt);
        QVERIFY(!model.running());
        QVERIFY(!model.loading());
        QVERIFY(!model.message().has_value());
    }

    // What an INI file holds is text; the memory store holds typed values.
    void readsStoredValues_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected");  // the property, as text
        // Choices are stored as their Vietnamese text, not as the enumerator's name, so the word
        // "split" in the next row is unknown and falls back to merge.
        QTest::newRow("split") << "pdfAction" << QVariant(QStringLiteral("Tách từng trang"))
                               << "split";
        QTest::newRow("pdf other text")
            << "pdfAction" << QVariant(QStringLiteral("split")) << "merge";
        QTest::newRow("pdf number") << "pdfAction" << QVariant(3) << "merge";
        QTest::newRow("video 1080")
            << "videoQuality" << QVariant(QStringLiteral("Nén vừa (1080p)")) << "Nén vừa (1080p)";
        QTest::newRow("video 540")
            << "videoQuality" << QVariant(QStringLiteral("Nén tối đa (540p)"))
            << "Nén tối đa (540p)";
        QTest::newRow("video other")
            << "videoQuality" << QVariant(QStringLiteral("720p")) << "Nén vừa (1080p)";
        QTest::newRow("format png") << "imageFormat" << QVariant(QStringLiteral("PNG")) << "PNG";
        // The match is case-sensitive: "png" is not "PNG", so the default JPG applies.
        QTest::newRow("format lower") << "imageFormat" << QVariant(QStringLiteral("png")) << "JPG";
        QTest::newRow("quality text")
            << "imageQuality" << QVariant(QStringLiteral("high")) << "0.85";
        QTest::newRow("quality ini text")
            << "imageQuality" << QVariant(QStringLiteral("0.6")) << "0.6";
        // Numbers are not clamped when read: 3.0 comes back as it is and prints as "3".
        QTest::newRow("quality out of range kept") << "imageQuality" << QVariant(3.0) << "3";
        // QVariant would turn true into 1.0, so the model has to refuse the type before
        // converting.
        QTest::newRow("quality bool") << "imageQuality" << QVariant(true) << "0.85";
        QTest::newRow("edge int") << "imageMaxPixel" << QVariant(2048) << "2048";
        QTest::newRow("edge ini text")
            << "imageMaxPixel" << QVariant(QStringLiteral("2048")) << "2048";
        QTest::newRow("edge negative kept") << "imageMaxPixel" << QVariant(-5) << "-5";
        // The fraction is dropped, not rounded to 13. Parsing the text as an integer would fail
        // and give 0 instead.
        QTest::newRow("edge fraction")
            << "imageMaxPixel" << QVariant(QStringLiteral("12.7")) << "12";
        QTest::newRow("edge junk") << "imageMaxPixel" << QVariant(QStringLiteral("big")) << "0";
        QTest::newRow("strip false") << "stripMetadata" << QVariant(false) << "false";
        QTest::newRow("strip ini false")
            << "stripMetadata" << QVariant(QStringLiteral("false")) << "false";
        QTest::newRow("strip junk") << "stripMetadata" << QVariant(QStringLiteral("no")) << "true";
        // A plain toBool() would give false here. Only a bool or its text form counts, so the
        // number 0 leaves the default, true.
        QTest::newRow("strip number") << "stripMetadata" << QVariant(0) << "true";
        QTest::newRow("folder") << "outputFolder" << QVariant(QStringLiteral("/srv/out"))
                                << "/srv/out";
        // Converting the number would give the path "7"; a value that is not text must leave the
        // folder unset.
        QTest::newRow("folder number") << "outputFolder" << QVariant(7) << "";
    }
    void readsStoredValues() {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        MemorySettingsStore store;
        // Set before the model exists, as at a launch with saved settings.
        store.setValue(key, stored);
        ConvertModel model(store);
        QString actual;
        if (key == QLatin1String("pdfAction")) {
            const PDFAction a = model.pdfAction();
            // The expected column uses short names for this key, unlike the other two choices,
            // which compare their stored text.
            actual = a == PDFAction::merge ? "merge" : a == PDFAction::split ? "split" : "compress";
        } else if (key == QLatin1String("videoQuality")) {
            actual = rawValue(model.videoQuality());
        } else if (key == QLatin1String("imageFormat")) {
            actual = rawValue(model.imageFormat());
        } else if (key == QLatin1String("imageQuality")) {
            actual = QString::number(model.imageQuality());
        } else if (key == QLatin1String("imageMaxPixel")) {
            actual = QString::number(model.imageMaxPixel());
        } else if (key == QLatin1String("stripMetadata")) {
            actual = model.stripMetadata() ? "true" : "false";
        } else {
            actual = model.outputFolderPath();
        }
        QCOMPARE(actual, expected);
        // Reading writes nothing back.
        QCOMPARE(store.value(key), stored);
    }

    void everyAssignmentIsStoredAndSignalled() {
        MemorySettingsStore store;
        ConvertModel model(store);
        QSignalSpy quality(&model, &ConvertModel::imageQualityChanged);
        QSignalSpy folder(&model, &ConvertModel::outputFolderPathChanged);

        model.setImageFormat(ImageFormat::heic);
        // 0.85 is also the default. If equal values were skipped, the spy would count 0 and the
        // store would have no imageQuality entry.
        model.setImageQuality(0.85);  // the same value still writes and signals
        model.setImageMaxPixel(1600);
        model.setStripMetadata(false);
        model.setPdfAction(PDFAction::compress);
        model.setVideoQuality(VideoQuality::p540);
        model.setOutputFolderPath(QStringLiteral("/srv/out"));

        QCOMPARE(quality.count(), 1);
        QCOMPARE(store.value(QStringLiteral("imageFormat")).toString(), QStringLiteral("HEIC"));
        QCOMPARE(store.value(QStringLiteral("imageQuality")).toDouble(), 0.85);
        QCOMPARE(store.value(QStringLiteral("imageMaxPixel")).toLongLong(), 1600);
        QCOMPARE(store.value(QStringLiteral("stripMetadata")), QVariant(false));
        QCOMPARE(store.value(QStringLiteral("pdfAction")).toString(),
                 QStringLiteral("Nén cho nhẹ"));
        QCOMPARE(store.value(QStringLiteral("videoQuality")).toString(),
                 QStringLiteral("Nén tối đa (540p)"));
        QCOMPARE(store.value(QStringLiteral("outputFolder")).toString(),
                 QStringLiteral("/srv/out"));
        QCOMPARE(model.outputFolder(), QUrl::fromLocalFile(QStringLiteral("/srv/out")));

        // Clearing the folder is an assignment like the others: the spy goes from 1 to 2.
        model.setOutputFolderPath(QString());
        QCOMPARE(folder.count(), 2);
        QCOMPARE(model.outputFolder(), std::nullopt);
    }

    // The INI store round-trips every option through its text form.
    void iniStoreRoundTrip() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        {
            // This store and model are destroyed at the end of the block, before the file is
            // opened again, so the values below can only come from the file.
            IniSettingsStore store(path);
            ConvertModel model(store);
            model.setImageFormat(ImageFormat::png);
            model.setImageQuality(0.7);
            model.setImageMaxPixel(2048);
            model.setStripMetadata(false);
            model.setPdfAction(PDFAction::split);
            model.setVideoQuality(VideoQuality::high);
            // Spaces and accented letters check that the text encoding survives the file.
            model.setOutputFolderPath(QStringLiteral("/home/an/Ảnh đã nén"));
        }
        IniSettingsStore store(path);
        ConvertModel model(store);
        QCOMPARE(model.imageFormat(), ImageFormat::png);
        // QCOMPARE compares doubles approximately, so the text form need not restore the exact
        // bits.
        QCOMPARE(model.imageQuality(), 0.7);
        QCOMPARE(model.imageMaxPixel(), 2048);
        QCOMPARE(model.stripMetadata(), false);
        QCOMPARE(model.pdfAction(), PDFAction::split);
        QCOMPARE(model.videoQuality(), VideoQuality::high);
        QCOMPARE(model.outputFolderPath(), QStringLiteral("/home/an/Ảnh đã nén"));
    }

    void visibleItemsFollowModeAndAction() {
        MemorySettingsStore store;
        ConvertModel model(store);
        fill(model, {item("a.pdf", FileKind::pdf), item("clip.mov", FileKind::video),
                     item("p.jpg", FileKind::image), item("b.pdf", FileKind::pdf)});
        QCOMPARE(model.mode(), Mode::image);
        QCOMPARE(names(model.visibleItems()), QStringList{"p.jpg"});
        // Hidden means the whole list less the visible part: 4 - 1 = 3 here, then 4 - 3 = 1 for
        // merge and 4 - 2 = 2 for compress.
        QCOMPARE(model.hiddenCount(), 3);

        model.setMode(Mode::pdf);
        // The action is still the default, merge, which also shows images. Split and compress show
        // PDFs alone, so p.jpg drops out below.
        QCOMPARE(names(model.visibleItems()), (QStringList{"a.pdf", "p.jpg", "b.pdf"}));
        QCOMPARE(model.hiddenCount(), 1);
        model.setPdfAction(PDFAction::split);
        QCOMPARE(names(model.visibleItems()), (QStringList{"a.pdf", "b.pdf"}));
        model.setPdfAction(PDFAction::compress);
        QCOMPARE(model.hiddenCount(), 2);

        model.setMode(Mode::video);
        QCOMPARE(names(model.visibleItems()), QStringList{"clip.mov"});
    }

    void moveSwapsInTheWholeList() {
        MemorySettingsStore store;
        ConvertModel model(store);
        fill(model, {item("a.pdf", FileKind::pdf), item("clip.mov", FileKind::video),
                     item("b.pdf", FileKind::pdf)});
        model.setMode(Mode::pdf);
        // Created after the list is filled and the mode set, so the count starts at zero.
        QSignalSpy changes(&model, &ConvertModel::itemsChanged);

        // Index 2 trades places with index 1 of the whole list. The clip there is hidden in PDF
        // mode, so the visible order stays a, b although the list changed and signalled.
        model.move(model.items()[2], -1);  // swaps with the hidden clip
        QCOMPARE(names(model.items()), (QStringList{"a.pdf", "b.pdf", "clip.mov"}));
        QCOMPARE(names(model.visibleItems()), (QStringList{"a.pdf", "b.pdf"}));
        QCOMPARE(changes.count(), 1);

        // These three aim at indexes -1, 3 and 3 in a list of three. A target outside the list is
        // ignored without a signal.
        model.move(model.items().first(), -1);
        model.move(model.items().last(), 1);
        model.move(model.items().first(), 3);
        QCOMPARE(changes.count(), 1);

        // A copy taken before a status change is stale: it no longer matches.
        const FileItem stale = model.items()[1];
        model.setStatus(stale.id, FileItem::Status::working(0.5));
        // Taken after setStatus, which signals a change of its own.
        const int before = changes.count();
        model.move(stale, -1);
        QCOMPARE(changes.count(), before);
        QCOMPARE(names(model.items()), (QStringList{"a.pdf", "b.pdf", "clip.mov"}));
    }

    void removeAndClear() {
        MemorySettingsStore store;
        ConvertModel model(store);
        fill(model, {item("a.jpg", FileKind::image), item("b.pdf", FileKind::pdf),
                     item("c.mp4", FileKind::video)});
        FileItem stale = model.items()[0];
        stale.status = FileItem::Status::done(QStringLiteral("1 MB"));
        model.remove(stale);  // by id, whatever the status
        QCOMPARE(names(model.items()), (QStringList{"b.pdf", "c.mp4"}));
        // A new FileItem gets its own id, so an equal URL is not enough to remove the listed one.
        model.remove(item("b.pdf", FileKind::pdf));  // same URL, other id
        QCOMPARE(model.items().size(), 2);

        // The mode is still image, so both remaining items are hidden at this point.
        model.clear();  // hidden items go too
        QVERIFY(model.items().isEmpty());
    }

    void setStatusKeepsEarlierOutput() {
        MemorySettingsStore store;
        ConvertModel model(store);
        fill(model, {item("a.jpg", FileKind::image)});
        const QUuid id = model.items()[0].id;
        const QUrl out = QUrl::fromLocalFile(QStringLiteral("/data/a (1).jpg"));
        QSignalSpy changes(&model, &ConvertModel::itemsChanged);

        model.setStatus(id, FileItem::Status::done(QStringLiteral("1 MB")), out);
        // One call with an output gives two signals, one for the status and one for the output.
        // The next call, without an output, adds one, and the unknown id adds none, hence 3 at the
        // end.
        QCOMPARE(changes.count(), 2);
        QCOMPARE(model.items()[0].output, out);

        // Leaving out the output means "keep what is there", not "clear it".
        model.setStatus(id, FileItem::Status::done(QStringLiteral("2 MB")));
        QCOMPARE(model.items()[0].status, FileItem::Status::done(QStringLiteral("2 MB")));
        QCOMPARE(model.items()[0].output, out);

        model.setStatus(QUuid::createUuid(), FileItem::Status::failed(QStringLiteral("x")));
        QCOMPARE(changes.count(), 3);
        QCOMPARE(model.items()[0].status, FileItem::Status::done(QStringLiteral("2 MB")));
    }

    void panelsConfirmOrCancel() {
        QTemporaryDir dir;
        // A real file, because chosen files go through the adding step that fill bypasses.
        QFile file(dir.filePath(QStringLiteral("a.jpg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();

        MemorySettingsStore store;
        ConvertModel model(store);
        FakePanels panels;
        model.chooseFiles();  // no panels installed: nothing happens
        // The model holds a pointer, so answers set on the fake later are seen by its next call.
        model.setPanels(&panels);

        model.chooseFiles();  // cancelled
        QVERIFY(!model.loading());
        panels.files = QList<QUrl>{QUrl::fromLocalFile(file.fileName())};
        model.chooseFiles();
        // Adding finishes asynchronously; this runs the event loop until loading ends, and the
        // list can be checked only after that.
        QTRY_VERIFY(!model.loading());
        QCOMPARE(names(model.items()), QStringList{"a.jpg"});

        model.chooseOutputFolder();  // cancelled
        QCOMPARE(model.outputFolderPath(), QString());
        QCOMPARE(panels.lastPrompt, QStringLiteral("Chọn"));
        panels.folder = QUrl::fromLocalFile(dir.path());
        model.chooseOutputFolder();
        // The chosen URL is kept as a plain local path, in the model and in the store alike.
        QCOMPARE(model.outputFolderPath(), dir.path());
        QCOMPARE(store.value(QStringLiteral("outputFolder")).toString(), dir.path());
    }
};

// Starts a QCoreApplication without a display, which still provides the event loop the panel test
// waits on.
QTEST_GUILESS_MAIN(TestConvertModel)
#include "TestConvertModel.moc"
