#include "FileListView.h"

#include "ConvertModel.h"
#include "FileListAccessible.h"
#include "FileListModel.h"
#include "Lang.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSet>

#include <algorithm>

FileListView::FileListView(ConvertModel& model, FileListModel& list, QWidget* parent)
    : QListView(parent), list_(list), delegate_(new FileRowDelegate(model, this)) {
    FileListAccessible::install();
    setObjectName(QStringLiteral("fileList"));
    setModel(&list);
    setItemDelegate(delegate_);
    // Every row has the same height, which keeps layout and scrolling of
    // 20000 rows cheap.
    setUniformItemSizes(true);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideMiddle);

    // Rows repaint when what decides their buttons changes.
    const auto repaint = [this] {
        viewport()->update();
        if (accessible_)
            accessible_->announceButtons();
    };
    connect(&model, &ConvertModel::runningChanged, this, repaint);
    connect(&model, &ConvertModel::modeChanged, this, repaint);
    connect(&model, &ConvertModel::pdfActionChanged, this, repaint);
    connect(&Lang::shared(), &Lang::choiceChanged, this, &FileListView::retranslate);
    retranslate();

    askAround_.setSingleShot(true);
    askAround_.setInterval(0);
    connect(&askAround_, &QTimer::timeout, this, &FileListView::askAroundViewport);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &FileListView::scheduleAskAround);
}

FileListView::~FileListView() {
    // The interface asks this view for everything, so it goes first.
    if (accessible_)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(accessible_));
}

void FileListView::retranslate() {
    setAccessibleName(L("Danh sách file"));
    setAccessibleDescription(
        L("Delete: bỏ khỏi danh sách. Alt+↑/↓: đổi thứ tự. Enter: hiện file kết quả."));
    // The rows' texts follow through dataChanged from the list model.
    if (accessible_)
        accessible_->announceButtons();
}

// The row must be in range, as itemAt() does not check it; press() and the accessible objects test
// it beforehand.
QList<RowButton> FileListView::buttonsOf(int row) const {
    return delegate_->buttonsFor(list_.itemAt(row));
}

RowLayout FileListView::rowLayout(int row) const {
    QStyleOptionViewItem option;
    // Starting from the view's own options lets the delegate lay out with the view's font and
    // settings. The resulting rectangles are in viewport coordinates.
    initViewItemOption(&option);
    option.rect = visualRect(list_.index(row));
    return delegate_->layout(option, list_.itemAt(row));
}

void FileListView::press(int row, RowButton button) {
    // A key can do no more than the buttons on show: if the row lacks the button, nothing happens.
    if (row < 0 || row >= list_.rowCount() || !buttonsOf(row).contains(button))
        return;
    // A copy, because triggering the button and refreshing can replace the snapshot that a
    // reference would point into.
    const FileItem item = list_.itemAt(row);
    delegate_->trigger(button, item);
    if (button != RowButton::up && button != RowButton::down)
        return;
    // The moved row keeps the focus.
    list_.refresh();
    // Moving row 5 up looks for the item's id in row 4 first, then in row 5 in case it did not
    // move. If neither holds it, the current row is left alone.
    const int moved = row + (button == RowButton::up ? -1 : 1);
    for (int r : {moved, row}) {
        if (r >= 0 && r < list_.rowCount() && list_.itemAt(r).id == item.id) {
            setCurrentIndex(list_.index(r));
            break;
        }
    }
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    std::optional<RowButton> button;
    // Delete and Backspace work with any modifier, but the arrows need exactly Alt, so that plain
    // arrows still move through the list.
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)
        button = RowButton::remove;
    else if (event->modifiers() == Qt::AltModifier && event->key() == Qt::Key_Up)
        button = RowButton::up;
    else if (event->modifiers() == Qt::AltModifier && event->key() == Qt::Key_Down)
        button = RowButton::down;
    else if (event->modifiers() == Qt::NoModifier &&
             (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter))
        button = RowButton::reveal;

    if (!button || !current.isValid()) {
        QListView::keyPressEvent(event);
        return;
    }
    press(current.row(), *button);
    // Accepted even if press() did nothing, so a key for a button not on show does not travel on
    // to the parent widget.
    event->accept();
}

