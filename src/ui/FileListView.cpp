#include "FileListView.h"

#include "ConvertModel.h"
#include "FileListModel.h"
#include "FileRowDelegate.h"
#include "Lang.h"

#include <QKeyEvent>

FileListView::FileListView(ConvertModel& model, FileListModel& list, QWidget* parent)
    : QListView(parent), list_(list), delegate_(new FileRowDelegate(model, this)) {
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
    const auto repaint = [this] { viewport()->update(); };
    connect(&model, &ConvertModel::runningChanged, this, repaint);
    connect(&model, &ConvertModel::modeChanged, this, repaint);
    connect(&model, &ConvertModel::pdfActionChanged, this, repaint);
    connect(&Lang::shared(), &Lang::choiceChanged, this, &FileListView::retranslate);
    retranslate();
}

void FileListView::retranslate() {
    setAccessibleName(L("Danh sách file"));
    setAccessibleDescription(
        L("Delete: bỏ khỏi danh sách. Alt+↑/↓: đổi thứ tự. Enter: hiện file kết quả."));
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    std::optional<RowButton> button;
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
    const FileItem item = list_.itemAt(current.row());
    if (delegate_->buttonsFor(item).contains(*button)) {
        delegate_->trigger(*button, item);
        // The moved row keeps the focus.
        if (*button == RowButton::up || *button == RowButton::down) {
            list_.refresh();
            const int row = current.row() + (*button == RowButton::up ? -1 : 1);
            for (int r : {row, current.row()}) {
                if (r >= 0 && r < list_.rowCount() && list_.itemAt(r).id == item.id) {
                    setCurrentIndex(list_.index(r));
                    break;
                }
            }
        }
    }
    event->accept();
}

void FileListView::leaveEvent(QEvent* event) {
    delegate_->clearHover();
    QListView::leaveEvent(event);
}

void FileListView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        scheduleDelayedItemsLayout();
    QListView::changeEvent(event);
}
