// The main window driven as a user would: placeholders and enabling per
// mode, the main button's title, the state during a run, drops, the message
// alert, the shortcuts and menus, and switching the language.
#include "MainWindow.h"

#include "support/Settle.h"

#include "ActionBar.h"
#include "ConvertModel.h"
#include "FileArea.h"
#include "FileListModel.h"
#include "FileListView.h"
#include "FilePanels.h"
#include "FileRowDelegate.h"
#include "Lang.h"
#include "OptionsPanel.h"
#include "QtFilePanels.h"
#include "SettingsStore.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// Stands in for the file dialogs and answers at once, inside the call. An unset optional acts as a
// cancelled dialog: the callback is not called at all. The window keeps the address of the
// fixture's one object, so a test can set the answer after the window has been built.
class FakePanels : public FilePanels {
public:
    std::optional<QList<QUrl>> files;
    std::optional<QUrl> folder;
    void chooseFiles(std::function<void(const QList<QUrl>&)> chosen) override {
        if (files)
            chosen(*files);
    }
    void chooseFolder(const QString&, std::function<void(const QUrl&)> chosen) override {
        if (folder)
            chosen(*folder);
    }
};

// Engines that finish at once, except for files named "hold…", which wait
// until the test lets them go (or the batch is cancelled).
struct HeldEngines {
    // Each permit lets one held job finish. Permits that nobody takes stay in the semaphore, which
    // is why cleanup() empties it.
    QSemaphore release;

    // The lambdas hold a pointer to this object, so it has to outlive every run of the model they
    // are given to. They write no file and just report the destination as done.
    Engines engines() {
        Engines e;
        e.convertImage = [this](const ImageJob& job, const CancelFlag& cancel) {
            if (job.source.fileName().startsWith(QLatin1String("hold"))) {
                // Waits in steps of 10 ms, so a cancel is noticed soon even when no permit ever
                // comes.
                while (!cancel.load() && !release.tryAcquire(1, 10)) {
                }
            }
            return job.destination;
        };
        e.mergePDF = [this](const QList<QUrl>&, const QUrl& to, qint64, const CancelFlag& cancel) {
            // Merging is held whatever the file names are, unlike converting an image.
            while (!cancel.load() && !release.tryAcquire(1, 10)) {
            }
            return to;
        };
        return e;
    }
};

// The path is only a name; no file is created for it. That is enough for tests that fill the model
// directly.
FileItem item(const QString& name, FileKind kind) {
    return FileItem(QUrl::fromLocalFile(QStringLiteral("/data/") + name), kind, 1000);
}

// Hands the model the result of a finished collection, without walking any folder. The items are
// in the model when this returns, but the list view follows later, so callers run settle() before
// looking at widgets.
void fill(ConvertModel& model, const QList<FileItem>& items) {
    FileCollector::Prepared prepared;
    prepared.candidates = items;
    model.finishAdd(prepared, {});
}

// Lets the list catch up with the model (it refreshes once per event-loop
// pass).
QMessageBox* openAlert() {
    // Hidden boxes are passed over, since an alert that was closed may still exist. The null
    // result lets tests wait with QTRY_VERIFY for an alert to open or to go away.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

}  // namespace

