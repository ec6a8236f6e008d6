/*
 * Builds the accessibility tree of the file list on demand: the list, its rows, and the buttons
 * each row shows. Row and button objects hold a position and a guarded view pointer, and read what
 * they report from the view when asked. The list makes them on first request, registers them with
 * QAccessible and keeps just their ids in two hashes. Since a row number is the whole identity,
 * the view has to call forgetRowsFrom() when rows come or go. The announce methods send the
 * events, and announceRows() compares each row's texts with those it last handed out.
 */
#include "FileListAccessible.h"

#include "FileListModel.h"
#include "FileListView.h"
#include "Lang.h"

#include <QKeySequence>
#include <QPointer>

namespace {

// The row fills the high bits and the button the low eight: row 3 with button value 2 gives 770,
// and 770 >> 8 is row 3 again. Button values must stay below 256, or they would spill into the
// row.
quint64 buttonKey(int row, RowButton button) {
    return (quint64(row) << 8) | quint64(button);
}

// The cast holds because factory() below answers for FileListView with this type. The query
// creates the interface if the view has none yet.
FileListAccessible* listOf(FileListView* view) {
    return view ? static_cast<FileListAccessible*>(QAccessible::queryAccessibleInterface(view))
                : nullptr;
}

// Item views measure in viewport coordinates, while accessibility clients expect screen
// coordinates. Only the corner needs mapping; the size stays the same.
QRect toGlobal(const FileListView* view, const QRect& inViewport) {
    return QRect(view->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
}

// Hidden: the list is, or the row is scrolled out of its viewport.
bool rowHidden(const FileListView* view, const QModelIndex& index) {
    // A row cut by the viewport's edge still counts as shown, because any overlap is enough to
    // intersect.
    return !view->isVisible() || !view->viewport()->rect().intersects(view->visualRect(index));
}

// The key that does what the button does on the current row.
QString keyFor(RowButton button) {
    // Keep these in step with FileListView::keyPressEvent(), which does the work. Backspace and
    // Enter act there too, but one key per button is reported.
    switch (button) {
        case RowButton::up:
            return QKeySequence(Qt::AltModifier | Qt::Key_Up).toString(QKeySequence::NativeText);
        case RowButton::down:
            return QKeySequence(Qt::AltModifier | Qt::Key_Down).toString(QKeySequence::NativeText);
        case RowButton::reveal:
            return QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText);
        case RowButton::remove:
            return QKeySequence(Qt::Key_Delete).toString(QKeySequence::NativeText);
    }
    return {};
}

// One row of the list. It stands for a position, as Qt's own cells do; the
// list drops it when rows before or at it go away.
class RowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowAccessible(FileListView* view, int row) : view_(view), row_(row) {}

    // The guarded pointer turns null when the view is destroyed, so it is tested before the row
    // count is read through it.
    bool isValid() const override { return view_ && row_ < view_->list().rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return listOf(view_); }

    // Asked anew on each call, so the children and actions follow what the row shows at that
    // moment.
    QList<RowButton> buttons() const {
        return isValid() ? view_->buttonsOf(row_) : QList<RowButton>();
    }

    int childCount() const override { return int(buttons().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<RowButton> shown = buttons();
        if (index < 0 || index >= shown.size())
            return nullptr;
        // The list caches button interfaces, so the same row and button give the same object each
        // time. indexOfChild() relies on that when it compares pointers.
        return listOf(view_)->button(row_, shown.at(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i) {
            if (this->child(i) == child)
                return i;
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y))
                return c;
        }
        return nullptr;
    }

    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        const QModelIndex index = view_->list().index(row_);
        switch (t) {
            case QAccessible::Name:
                // The assignment hands out the text and records it in told_ in one step. Any
                // reading of the name therefore counts as telling it, and announceRows() depends
                // on this side effect.
                return told_.name = index.data(Qt::AccessibleTextRole).toString();
            case QAccessible::Description:
                return told_.description = index.data(Qt::AccessibleDescriptionRole).toString();
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        return isValid() ? toGlobal(view_, view_->visualRect(view_->list().index(row_))) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid())
            return s;
        s.focusable = true;
        s.selectable = true;
        const QModelIndex index = view_->list().index(row_);
        s.selected = view_->selectionModel()->isSelected(index);
        // Only while the keyboard focus is in the list: the current row of
        // a list that lost the focus is not where the focus is.
        s.focused = view_->hasFocus() && view_->currentIndex() == index;
        s.invisible = rowHidden(view_, index);
        s.offscreen = s.invisible;
        return s;
    }
    // The result travels as a void pointer, so the cast to the action base has to happen here:
    // with two base classes, that part of the object does not start at the same address as the
    // first one.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    // Actions: focus the row, and each button it shows under its tooltip.
    QStringList actionNames() const override {
        // A button's tooltip doubles as its action name. doAction() and keyBindingsForAction()
        // compare with the same tooltips, so a name that is out of date matches nothing and has no
        // effect.
        QStringList names{setFocusAction()};
        for (RowButton b : buttons())
            names << FileRowDelegate::tooltip(b);
        return names;
    }
    QString localizedActionName(const QString& name) const override {
        // Button actions already carry readable text, so only the built-in focus action goes
        // through Qt's translation.
        return name == setFocusAction() ? QAccessibleActionInterface::localizedActionName(name)
                                        : name;
    }
    QString localizedActionDescription(const QString& name) const override {
        return name == setFocusAction()
                   ? QAccessibleActionInterface::localizedActionDescription(name)
                   : name;
    }
    void doAction(const QString& name) override {
        if (!isValid())
            return;
        if (name == setFocusAction()) {
            // Focus goes first: once the list has it, FileListView::currentChanged() takes the
            // branch that tells screen readers about the new current row.
            view_->setFocus(Qt::OtherFocusReason);
            view_->setCurrentIndex(view_->list().index(row_));
            return;
        }
        for (RowButton b : buttons()) {
            if (FileRowDelegate::tooltip(b) == name) {
                // press() may refresh the list, and if that finds rows gone, this very object can
                // be deleted. Return at once without touching any member.
                view_->press(row_, b);
                return;
            }
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        for (RowButton b : buttons()) {
            if (FileRowDelegate::tooltip(b) == name)
                return {keyFor(b)};
        }
        return {};
    }

    // What a screen reader was last told, to announce only real changes.
    struct Told {
        QString name;
        QString description;
    };
    Told& told() const { return told_; }

private:
    QPointer<FileListView> view_;
    int row_;
    // Mutable because text() is const yet has to remember what it returned.
    mutable Told told_;
};

