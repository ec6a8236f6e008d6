// The window as a screen reader finds it: every control that takes the focus
// has a name, every file row says its status in words, the row buttons are
// named actions and buttons that work, and changes are announced (statuses,
// focus leaving the list, a language switch).
#include "MainWindow.h"

#include "support/Settle.h"

#include "ConvertModel.h"
#include "FileArea.h"
#include "FileListModel.h"
#include "FileListView.h"
#include "FileRowDelegate.h"
#include "Lang.h"
#include "SettingsStore.h"
#include "UpdateBanner.h"
#include "UpdateChecker.h"
#include "UpdateInfo.h"

#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>
#include <QAccessible>
#include <QPushButton>
#include <QSlider>
#include <QTest>

using namespace Qt::StringLiterals;

// Drives a real MainWindow and checks what assistive technology would get from it. The tests
// change the model, the language or the focus, settle, and then look in two places: the
// QAccessible interfaces, queried directly or through walk(), and the events that record() has put
// into told(). The handler is installed once for the run, while the store, model, checker and
// window are made anew for each test. Because the event list is shared, a test that looks at
// events clears it just before the step it is about.
Q_DECLARE_METATYPE(AppLanguage)
Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(FileItem::Status)

namespace {

// A copy of what the object said when the event came. Reading the interface later would give its
// newest state, not the one announced.
struct Told {
    QAccessible::Event type;
    QAccessible::Role role;
    QString name;
    QString description;
    bool focused;
};

// Every event the program sends to screen readers, with what the object
// said at that moment.
QList<Told>& told() {
    // Static because the update handler is a plain function and has no test object to write to. It
    // outlives the single tests, so init() empties it.
    static QList<Told> events;
    return events;
}

void record(QAccessibleEvent* event) {
    QAccessibleInterface* iface = event->accessibleInterface();
    // An event whose object offers no interface has no role or text to note, so it is left out.
    if (!iface)
        return;
    told().append({event->type(), iface->role(), iface->text(QAccessible::Name),
                   iface->text(QAccessible::Description), bool(iface->state().focused)});
}

// The default size is the one the expected texts name: "Đang chờ, 540 byte" and "Waiting, 540
// bytes".
FileItem item(const QString& name, FileKind kind, qint64 size = 540) {
    return FileItem(QUrl::fromLocalFile(u"/data/"_s + name), kind, size);
}

// What a screen reader may say first for each status, per language.
QStringList statusWords() {
    // Follows the current language, so the rows must already be described in that language when
    // walk() compares them.
    if (Lang::shared().code() == "vi"_L1)
        return {u"Đang chờ"_s, u"Đang xử lý"_s, u"Xong"_s, u"Lỗi"_s, u"Đã huỷ"_s};
    return {u"Waiting"_s, u"Working"_s, u"Done"_s, u"Failed"_s, u"Cancelled"_s};
}

// Walks the tree under `iface`; returns one line per fault found.
void walk(QAccessibleInterface* iface, const QString& path, QStringList& faults, int depth = 0) {
    // Stops a tree that leads back into itself from recursing without end. Outside a test function
    // QVERIFY2 marks the test as failed but returns only from this call, so the callers up the
    // tree go on.
    QVERIFY2(depth < 40, qPrintable(path));
    const QAccessible::State state = iface->state();
    const QString name = iface->text(QAccessible::Name);
    const QObject* object = iface->object();
    // Adds this object to the path as class, object name and accessible name, for example
    // QPushButton# "" for a button with neither name. An interface without a QObject shows its
    // role in hexadecimal instead.
    const QString here = path + u" > "_s +
                         (object ? QString::fromLatin1(object->metaObject()->className()) + u'#' +
                                       object->objectName()
                                 : QString::number(iface->role(), 16)) +
                         u" \""_s + name + u"\""_s;
    // Visibility is not asked, so hidden controls need names too. A focusable button without a
    // name gives two faults, this one first; theWalkFindsFaults counts on both the number and the
    // order.
    if (state.focusable && name.trimmed().isEmpty())
        faults << u"focusable without a name: "_s + here;
    if (iface->role() == QAccessible::Button && name.trimmed().isEmpty())
        faults << u"button without a name: "_s + here;
    // The file list's rows; other lists (a combo box's entries) have no
    // status.
    if (iface->role() == QAccessible::ListItem && iface->parent() &&
        qobject_cast<const FileListView*>(iface->parent()->object())) {
        const QString description = iface->text(QAccessible::Description);
        const QStringList words = statusWords();
        // Only the start is compared, since details may follow the status word, as in "Đang chờ,
        // 540 byte".
        if (std::none_of(words.cbegin(), words.cend(),
                         [&](const QString& w) { return description.startsWith(w); }))
            faults << u"row without its status in words: "_s + here + u" \""_s + description +
                          u"\""_s;
    }
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (!child) {
            // Noted as a fault and skipped, because the lines below would dereference it.
            faults << u"missing child "_s + QString::number(i) + u" of "_s + here;
            continue;
        }
        // Going down to a child and up again must end at the same interface, or navigation by
        // parent would leave the branch. Children of an interface with the Window role are exempt.
        if (child->parent() != iface && iface->role() != QAccessible::Window)
            faults << u"child that names another parent: "_s + here;
        walk(child, here, faults, depth + 1);
    }
}