// Each test gets a fresh store, model and window from init() and finds the widgets by object name,
// so renaming an object in the window breaks these tests. The shared Lang is the one piece of
// window state that survives between tests, and init() sets it back to Vietnamese.
class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<MemorySettingsStore> store_;
    // Works on *store_, so the store may be replaced only while no model exists.
    std::unique_ptr<ConvertModel> model_;
    // Refers to the model and to panels_, so it has to be destroyed before the model.
    std::unique_ptr<MainWindow> window_;
    FakePanels panels_;
    HeldEngines held_;

    // Ends the whole test program when the child is missing, so callers use the result without a
    // null check. QVERIFY is no choice here, because it returns without a value and this method
    // must return a pointer.
    template <typename T>
    T* find(const QString& name) const {
        T* child = window_->findChild<T*>(name);
        if (!child)
            qFatal("no child %s", qPrintable(name));
        return child;
    }
    QString text(const QString& labelName) const { return find<QLabel>(labelName)->text(); }
    // Whatever page other than the list view is on top counts as the placeholder.
    bool placeholderShown() const {
        return find<QStackedWidget>(QStringLiteral("fileStack"))->currentWidget() !=
               window_->fileArea()->listView();
    }
    // Compares the visible text, so it finds the Vietnamese titles only while that language is
    // set. Gives null when no action matches.
    QAction* fileMenuAction(const QString& text) const {
        for (QAction* action : find<QMenu>(QStringLiteral("fileMenu"))->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

private Q_SLOTS:
    // Runs once before the tests. The memory store has to be in place before the first call of
    // Lang::shared(), as the following setChoice() writes the choice.
    void initTestCase() {
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
    }

    void init() {
        // Set before the window is built, and needed for each test, because some of them end in
        // English.
        Lang::shared().setChoice(AppLanguage::vi);
        // Drops the store of the previous test, which is possible because cleanup() has already
        // destroyed the model that used it.
        store_ = std::make_unique<MemorySettingsStore>();
        model_ = std::make_unique<ConvertModel>(*store_);
        // Set before the window exists, so no run can start with other engines.
        model_->setEngines(held_.engines());
        // Back to "cancelled", so an answer set by one test can't add files in the next.
        panels_.files.reset();
        panels_.folder.reset();
        window_ = std::make_unique<MainWindow>(*model_, &panels_);
        window_->show();
        // Visibility checks and mouse clicks need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    // Ends whatever run a test has left behind and then destroys things in the order of their
    // references: the window, then its model.
    void cleanup() {
        model_->cancel();
        // Frees jobs still held by the semaphore, in addition to the cancel flag, so the wait
        // below comes to an end.
        held_.release.release(100);
        QTRY_VERIFY(!model_->running());
        window_.reset();
        model_.reset();
        // Takes back the permits that were not used. With up to 100 of them left, a "hold" file in
        // the next test would finish at once instead of waiting.
        held_.release.acquire(held_.release.available());
    }

    void windowShellAndMenus() {
        QCOMPARE(window_->windowTitle(), QStringLiteral("Tovira"));
        QCOMPARE(window_->minimumSize(), QSize(720, 540));
        QCOMPARE(find<OptionsPanel>(QStringLiteral("optionsPanel"))->width(), 270);
        QCOMPARE(find<QWidget>(QStringLiteral("modePicker"))->accessibleName(),
                 QStringLiteral("Chế độ"));

        QAction* add = fileMenuAction(QStringLiteral("Thêm file…"));
        QVERIFY(add);
        QCOMPARE(add->shortcut(), QKeySequence(QKeySequence::Open));
        // The standard shortcut for a new document must not be used by any action of the File
        // menu.
        for (QAction* action : find<QMenu>(QStringLiteral("fileMenu"))->actions())
            QVERIFY(action->shortcut() != QKeySequence(QKeySequence::New));

        // The Help menu appears once another part adds an item to it.
        QMenu* help = window_->helpMenu();
        // Visibility follows the content of the menu: adding one action shows it, and removing
        // that action hides it again.
        QVERIFY(!help->menuAction()->isVisible());
        QAction* update = help->addAction(QStringLiteral("update"));
        QVERIFY(help->menuAction()->isVisible());
        help->removeAction(update);
        QVERIFY(!help->menuAction()->isVisible());
    }

    void emptyPlaceholder_data() {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<PDFAction>("action");
        QTest::addColumn<QString>("hint");
        // The image and video rows also set a PDF action, which must not affect the hint outside
        // PDF mode.
        QTest::newRow("image") << Mode::image << PDFAction::split
                               << "Kéo thả ảnh vào đây\n(HEIC, JPG, PNG, WebP…)";
        QTest::newRow("pdf merge")
            << Mode::pdf << PDFAction::merge << "Kéo thả PDF hoặc ảnh vào đây\nđể gộp thành 1 file";
        QTest::newRow("pdf split") << Mode::pdf << PDFAction::split << "Kéo thả file PDF vào đây";
        QTest::newRow("pdf compress")
            << Mode::pdf << PDFAction::compress << "Kéo thả file PDF vào đây";
        QTest::newRow("video") << Mode::video << PDFAction::merge
                               << "Kéo thả video vào đây\n(MOV, MP4…)";
    }

    // Checks the window with an empty model. Nothing can be cleared or started, but adding files
    // is open in every mode.
    void emptyPlaceholder() {
        QFETCH(Mode, mode);
        QFETCH(PDFAction, action);
        QFETCH(QString, hint);
        model_->setPdfAction(action);
        model_->setMode(mode);
        // The list side of the window catches up in a later pass of the event loop, so the checks
        // wait for it.
        settle();
        QVERIFY(placeholderShown());
        QCOMPARE(text(QStringLiteral("dropHint")), hint);
        // In Vietnamese this is "0 file": the counter is shown for an empty list too.
        QCOMPARE(text(QStringLiteral("counter")), LN("%d file", 0));
        QVERIFY(!find<QLabel>(QStringLiteral("hiddenLine"))->isVisible());
        QVERIFY(!find<QPushButton>(QStringLiteral("clearButton"))->isEnabled());
        QVERIFY(!find<QPushButton>(QStringLiteral("mainButton"))->isEnabled());
        QVERIFY(find<QPushButton>(QStringLiteral("addFilesButton"))->isEnabled());
    }

    void placeholderButtonOpensFilePanel() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        // The temporary QFile closes at the end of the statement and leaves an empty file, which
        // is enough for it to be added.
        QFile(path).open(QIODevice::WriteOnly);
        panels_.files = QList<QUrl>{QUrl::fromLocalFile(path)};
        QTest::mouseClick(find<QPushButton>(QStringLiteral("chooseFilesButton")), Qt::LeftButton);
        // The panel answers at once, but the files are collected in the background, so the item
        // shows up only after some event-loop passes.
        QTRY_COMPARE(model_->items().size(), 1);
        settle();
        QVERIFY(!placeholderShown());
        QCOMPARE(text(QStringLiteral("counter")), LN("%d file", 1));
    }

    // Three PDFs listed, then video mode chosen on the mode picker.
    void filesOfOtherModesAreCounted() {
        fill(*model_, {item(QStringLiteral("a.pdf"), FileKind::pdf),
                       item(QStringLiteral("b.pdf"), FileKind::pdf),
                       item(QStringLiteral("c.pdf"), FileKind::pdf)});
        settle();
        // The window starts in image mode. Adding only PDFs has moved it to PDF mode, which is why
        // the files are visible.
        QCOMPARE(model_->mode(), Mode::pdf);
        QVERIFY(!placeholderShown());

        QTest::mouseClick(find<QToolButton>(QStringLiteral("modeVideo")), Qt::LeftButton);
        settle();
        QCOMPARE(model_->mode(), Mode::video);
        QVERIFY(placeholderShown());
        QCOMPARE(text(QStringLiteral("dropHint")),
                 QStringLiteral("Kéo thả video vào đây\n(MOV, MP4…)"));
        QVERIFY(find<QLabel>(QStringLiteral("hiddenLine"))->isVisible());
        QCOMPARE(text(QStringLiteral("hiddenLine")), LN("Có %d file thuộc chế độ khác.", 3));
        QCOMPARE(text(QStringLiteral("counter")), LN("%d file", 0));
        // The list looks empty, yet the three PDFs are still in the model, so clearing is
        // possible. Starting is not, as no file belongs to video mode.
        QVERIFY(find<QPushButton>(QStringLiteral("clearButton"))->isEnabled());
        QVERIFY(!find<QPushButton>(QStringLiteral("mainButton"))->isEnabled());
    }

    // The segments work like a radio group: arrow keys move and select.
    void modePickerByKeyboard() {
        auto* image = find<QToolButton>(QStringLiteral("modeImage"));
        image->setFocus();
        QTest::keyClick(image, Qt::Key_Right);
        QCOMPARE(model_->mode(), Mode::pdf);
        QVERIFY(find<QToolButton>(QStringLiteral("modePdf"))->hasFocus());
        // The focus has moved along with the selection, so the second key goes to the PDF segment.
        // Image to PDF to video takes two steps to the right.
        QTest::keyClick(find<QToolButton>(QStringLiteral("modePdf")), Qt::Key_Right);
        QCOMPARE(model_->mode(), Mode::video);
        // Read without settle(): the hint follows the mode directly and doesn't wait for the list
        // to refresh.
        QCOMPARE(text(QStringLiteral("dropHint")),
                 QStringLiteral("Kéo thả video vào đây\n(MOV, MP4…)"));
    }

    void mainButtonTitle_data() {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<PDFAction>("action");
        QTest::addColumn<ImageFormat>("format");
        QTest::addColumn<QString>("title");
        QTest::newRow("jpg") << Mode::image << PDFAction::merge << ImageFormat::jpg
                             << "Chuyển sang JPG";
        QTest::newRow("png") << Mode::image << PDFAction::merge << ImageFormat::png
                             << "Chuyển sang PNG";
        // Rows mix in settings of the other modes. Here the PDF action is split, yet the title has
        // to name HEIC; in the merge row the format is HEIC, yet the title has to name merging.
        QTest::newRow("heic") << Mode::image << PDFAction::split << ImageFormat::heic
                              << "Chuyển sang HEIC";
        QTest::newRow("merge") << Mode::pdf << PDFAction::merge << ImageFormat::heic << "Gộp PDF";
        QTest::newRow("split") << Mode::pdf << PDFAction::split << ImageFormat::jpg << "Tách trang";
        QTest::newRow("compress") << Mode::pdf << PDFAction::compress << ImageFormat::jpg
                                  << "Nén PDF";
        QTest::newRow("video") << Mode::video << PDFAction::split << ImageFormat::png
                               << "Nén video";
    }

    // The model has no files here, so the title must be right on a disabled button as well, and
    // right after the setters without settle().
    void mainButtonTitle() {
        QFETCH(Mode, mode);
        QFETCH(PDFAction, action);
        QFETCH(ImageFormat, format);
        QFETCH(QString, title);
        model_->setMode(mode);
        model_->setPdfAction(action);
        model_->setImageFormat(format);
        QCOMPARE(find<QPushButton>(QStringLiteral("mainButton"))->text(), title);
    }

    // Choosing the action in the options panel changes both the hint and
    // the main button.
    void pdfActionFromPanel() {
        model_->setMode(Mode::pdf);
        auto* pdf = find<QWidget>(QStringLiteral("pdfOptions"));
        // The buttons are used by position: 0 is merge and 1 is split. Reordering them in the
        // panel means changing the indexes here.
        const QList<QRadioButton*> radios = pdf->findChildren<QRadioButton*>();
        QCOMPARE(radios.size(), 3);
        radios[1]->click();
        QCOMPARE(model_->pdfAction(), PDFAction::split);
        QCOMPARE(text(QStringLiteral("dropHint")), QStringLiteral("Kéo thả file PDF vào đây"));
        QCOMPARE(find<QPushButton>(QStringLiteral("mainButton"))->text(),
                 QStringLiteral("Tách trang"));
        // Going back to merge shows that the texts follow each change, not only the first one.
        radios[0]->click();
        QCOMPARE(text(QStringLiteral("dropHint")),
                 QStringLiteral("Kéo thả PDF hoặc ảnh vào đây\nđể gộp thành 1 file"));
        QCOMPARE(find<QPushButton>(QStringLiteral("mainButton"))->text(),
                 QStringLiteral("Gộp PDF"));
    }

    // Follows one run with two images. The first finishes at once and the second is held, which
    // gives a stable moment in the middle of the run for checking the window.
    void duringRun() {
        QTemporaryDir dir;
        fill(*model_, {item(QStringLiteral("a.jpg"), FileKind::image),
                       FileItem(QUrl::fromLocalFile(dir.filePath(QStringLiteral("hold.jpg"))),
                                FileKind::image, 10)});
        settle();
        auto* main = find<QPushButton>(QStringLiteral("mainButton"));
        QVERIFY(main->isEnabled());
        main->click();
        // Waits for the held file to be in work. Looking earlier could find the run not yet begun.
        QTRY_VERIFY(model_->items()[1].status.kind() == FileItem::Status::Case::working);
        settle();

        QVERIFY(!find<QWidget>(QStringLiteral("modePicker"))->isEnabled());
        QVERIFY(!find<QWidget>(QStringLiteral("optionsPanel"))->isEnabled());
        QVERIFY(!main->isEnabled());
        // The spinner takes the place of the title during a run, so the text is empty and not just
        // disabled.
        QVERIFY(main->text().isEmpty());
        QVERIFY(find<QWidget>(QStringLiteral("mainSpinner"))->isVisible());
        QVERIFY(!find<QPushButton>(QStringLiteral("clearButton"))->isEnabled());
        // A run locks the mode, the options and clearing, but files may still be added, by the
        // button as well as by the menu.
        QVERIFY(find<QPushButton>(QStringLiteral("addFilesButton"))->isEnabled());
        QVERIFY(fileMenuAction(QStringLiteral("Thêm file…"))->isEnabled());

        // The finished row keeps only its reveal button, the one in work has
        // none.
        FileListView* view = window_->fileArea()->listView();
        FileListModel* list = window_->fileArea()->listModel();
        QCOMPARE(view->rowDelegate()->buttonsFor(list->itemAt(0)), QList{RowButton::reveal});
        QCOMPARE(view->rowDelegate()->buttonsFor(list->itemAt(1)), QList<RowButton>{});

        // Dropping still adds.
        QSignalSpy loading(model_.get(), &ConvertModel::loadingChanged);
        QMimeData data;
        // Only the start of the addition is checked, so the file doesn't have to exist.
        data.setUrls({QUrl::fromLocalFile(QStringLiteral("/data/late.jpg"))});
        // A real drag enters before it drops, so both events are sent, in that order.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(window_->fileArea(), &enter);
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window_->fileArea(), &drop);
        // One signal right after the event: the addition starts inside the drop and doesn't wait
        // for the run to end.
        QCOMPARE(loading.size(), 1);

        // One permit for the one held file, so the run can finish.
        held_.release.release();
        QTRY_VERIFY(!model_->running());
        settle();
        QVERIFY(find<QWidget>(QStringLiteral("modePicker"))->isEnabled());
        QVERIFY(find<QWidget>(QStringLiteral("optionsPanel"))->isEnabled());
        QVERIFY(!find<QWidget>(QStringLiteral("mainSpinner"))->isVisible());
        // The title returns with the default format, JPG, and the button can be used again as the
        // files stay listed.
        QCOMPARE(main->text(), QStringLiteral("Chuyển sang JPG"));
        QVERIFY(main->isEnabled());
        // The row of a finished file gets its remove button back only once the whole run is over.
        QCOMPARE(view->rowDelegate()->buttonsFor(list->itemAt(0)),
                 (QList{RowButton::reveal, RowButton::remove}));
    }

    // A folder and two files in one drag: one addition of all three, so they
    // are listed in one fixed order whichever walk would end first.
    void dropAddsAllLocationsAtOnce() {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("album"));
        // Empty files are enough here. The four names are two images in the folder, one image
        // beside it and one video.
        for (const QString& name : {QStringLiteral("album/1.jpg"), QStringLiteral("album/2.jpg"),
                                    QStringLiteral("x.png"), QStringLiteral("y.mp4")}) {
            QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
        }
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("album"))),
                      QUrl::fromLocalFile(dir.filePath(QStringLiteral("x.png"))),
                      QUrl::fromLocalFile(dir.filePath(QStringLiteral("y.mp4")))});
        FileArea* area = window_->fileArea();

        QDragEnterEvent enter(QPoint(30, 30), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(area, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(area->dropTargeted());
        // A drag that leaves without a drop must take the highlight away. The second enter below
        // then sets up the real drop.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(area, &leave);
        QVERIFY(!area->dropTargeted());

        QSignalSpy loading(model_.get(), &ConvertModel::loadingChanged);
        QCoreApplication::sendEvent(area, &enter);
        QDropEvent drop(QPointF(30, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &drop);
        QVERIFY(drop.isAccepted());
        QVERIFY(!area->dropTargeted());
        QCOMPARE(loading.size(), 1);  // one call of add
        // While the folder is walked the area shows that it is busy.
        QVERIFY(find<QWidget>(QStringLiteral("loadingIndicator"))->isVisible());
        // items() holds the files of all modes, so the video counts too: 2 + 1 + 1 = 4.
        QTRY_COMPARE(model_->items().size(), 4);
        QTRY_VERIFY(!model_->loading());
        QVERIFY(!find<QWidget>(QStringLiteral("loadingIndicator"))->isVisible());
        QStringList names;
        for (const FileItem& item : model_->items())
            names << QDir(dir.path()).relativeFilePath(item.url.toLocalFile());
        // The files of the folder stand where the folder stood in the drag, ahead of the two
        // single files.
        QCOMPARE(names, (QStringList{"album/1.jpg", "album/2.jpg", "x.png", "y.mp4"}));
    }

    // Files opened from outside (the command line, a second launch, the file
    // manager) arrive together and are added together, with one message.
    void filesFromOutsideAreOneAddition() {
        QTemporaryDir dir;
        for (const QString& name : {QStringLiteral("photo1.jpg"), QStringLiteral("photo2.jpg"),
                                    QStringLiteral("notes.txt")}) {
            QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
        }
        // Both spies start before the addition, so they count its signals from the first one on.
        QSignalSpy loading(model_.get(), &ConvertModel::loadingChanged);
        QSignalSpy messages(model_.get(), &ConvertModel::messageChanged);
        // Of the four locations two are listed, in the order given. The text file and the web
        // address are left out without splitting the addition.
        window_->addFromOutside({QUrl::fromLocalFile(dir.filePath(QStringLiteral("photo1.jpg"))),
                                 QUrl::fromLocalFile(dir.filePath(QStringLiteral("notes.txt"))),
                                 QUrl::fromLocalFile(dir.filePath(QStringLiteral("photo2.jpg"))),
                                 QUrl(QStringLiteral("https://example.com/x.jpg"))});
        QCOMPARE(loading.size(), 1);
        QTRY_VERIFY(!model_->loading());
        QCOMPARE(model_->items().size(), 2);
        QCOMPARE(model_->items()[0].url.fileName(), QStringLiteral("photo1.jpg"));
        QCOMPARE(model_->items()[1].url.fileName(), QStringLiteral("photo2.jpg"));
        QCOMPARE(messages.size(), 1);  // one note about the skipped file
    }

    // The real panels open their dialog and return at once; the answer
    // arrives through the event loop when the dialog is accepted, and a
    // cancelled dialog answers nothing.
    void realPanelsAnswerWithoutWaiting() {
        QTemporaryDir dir;
        const QString photo = dir.filePath(QStringLiteral("p.jpg"));
        QFile(photo).open(QIODevice::WriteOnly);
        QtFilePanels panels;
        // Finds the dialog among the top-level windows, since the panels don't hand it out. Gives
        // null while none is visible.
        const auto openDialog = [] {
            QFileDialog* found = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QFileDialog*>(widget);
                    dialog && dialog->isVisible())
                    found = dialog;
            }
            return found;
        };

        QList<QList<QUrl>> answers;
        panels.chooseFiles([&answers](const QList<QUrl>& urls) { answers << urls; });
        QTRY_VERIFY(openDialog() != nullptr);
        // chooseFiles() has returned and the dialog is open, yet there is no answer: the caller
        // was not blocked and nothing was reported early.
        QVERIFY(answers.isEmpty());
        // QPointer turns null when the dialog is deleted, which is how the test sees that it
        // cleans up after itself.
        QPointer<QFileDialog> dialog = openDialog();
        // The folder comes first, because the file is then selected by its name alone.
        dialog->setDirectory(dir.path());
        dialog->selectFile(QStringLiteral("p.jpg"));
        // QFileDialog makes accept() protected, while QDialog has it public. The function is
        // virtual, so the call through the base class still runs the file dialog's own version.
        static_cast<QDialog*>(dialog.data())->accept();
        QTRY_COMPARE(answers, (QList<QList<QUrl>>{{QUrl::fromLocalFile(photo)}}));
        QTRY_VERIFY(dialog.isNull());  // it deletes itself once closed

        QList<QUrl> folders;
        panels.chooseFolder(QStringLiteral("Chọn"),
                            [&folders](const QUrl& url) { folders << url; });
        // The first dialog is gone by now, so the one found here belongs to chooseFolder().
        QTRY_VERIFY(openDialog() != nullptr);
        dialog = openDialog();
        dialog->reject();
        QTRY_VERIFY(dialog.isNull());
        // Rejecting closes and deletes the dialog without calling back, not even with an empty
        // address.
        QVERIFY(folders.isEmpty());
    }

    void dragWithoutFilesIsRefused() {
        QMimeData data;
        data.setUrls({QUrl(QStringLiteral("https://example.com/a.jpg"))});
        // The mime data does hold an address, but not one of a local file. The refusal comes at
        // the enter event, so the highlight never appears.
        QDragEnterEvent enter(QPoint(30, 30), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(window_->fileArea(), &enter);
        QVERIFY(!enter.isAccepted());
        QVERIFY(!window_->fileArea()->dropTargeted());
    }

    void alertShowsAndClearsMessage_data() {
        QTest::addColumn<AppLanguage>("language");
        QTest::newRow("vi") << AppLanguage::vi;
        QTest::newRow("en") << AppLanguage::en;
    }

    // The message is shown exactly as the model has it: in the English row the box still has the
    // Vietnamese text. The button reads "OK" in both languages.
    void alertShowsAndClearsMessage() {
        QFETCH(AppLanguage, language);
        Lang::shared().setChoice(language);
        model_->setMessage(QStringLiteral("Bỏ qua 2 file."));
        QTRY_VERIFY(openAlert());
        QMessageBox* box = openAlert();
        QCOMPARE(box->windowTitle(), QStringLiteral("Tovira"));
        QCOMPARE(box->text(), QStringLiteral("Bỏ qua 2 file."));
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->buttons().first()->text(), QStringLiteral("OK"));

        // A newer message replaces the text of the open alert.
        model_->setMessage(QStringLiteral("Chỉ lấy 20000 file đầu tiên."));
        QCOMPARE(box->text(), QStringLiteral("Chỉ lấy 20000 file đầu tiên."));

        box->buttons().first()->click();
        // Closing the alert has to clear the message in the model. Otherwise the model would go on
        // holding a message that the user has already read.
        QVERIFY(!model_->message().has_value());
        QTRY_VERIFY(!openAlert());

        // The next message opens the alert again; Escape closes it too.
        model_->setMessage(QStringLiteral("Lần nữa"));
        QTRY_VERIFY(openAlert());
        // Escape counts as pressing the only button of the box, so it has to clear the message
        // just as the click does.
        QTest::keyClick(openAlert(), Qt::Key_Escape);
        QVERIFY(!model_->message().has_value());
    }

    void ctrlReturnStartsOnlyWhenEnabled() {
        // A shortcut fires only in the active window, so without this the first check would pass
        // for the wrong reason.
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        QSignalSpy running(model_.get(), &ConvertModel::runningChanged);
        QTest::keyClick(window_.get(), Qt::Key_Return, Qt::ControlModifier);
        // With no files the main button is disabled, and the shortcut must then do nothing at all,
        // not even start and stop a run.
        QCOMPARE(running.size(), 0);

        // The held file keeps the run going until the test has seen it. An engine that finishes at
        // once could be done before running() is looked at.
        fill(*model_, {item(QStringLiteral("hold.jpg"), FileKind::image)});
        settle();
        QTest::keyClick(window_.get(), Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(model_->running());
        held_.release.release();
        QTRY_VERIFY(!model_->running());
    }

    // Goes through both ways of adding from the File menu. The answers are set just before each
    // trigger, because the fake panels reply inside the call.
    void menusAddFilesAndFolders() {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("scans"));
        QFile(dir.filePath(QStringLiteral("scans/p.pdf"))).open(QIODevice::WriteOnly);
        QFile(dir.filePath(QStringLiteral("a.jpg"))).open(QIODevice::WriteOnly);

        panels_.files = QList<QUrl>{QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.jpg")))};
        fileMenuAction(QStringLiteral("Thêm file…"))->trigger();
        // Waiting for the first file before adding the folder fixes the order, so the PDF is the
        // item at index 1.
        QTRY_COMPARE(model_->items().size(), 1);

        panels_.folder = QUrl::fromLocalFile(dir.filePath(QStringLiteral("scans")));
        // The panel returns the folder itself; the PDF inside is found by the walk that follows.
        fileMenuAction(QStringLiteral("Thêm thư mục…"))->trigger();
        QTRY_COMPARE(model_->items().size(), 2);
        QCOMPARE(model_->items()[1].url.fileName(), QStringLiteral("p.pdf"));
    }

    // Choosing English in the menu bar changes every text at once, the mode
    // picker's segments and the window's language button included.
    void languageFromMenuBar() {
        auto* submenu = find<QMenu>(QStringLiteral("languageSubmenu"));
        QCOMPARE(submenu->title(), QStringLiteral("Ngôn ngữ"));
        QAction* english = nullptr;
        for (QAction* action : submenu->actions()) {
            if (action->text() == QLatin1String("English"))
                english = action;
        }
        QVERIFY(english);
        // Triggers the action as a click on the menu entry would, so the choice goes through the
        // shared Lang.
        english->trigger();

        QCOMPARE(Lang::shared().choice(), AppLanguage::en);
        // The same action object is asked after the switch, so the menu has to rename its entries
        // and not build new ones.
        QVERIFY(english->isChecked());
        QCOMPARE(submenu->title(), QStringLiteral("Language"));
        QCOMPARE(find<QToolButton>(QStringLiteral("languageButton"))->text(),
                 QStringLiteral("English"));
        QCOMPARE(find<QToolButton>(QStringLiteral("modeImage"))->text(), QStringLiteral("Image"));
        // The window's menu shows the same choice checked.
        const QList<QAction*> buttonMenu =
            find<QToolButton>(QStringLiteral("languageButton"))->menu()->actions();
        // The order is fixed: 0 follows the system, 1 is Vietnamese and 2 is English. The checks
        // and the trigger below rely on it.
        QCOMPARE(buttonMenu[0]->text(), QStringLiteral("Follow system"));
        QVERIFY(buttonMenu[2]->isChecked());
        QVERIFY(!buttonMenu[0]->isChecked());
        // Texts of the window follow the table.
        QCOMPARE(text(QStringLiteral("dropHint")),
                 L("Kéo thả ảnh vào đây\n(HEIC, JPG, PNG, WebP…)"));
        QCOMPARE(find<QPushButton>(QStringLiteral("clearButton"))->text(), L("Xoá danh sách"));

        // Back through the other menu, which shows that both menus set the same choice and that
        // texts also return to Vietnamese.
        buttonMenu[1]->trigger();
        QCOMPARE(Lang::shared().choice(), AppLanguage::vi);
        QCOMPARE(find<QToolButton>(QStringLiteral("modeImage"))->text(), QStringLiteral("Ảnh"));
        QCOMPARE(text(QStringLiteral("dropHint")),
                 QStringLiteral("Kéo thả ảnh vào đây\n(HEIC, JPG, PNG, WebP…)"));
    }
};

// Creates a QApplication, which the widgets of the window need.
QTEST_MAIN(TestMainWindow)
#include "TestMainWindow.moc"