// A button of a row. It is no keyboard stop of its own (the row's keys and
// actions reach it), so it does not say it can take the focus.
class RowButtonAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowButtonAccessible(FileListView* view, int row, RowButton button)
        : view_(view), row_(row), button_(button) {}

    bool isValid() const override {
        // A cached button becomes invalid when its row stops showing it, and valid again if the
        // button comes back; the object itself stays until the list forgets the row.
        return view_ && row_ < view_->list().rowCount() && view_->buttonsOf(row_).contains(button_);
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        FileListAccessible* list = listOf(view_);
        // Taken from the list's cache, so the parent is the same object whose child() gives out
        // this button. A row past the end yields null.
        return list ? list->child(row_) : nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return FileRowDelegate::tooltip(button_);
            case QAccessible::Accelerator:
                return keyFor(button_);
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid())
            return {};
        // Takes the rectangle from a fresh layout of the row, since no widget exists to ask. A
        // button absent from that layout has an empty rectangle.
        for (const auto& [b, r] : view_->rowLayout(row_).buttons) {
            if (b == button_)
                return toGlobal(view_, r);
        }
        return {};
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid())
            return s;
        const QModelIndex index = view_->list().index(row_);
        // Judged by the whole row: a button outside the viewport is not reported as hidden while
        // another part of its row is in view.
        s.invisible = rowHidden(view_, index);
        s.offscreen = s.invisible;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // The validity test keeps a client that still holds this interface from pressing a button
        // the row no longer shows.
        if (name == pressAction() && isValid())
            view_->press(row_, button_);
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        return name == pressAction() ? QStringList{keyFor(button_)} : QStringList();
    }

private:
    QPointer<FileListView> view_;
    int row_;
    RowButton button_;
};

// Returning null lets Qt go on to its other factories, so other widgets keep their usual
// interfaces.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String("FileListView")) {
        if (auto* view = qobject_cast<FileListView*>(object))
            return new FileListAccessible(view);
    }
    return nullptr;
}

}  // namespace

FileListAccessible::FileListAccessible(FileListView* view)
    : QAccessibleWidget(view, QAccessible::List) {
    // Gives the view its way to send announcements; the destructor takes it back so the view does
    // not call a deleted object.
    view->setAccessibleInterface(this);
}

FileListAccessible::~FileListAccessible() {
    if (FileListView* v = view())
        v->setAccessibleInterface(nullptr);
    // Rows and buttons have no QObject whose destruction would clean them up, so the list has to
    // delete them itself.
    forgetRowsFrom(0);
}

void FileListAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    Q_UNUSED(installed);
}

FileListView* FileListAccessible::view() const {
    return static_cast<FileListView*>(widget());
}

int FileListAccessible::childCount() const {
    return view() ? view()->list().rowCount() : 0;
}

QAccessibleInterface* FileListAccessible::child(int index) const {
    return row(index, true);
}