QAccessibleInterface* descendant(QAccessibleInterface* iface, QAccessible::Role role,
                                 const QString& name) {
    if (iface->role() == role && iface->text(QAccessible::Name) == name)
        return iface;
    for (int i = 0; i < iface->childCount(); ++i) {
        if (QAccessibleInterface* child = iface->child(i)) {
            if (QAccessibleInterface* found = descendant(child, role, name))
                return found;
        }
    }
    return nullptr;
}

}  // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around each test function, and
// around each data row of those that have rows. Members are declared in the order they depend on
// one another: the model refers to the store, the window to the model, and its banner to the
// checker.
class TestAccessibility : public QObject {
    Q_OBJECT

    std::unique_ptr<MemorySettingsStore> store_;
    std::unique_ptr<ConvertModel> model_;
    std::unique_ptr<UpdateChecker> checker_;
    std::unique_ptr<MainWindow> window_;
    // Filled by the revealer that init() sets, in place of showing the file in a file manager.
    QList<QUrl> revealed_;

    FileListView* listView() const { return window_->fileArea()->listView(); }
    // Queried again at each use instead of being kept, as the window is replaced between tests.
    QAccessibleInterface* list() const { return QAccessible::queryAccessibleInterface(listView()); }
    QAccessibleInterface* row(int index) const { return list()->child(index); }

    // Hands ready-made items to finishAdd(), so no files have to be collected first, and settles
    // before returning so that the rows can be queried at once.
    void fill(const QList<FileItem>& items) {
        FileCollector::Prepared prepared;
        prepared.candidates = items;
        model_->finishAdd(prepared, {});
        settle();
    }
    // A row's child button by name.
    QAccessibleInterface* button(int rowIndex, const QString& name) const {
        // Names are matched in the current language. Null means the row has no such button at the
        // moment.
        QAccessibleInterface* r = row(rowIndex);
        for (int i = 0; i < r->childCount(); ++i) {
            if (r->child(i)->text(QAccessible::Name) == name)
                return r->child(i);
        }
        return nullptr;
    }
    QStringList rowActions(int rowIndex) const {
        QStringList names = row(rowIndex)->actionInterface()->actionNames();
        // The focus action belongs to no button, so it is taken out; what remains can be compared
        // with the row's buttons, in their order.
        names.removeAll(QAccessibleActionInterface::setFocusAction());
        return names;
    }

private Q_SLOTS:
    void initTestCase() {
        // Comes first, so that whatever asks for the shared store later in the run gets this one
        // in memory.
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        // What a screen reader's arrival does on a desktop: without it Qt
        // sends no accessibility events at all.
        QAccessible::installUpdateHandler(&record);
        // Only reachable through Qt's private headers. A platform plugin without accessibility
        // support gives null; the check below then fails and Qt Test runs none of the tests.
        QPlatformAccessibility* platform =
            QGuiApplicationPrivate::platformIntegration()->accessibility();
        QVERIFY(platform);
        platform->setActive(true);
        QVERIFY(QAccessible::isActive());
    }