void FileListView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // After the window has told that the list has the focus, tell which row
    // has it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // By the time this runs the focus may have moved on or the interface may be gone, so
            // everything is tested again.
            if (accessible_ && hasFocus() && currentIndex().isValid())
                accessible_->announceFocusEntered(currentIndex().row());
        },
        Qt::QueuedConnection);
}

void FileListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // Qt's list view tells screen readers that the new current row has the
    // focus even while the focus is elsewhere.
    if (hasFocus())
        QListView::currentChanged(current, previous);
    else
        QAbstractItemView::currentChanged(current, previous);
}

void FileListView::focusOutEvent(QFocusEvent* event) {
    QListView::focusOutEvent(event);
    if (accessible_ && currentIndex().isValid())
        accessible_->announceFocusLeft(currentIndex().row());
}

void FileListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                               const QList<int>& roles) {
    QListView::dataChanged(topLeft, bottomRight, roles);
    if (accessible_ && topLeft.isValid() && bottomRight.isValid())
        accessible_->announceRows(topLeft.row(), bottomRight.row());
}

void FileListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    if (accessible_)
        accessible_->forgetRowsFrom(start);
    QListView::rowsInserted(parent, start, end);
}

void FileListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    if (accessible_)
        accessible_->forgetRowsFrom(start);
    for (int row = start; row <= end; ++row)
        delegate_->forgetThumbnail(list_.itemAt(row));
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void FileListView::reset() {
    if (accessible_)
        accessible_->forgetRowsFrom(0);
    // Rows that went with the old list must not be made; those still there
    // ask again as they are painted.
    delegate_->thumbnails().forgetWaiting();
    QListView::reset();
}

void FileListView::scheduleAskAround() {
    if (!askAround_.isActive())
        askAround_.start();
}

void FileListView::askAroundViewport() {
    const int count = list_.rowCount();
    if (!isVisible() || count == 0)
        return;
    const QRect shown = viewport()->rect();
    const QModelIndex top = indexAt(QPoint(shown.left() + 1, shown.top()));
    if (!top.isValid())
        return;
    const QModelIndex bottom = indexAt(QPoint(shown.left() + 1, shown.bottom()));
    const int first = top.row();
    const int last = bottom.isValid() ? bottom.row() : count - 1;
    const int page = last - first + 1;
    const int from = std::max(0, first - page);
    const int to = std::min(count - 1, last + page);
    const auto pathOf = [this](int row) { return list_.itemAt(row).url.toLocalFile(); };

    RowThumbnails& thumbnails = delegate_->thumbnails();
    QSet<QString> near;
    near.reserve(to - from + 1);
    for (int row = from; row <= to; ++row)
        near.insert(pathOf(row));
    thumbnails.keepOnly(near);
    // Each ask ahead goes behind those before it: the nearest rows first,
    // those below before those above, as lists are mostly read downwards.
    const int pixels = FileRowDelegate::thumbnailPixels(viewport()->devicePixelRatioF());
    const auto ask = [&](int row) {
        const QString path = pathOf(row);
        if (!path.isEmpty())
            thumbnails.askAhead(path, pixels);
    };
    for (int row = last + 1; row <= to; ++row)
        ask(row);
    for (int row = first - 1; row >= from; --row)
        ask(row);
}

void FileListView::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    scheduleAskAround();
}

void FileListView::updateGeometries() {
    QListView::updateGeometries();
    // Rows came or went, or the viewport changed size.
    scheduleAskAround();
}

void FileListView::leaveEvent(QEvent* event) {
    delegate_->clearHover();
    QListView::leaveEvent(event);
}

void FileListView::changeEvent(QEvent* event) {
    // A new font or style can alter the row height, so the layout is redone; the delayed call
    // merges several requests into one.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        scheduleDelayedItemsLayout();
    QListView::changeEvent(event);
}