// With make set, a missing interface is created, as a client's request needs; without it, callers
// learn that nobody has asked about the row. The range test comes first, so a number past the end
// gives null even if it is still cached.
QAccessibleInterface* FileListAccessible::row(int index, bool make) const {
    if (index < 0 || index >= childCount())
        return nullptr;
    if (const auto known = rows_.constFind(index); known != rows_.cend())
        return QAccessible::accessibleInterface(*known);
    if (!make)
        return nullptr;
    auto* made = new RowAccessible(view(), index);
    // Registration passes ownership to QAccessible. Only the id is kept, and looking up an id that
    // has been deleted gives null rather than a dangling pointer.
    rows_.insert(index, QAccessible::registerAccessibleInterface(made));
    return made;
}

int FileListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // Searches only rows that already have an interface. Walking child(i) instead would create one
    // for every row of a long list.
    for (auto it = rows_.cbegin(); it != rows_.cend(); ++it) {
        if (QAccessible::accessibleInterface(it.value()) == child)
            return it.key();
    }
    return -1;
}

QAccessibleInterface* FileListAccessible::childAt(int x, int y) const {
    FileListView* v = view();
    if (!v)
        return nullptr;
    // The reverse of toGlobal(). A point on no row gives an invalid index and so null.
    const QModelIndex index = v->indexAt(v->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
}

QAccessibleInterface* FileListAccessible::focusChild() const {
    FileListView* v = view();
    if (!v || !v->hasFocus() || !v->currentIndex().isValid())
        return nullptr;
    return child(v->currentIndex().row());
}

QAccessibleInterface* FileListAccessible::button(int row, RowButton button) const {
    // Rejects a row out of range and makes sure the parent row exists. The parameter hides the
    // method of the same name, hence this->.
    if (!this->row(row, true))
        return nullptr;
    const quint64 key = buttonKey(row, button);
    if (const auto known = buttons_.constFind(key); known != buttons_.cend())
        return QAccessible::accessibleInterface(*known);
    // Whether the row shows this button is not checked here; the new interface answers that itself
    // through isValid().
    auto* made = new RowButtonAccessible(view(), row, button);
    buttons_.insert(key, QAccessible::registerAccessibleInterface(made));
    return made;
}

// Both hashes are cleared of the affected rows before any interface is deleted, so a lookup during
// deletion cannot find an entry about to go. Buttons are queued ahead of rows, children before
// parents. With first = 3, button key 770 belongs to row 3 and goes, while 514 belongs to row 2
// and stays.
void FileListAccessible::forgetRowsFrom(int first) {
    QList<QAccessible::Id> gone;
    for (auto it = buttons_.begin(); it != buttons_.end();) {
        if (int(it.key() >> 8) >= first) {
            gone << it.value();
            it = buttons_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (it.key() >= first) {
            gone << it.value();
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    for (QAccessible::Id id : gone)
        QAccessible::deleteAccessibleInterface(id);
}

void FileListAccessible::announceRows(int first, int last) {
    // A few rows change at a time while a batch runs; those are told even
    // when no one has asked about them yet.
    constexpr int kAlwaysTold = 64;
    // The difference is one less than the number of rows: rows 0 to 63 give 63 and are all told,
    // rows 0 to 64 give 64 and only known rows are.
    const bool make = last - first < kAlwaysTold;
    for (int i = qMax(0, first); i <= last && i < childCount(); ++i) {
        auto* r = static_cast<RowAccessible*>(row(i, make));
        if (!r)
            continue;
        // This must be a copy, because the text() calls below overwrite the row's record. A row
        // made just now starts with empty texts, so its first name that is not empty counts as a
        // change.
        const RowAccessible::Told before = r->told();
        if (r->text(QAccessible::Name) != before.name) {
            QAccessibleEvent event(r, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
        if (r->text(QAccessible::Description) != before.description) {
            QAccessibleEvent event(r, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void FileListAccessible::announceButtons() {
    // A row's action names come from its buttons, so rows get an action change while the buttons
    // get a name change. Only interfaces already made are told; later ones read the current state
    // anyway.
    for (auto it = rows_.cbegin(); it != rows_.cend(); ++it) {
        if (QAccessibleInterface* r = QAccessible::accessibleInterface(it.value())) {
            QAccessibleEvent event(r, QAccessible::ActionChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
    for (auto it = buttons_.cbegin(); it != buttons_.cend(); ++it) {
        QAccessibleInterface* b = QAccessible::accessibleInterface(it.value());
        if (b && b->isValid()) {
            QAccessibleEvent event(b, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void FileListAccessible::announceFocusLeft(int index) {
    // No interface is made here: a row nobody has asked about has no reported focus to take back.
    if (QAccessibleInterface* r = row(index, false)) {
        QAccessible::State changed;
        // This marks which state differs, not its new value. A client reads the value from
        // state(), which checks whether the view has the focus.
        changed.focused = true;
        QAccessibleStateChangeEvent event(r, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void FileListAccessible::announceFocusEntered(int index) {
    // Here the row is made if needed, since the event has to point at an object.
    if (QAccessibleInterface* r = row(index, true)) {
        QAccessibleEvent event(r, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}