    void init() {
        // The expected texts are Vietnamese unless a test switches the language itself.
        Lang::shared().setChoice(AppLanguage::vi);
        store_ = std::make_unique<MemorySettingsStore>();
        model_ = std::make_unique<ConvertModel>(*store_);
        // No feed: the update banner stays hidden, as it does on most days.
        checker_ = std::make_unique<UpdateChecker>(QVariantMap{
            {kInfoBundleName, u"Tovira"_s}, {kInfoShortVersion, u"1.0"_s}, {kInfoBuild, u"10"_s}});
        window_ = std::make_unique<MainWindow>(*model_);
        window_->setBanner(new UpdateBanner(*checker_));
        listView()->rowDelegate()->setRevealer([this](const QUrl& url) { revealed_ << url; });
        window_->show();
        // Events sent while the window appears are of no interest, so the list is cleared only
        // after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        told().clear();
        revealed_.clear();
    }

    void cleanup() {
        // The window goes first because it refers to the model and its banner to the checker. The
        // store stays until the next init() replaces it, when no model refers to it any more.
        window_.reset();
        checker_.reset();
        model_.reset();
        // Lang is shared by the whole run, so a switch to English would otherwise outlast the test
        // that made it.
        Lang::shared().setChoice(AppLanguage::vi);
    }

    // The whole tree in each mode and language, with rows in every status
    // and the update banner hidden.
    void everyControlIsNamed_data() {
        // Column names and types must match the QFETCH lines of the test function. Two languages
        // times three modes give six runs.
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<Mode>("mode");
        for (AppLanguage language : {AppLanguage::vi, AppLanguage::en}) {
            for (Mode mode : {Mode::image, Mode::pdf, Mode::video}) {
                QTest::addRow("%s %s", qPrintable(rawValue(language)), qPrintable(rawValue(mode)))
                    << language << mode;
            }
        }
    }
    void everyControlIsNamed() {
        QFETCH(AppLanguage, language);
        QFETCH(Mode, mode);
        Lang::shared().setChoice(language);
        const FileKind kind = mode == Mode::image ? FileKind::image
                              : mode == Mode::pdf ? FileKind::pdf
                                                  : FileKind::video;
        // Six rows, one for each state: the first stays waiting, the others become starting, 40 %
        // done, finished, failed and cancelled below.
        fill({item(u"a"_s, kind), item(u"b"_s, kind), item(u"c"_s, kind), item(u"d"_s, kind),
              item(u"e"_s, kind), item(u"f"_s, kind)});
        model_->setMode(mode);
        // Matters in the PDF runs: merging gives the rows their up and down buttons, so the walk
        // meets those as well.
        model_->setPdfAction(PDFAction::merge);
        // Statuses are set by id, not by row number, so the ids are taken from the list first.
        const QList<FileItem> items = model_->items();
        model_->setStatus(items[1].id, FileItem::Status::working(0));
        model_->setStatus(items[2].id, FileItem::Status::working(0.4));
        model_->setStatus(items[3].id, FileItem::Status::done(formatBytes(345)),
                          QUrl::fromLocalFile(u"/data/out"_s));
        model_->setStatus(items[4].id, FileItem::Status::failed(u"Không đọc được file"_s));
        model_->setStatus(items[5].id, FileItem::Status::cancelled(u"Đã huỷ"_s));
        settle();

        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window_.get());
        QStringList faults;
        walk(root, u"window"_s, faults);
        // Joins the faults, so that one run reports them together instead of stopping at the
        // first.
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        // An empty list would pass the walk without a single row being looked at; the count rules
        // that out.
        QCOMPARE(list()->childCount(), 6);
    }

    // The walk catches what it is there for.
    void theWalkFindsFaults() {
        // Made after the window was shown, so hidden, as the update banner's
        // button is on most days.
        auto* nameless = new QPushButton(window_.get());
        QVERIFY(!nameless->isVisible());
        QStringList faults;
        walk(QAccessible::queryAccessibleInterface(window_.get()), u"window"_s, faults);
        // Both come from the one button, which also shows that the rest of the window adds no
        // faults.
        QCOMPARE(faults.size(), 2);
        QVERIFY(faults[0].startsWith(u"focusable without a name"_s));
        QVERIFY(faults[1].startsWith(u"button without a name"_s));
        // The path ends with the button itself, with nothing after the # and nothing between the
        // quotes.
        for (const QString& fault : faults)
            QVERIFY(fault.endsWith(u"QPushButton# \"\""_s));
        delete nameless;
    }

    void rowSaysItsStatus_data() {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<FileItem::Status>("status");
        QTest::addColumn<QString>("spoken");
        const FileItem::Status waiting = FileItem::Status::waiting();
        const FileItem::Status busy = FileItem::Status::working(0);
        const FileItem::Status working = FileItem::Status::working(0.4);
        const FileItem::Status failed = FileItem::Status::failed(u"Không đọc được file"_s);
        QTest::newRow("vi waiting") << AppLanguage::vi << waiting << u"Đang chờ, 540 byte"_s;
        // A progress of 0 is spoken without a number, while 0.4 is read as 40 %. Vietnamese puts a
        // space before the percent sign, English does not.
        QTest::newRow("vi starting") << AppLanguage::vi << busy << u"Đang xử lý…"_s;
        QTest::newRow("vi working") << AppLanguage::vi << working << u"Đang xử lý 40 %"_s;
        QTest::newRow("vi failed") << AppLanguage::vi << failed << u"Lỗi: Không đọc được file"_s;
        QTest::newRow("en waiting") << AppLanguage::en << waiting << u"Waiting, 540 bytes"_s;
        QTest::newRow("en starting") << AppLanguage::en << busy << u"Working…"_s;
        QTest::newRow("en working") << AppLanguage::en << working << u"Working 40%"_s;
        // The reason is text stored in the status, so it stays as it was given; only the word
        // before it follows the language.
        QTest::newRow("en failed") << AppLanguage::en << failed << u"Failed: Không đọc được file"_s;
        const FileItem::Status cancelled = FileItem::Status::cancelled(u"Đã huỷ"_s);
        QTest::newRow("vi cancelled") << AppLanguage::vi << cancelled << u"Đã huỷ"_s;
        // Here the stored Vietnamese text is not spoken; the word comes from the current language.
        QTest::newRow("en cancelled") << AppLanguage::en << cancelled << u"Cancelled"_s;
        // The warnings themselves are read out, not only that there are some.
        const FileItem::Status noted = FileItem::Status::done(
            u"1 MB"_s, {u"Trang 2 ra trắng."_s, u"Không giữ được mục lục."_s});
        // The notes follow the size in the order given, after one shared heading.
        QTest::newRow("vi done with warnings")
            << AppLanguage::vi << noted
            << u"Xong, 1 MB. Ghi chú: Trang 2 ra trắng. Không giữ được mục lục."_s;
        QTest::newRow("en done with warnings")
            << AppLanguage::en << noted
            << u"Done, 1 MB. Notes: Trang 2 ra trắng. Không giữ được mục lục."_s;
    }
    void rowSaysItsStatus() {
        QFETCH(AppLanguage, language);
        QFETCH(FileItem::Status, status);
        QFETCH(QString, spoken);
        Lang::shared().setChoice(language);
        fill({item(u"a1.jpg"_s, FileKind::image)});
        model_->setStatus(model_->items()[0].id, status);
        settle();
        // The status goes into the description alone, so the row's name stays the bare file name
        // whatever happens to the file.
        QCOMPARE(row(0)->text(QAccessible::Name), u"a1.jpg"_s);
        QCOMPARE(row(0)->text(QAccessible::Description), spoken);
        QCOMPARE(row(0)->role(), QAccessible::ListItem);
    }

    // "Done" comes with the new size, in both languages.
    void doneRowSaysItsNewSize() {
        fill({item(u"a1.jpg"_s, FileKind::image)});
        model_->setStatus(model_->items()[0].id, FileItem::Status::done(formatBytes(345)));
        settle();
        QCOMPARE(row(0)->text(QAccessible::Description), u"Xong, 345 byte"_s);
        // The runner writes the size in the language of the moment.
        Lang::shared().setChoice(AppLanguage::en);
        model_->setStatus(model_->items()[0].id, FileItem::Status::done(formatBytes(345)));
        settle();
        QCOMPARE(row(0)->text(QAccessible::Description), u"Done, 345 bytes"_s);
    }

    // Each button the row shows is a named button and a named action of the
    // row, with the text of its tooltip, and both work.
    void rowButtonsAreNamedAndWork() {
        fill({item(u"a.pdf"_s, FileKind::pdf), item(u"b.pdf"_s, FileKind::pdf),
              item(u"c.pdf"_s, FileKind::pdf)});
        model_->setMode(Mode::pdf);
        model_->setPdfAction(PDFAction::merge);
        settle();
        const QString up = u"Lên trên"_s, down = u"Xuống dưới"_s, remove = u"Bỏ khỏi danh sách"_s,
                      reveal = u"Hiện trong thư mục"_s;
        // Ties the expected texts to the tooltips, so that a tooltip and the spoken name cannot
        // drift apart unnoticed.
        QCOMPARE(FileRowDelegate::tooltip(RowButton::up), up);
        QCOMPARE(FileRowDelegate::tooltip(RowButton::reveal), reveal);
        // Even the first row offers up. The order is that of the buttons, without the focus
        // action.
        QCOMPARE(rowActions(0), (QStringList{up, down, remove}));
        QCOMPARE(row(0)->childCount(), 3);
        // The same text must find both the child button and the row's action, as the key check at
        // the end of the loop asks the row by that name.
        for (const QString& name : {up, down, remove}) {
            QAccessibleInterface* b = button(0, name);
            QVERIFY2(b, qPrintable(name));
            QCOMPARE(b->role(), QAccessible::Button);
            // Compares pointers, so asking for the row twice has to give the same interface
            // object.
            QCOMPARE(b->parent(), row(0));
            QVERIFY(b->rect().isValid());
            QVERIFY(row(0)->rect().contains(b->rect()));
            QCOMPARE(b->actionInterface()->actionNames(),
                     QStringList{QAccessibleActionInterface::pressAction()});
            // The key that does the same on the current row.
            QVERIFY(!b->actionInterface()
                         ->keyBindingsForAction(QAccessibleActionInterface::pressAction())
                         .value(0)
                         .isEmpty());
            QVERIFY(!row(0)->actionInterface()->keyBindingsForAction(name).value(0).isEmpty());
        }

        // Down as the row's action, up as the button's press.
        row(0)->actionInterface()->doAction(down);
        settle();
        // The order is now b, a, c, and the current row has moved along with a.pdf.
        QCOMPARE(model_->items()[1].url.fileName(), u"a.pdf"_s);
        QCOMPARE(listView()->currentIndex().row(), 1);
        // Moves c.pdf from row 2 to row 1, which gives b, c, a. Buttons are looked up again after
        // each step because the rows have changed places.
        button(2, up)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        settle();
        QCOMPARE(model_->items()[1].url.fileName(), u"c.pdf"_s);
        // Removes b.pdf and leaves c, a; the checks below count on a.pdf being row 1.
        button(0, remove)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        settle();
        QCOMPARE(model_->items().size(), 2);
        QCOMPARE(model_->items()[0].url.fileName(), u"c.pdf"_s);

        // A row with a result shows it in the file manager.
        const QUrl output = QUrl::fromLocalFile(u"/data/out.pdf"_s);
        model_->setStatus(model_->items()[1].id, FileItem::Status::done(u"1 kB"_s), output);
        settle();
        // The reveal action appears once the row has an output, and takes its place before remove.
        QCOMPARE(rowActions(1), (QStringList{up, down, reveal, remove}));
        row(1)->actionInterface()->doAction(reveal);
        // Compares the whole list, so a second call or another address would fail as well.
        QCOMPARE(revealed_, QList<QUrl>{output});

        // Split shows no up and down; neither do the row's actions.
        model_->setPdfAction(PDFAction::split);
        settle();
        QCOMPARE(rowActions(1), (QStringList{reveal, remove}));
        QCOMPARE(row(1)->childCount(), 2);
        // Asking for an action the row no longer offers must change nothing. Had it been carried
        // out, c.pdf would be in row 1.
        row(1)->actionInterface()->doAction(up);
        QCOMPARE(model_->items()[1].url.fileName(), u"a.pdf"_s);
    }

    // Status changes reach a screen reader as the batch runs.
    void statusChangesAreAnnounced() {
        fill({item(u"a.jpg"_s, FileKind::image), item(u"b.jpg"_s, FileKind::image)});
        const QUuid id = model_->items()[1].id;
        // Drops the events from filling the list, so that only the status changes below are
        // counted.
        told().clear();
        model_->setStatus(id, FileItem::Status::working(0.4));
        settle();
        // The same status once more, which must not be announced again: three calls, but two texts
        // expected at the end.
        model_->setStatus(id, FileItem::Status::working(0.4));
        settle();
        model_->setStatus(id, FileItem::Status::failed(u"Hỏng"_s));
        settle();
        QStringList said;
        for (const Told& t : told()) {
            if (t.type == QAccessible::DescriptionChanged && t.role == QAccessible::ListItem) {
                // Only the second file changes, so a description event from the other row is a
                // failure too.
                QCOMPARE(t.name, u"b.jpg"_s);
                said << t.description;
            }
        }
        // Once per change, not per notice of the same state.
        QCOMPARE(said, (QStringList{u"Đang xử lý 40 %"_s, u"Lỗi: Hỏng"_s}));
    }

    // The current row is focused only while the list has the focus, and
    // leaving the list is announced.
    void noFocusedRowAfterTheFocusLeaves() {
        fill({item(u"a.jpg"_s, FileKind::image), item(u"b.jpg"_s, FileKind::image)});
        // Widgets get the keyboard focus only in an active window; without this wait the
        // hasFocus() checks below could not hold.
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        // Puts the focus on a known control outside the list, whatever had it when the window
        // opened.
        window_->findChild<QPushButton*>(u"addFilesButton"_s)->setFocus();
        QTRY_VERIFY(!listView()->hasFocus());
        // Making a row current while the focus is elsewhere moves no focus.
        told().clear();
        listView()->setCurrentIndex(listView()->list().index(1));
        // No focus event at all may come, from the row or from anything else.
        for (const Told& t : told())
            QVERIFY(t.type != QAccessible::Focus);
        // Being current is not enough: the row is selected here, yet neither it nor the list may
        // claim the focus.
        QVERIFY(!row(1)->state().focused);
        QVERIFY(!list()->focusChild());

        listView()->setFocus();
        QTRY_VERIFY(listView()->hasFocus());
        QVERIFY(row(1)->state().focused);
        QVERIFY(!row(0)->state().focused);
        QCOMPARE(list()->focusChild(), row(1));
        // Also asks for the state noted with the event: the row must already call itself focused
        // when the event goes out, since a reader may query it right then.
        QTRY_VERIFY(std::any_of(told().cbegin(), told().cend(), [](const Told& t) {
            return t.type == QAccessible::Focus && t.role == QAccessible::ListItem &&
                   t.name == u"b.jpg"_s && t.focused;
        }));

        told().clear();
        // Tab has to leave the list, not go on to another row. The events were cleared above, so
        // what follows comes from this key.
        QTest::keyClick(listView(), Qt::Key_Tab);
        QTRY_VERIFY(!listView()->hasFocus());
        QVERIFY(!row(1)->state().focused);
        QVERIFY(!list()->focusChild());
        // The row that was current must announce its state change, and no longer be focused at
        // that moment.
        QVERIFY(std::any_of(told().cbegin(), told().cend(), [](const Told& t) {
            return t.type == QAccessible::StateChanged && t.role == QAccessible::ListItem &&
                   t.name == u"b.jpg"_s && !t.focused;
        }));
    }

    // A language switch announces the new descriptions and names.
    void languageSwitchIsAnnounced() {
        fill({item(u"a.jpg"_s, FileKind::image)});
        QStringList faults;
        // Reads the names once in Vietnamese before the switch. The faults are not compared here;
        // everyControlIsNamed does that.
        walk(QAccessible::queryAccessibleInterface(window_.get()), u"window"_s, faults);
        told().clear();
        Lang::shared().setChoice(AppLanguage::en);
        settle();
        // Looks for a description event with this role and exactly this text. As the text was
        // noted when the event came, one sent before the new text was in place does not count.
        const auto described = [](QAccessible::Role role, const QString& description) {
            return std::any_of(told().cbegin(), told().cend(), [&](const Told& t) {
                return t.type == QAccessible::DescriptionChanged && t.role == role &&
                       t.description == description;
            });
        };
        // The size is translated along with the status: "byte" becomes "bytes".
        QVERIFY(described(QAccessible::ListItem, u"Waiting, 540 bytes"_s));
        QVERIFY(described(QAccessible::List,
                          u"Delete: remove from the list. Alt+↑/↓: change the order. Enter: "
                          "show the result file."_s));
        // The language control may report either role; both are accepted as long as the new
        // description is announced.
        QVERIFY(described(QAccessible::ButtonMenu, u"English"_s) ||
                described(QAccessible::Button, u"English"_s));
        // The remove button's name is its tooltip text, so it has to be announced in English as
        // well.
        QVERIFY(std::any_of(told().cbegin(), told().cend(), [](const Told& t) {
            return t.type == QAccessible::NameChanged && t.role == QAccessible::Button &&
                   t.name == u"Remove from List"_s;
        }));
    }

    // The slider's value is the percentage its label shows.
    void qualitySliderReadsAsPercent() {
        model_->setImageQuality(0.85);
        auto* slider = window_->findChild<QSlider*>(u"qualitySlider"_s);
        QVERIFY(slider);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(slider);
        QAccessibleValueInterface* value = iface->valueInterface();
        QVERIFY(value);
        // The model holds a fraction, the slider whole percent: 0.85 is read as 85, within a range
        // of 30 to 100.
        QCOMPARE(value->currentValue().toInt(), 85);
        QCOMPARE(value->minimumValue().toInt(), 30);
        QCOMPARE(value->maximumValue().toInt(), 100);
        QCOMPARE(iface->text(QAccessible::Name), u"Chất lượng: 85%"_s);
        // A screen reader setting the value sets the quality.
        value->setCurrentValue(70);
        // Goes the other way, from the interface through the slider to the model: 70 becomes 0.7.
        // QCOMPARE allows for rounding in doubles.
        QCOMPARE(model_->imageQuality(), 0.7);
        // A value between steps lands on the nearest step.
        value->setCurrentValue(62);
        QCOMPARE(model_->imageQuality(), 0.6);
        // The slider itself moves back from 62 to 60, so what is read out agrees with the model.
        QCOMPARE(slider->value(), 60);
    }
};

// Supplies main() with the application object the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestAccessibility)
#include "TestAccessibility.moc"
