/*
 * Puts the list, its placeholder and the action bar together and takes drops for the whole area.
 * Each refresh of the list model leads to showListOrPlaceholder(), which picks the page by the
 * number of rows. A drag is judged once on entering, when the highlight appears; leaving or
 * dropping removes it. Dropped locations go to the model through addLocal(), and the page changes
 * only when the list reports the new rows.
 */
#include "FileArea.h"

#include "ActionBar.h"
#include "ConvertModel.h"
#include "FileListModel.h"
#include "FileListView.h"
#include "Look.h"
#include "Placeholder.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFrame>
#include <QMimeData>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// One local file is enough: a drag with a web link and a file is accepted, and addLocal() later
// leaves out the link.
bool carriesFiles(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.cbegin(), urls.cend(),
                       [](const QUrl& url) { return url.isLocalFile(); });
}

// Drawn above the list and the bar while a drag is over them; lets every
// mouse event through.
class DropHighlight : public QWidget {
public:
    explicit DropHighlight(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Without a background of its own, the widget lets the list and the bar show through the
        // tint.
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor tint = Look::accent(palette());
        tint.setAlphaF(0.08f);
        painter.fillRect(rect(), tint);
        // A 2-pixel line drawn inside an outline inset by 4.
        const QRectF outline = QRectF(rect()).adjusted(5, 5, -5, -5);
        // The pen is centred on its path, so at an inset of 5 a width of 2 covers the pixels from
        // 4 to 6.
        painter.setPen(QPen(Look::accent(palette()), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(outline, 9, 9);
    }
};

}  // namespace

// The view, placeholder and action bar all take *list_, and the first two also take stack_ as
// parent, so the header must keep declaring list_ and stack_ ahead of them.
FileArea::FileArea(ConvertModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      list_(new FileListModel(model, this)),
      stack_(new QStackedWidget(this)),
      view_(new FileListView(model, *list_, stack_)),
      placeholder_(new Placeholder(model, *list_, stack_)),
      actions_(new ActionBar(model, *list_, this)),
      highlight_(new DropHighlight(this)) {
    setObjectName(QStringLiteral("fileArea"));
    stack_->setObjectName(QStringLiteral("fileStack"));
    setAcceptDrops(true);
    stack_->addWidget(placeholder_);
    stack_->addWidget(view_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(stack_, 1);
    column->addWidget(divider);
    column->addWidget(actions_);

    connect(list_, &FileListModel::refreshed, this, &FileArea::showListOrPlaceholder);
    showListOrPlaceholder();
}

void FileArea::addLocal(ConvertModel& model, const QList<QUrl>& urls) {
    QList<QUrl> local;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            local.append(url);
    }
    // With no local file among the URLs the model is not called at all, so no empty addition
    // begins.
    if (!local.isEmpty())
        model.add(local);
}

void FileArea::showListOrPlaceholder() {
    // The cast gives both branches a common type, as the two page classes do not convert to each
    // other.
    QWidget* page = list_->rowCount() > 0 ? static_cast<QWidget*>(view_) : placeholder_;
    if (stack_->currentWidget() == page)
        return;
    // Keyboard focus follows into the list rather than staying on a hidden
    // page.
    QWidget* focus = QApplication::focusWidget();
    // Read before the switch, because hiding the old page takes the focus away from it. Focus
    // elsewhere, such as in the options panel, is left alone.
    const bool hadFocus =
        focus && stack_->currentWidget() &&
        (focus == stack_->currentWidget() || stack_->currentWidget()->isAncestorOf(focus));
    stack_->setCurrentWidget(page);
    if (hadFocus)
        page->setFocus();
}

void FileArea::setDropTargeted(bool targeted) {
    dropTargeted_ = targeted;
    highlight_->setVisible(targeted);
    // The divider is created after the highlight and would otherwise be drawn over it.
    if (targeted)
        highlight_->raise();
}

void FileArea::dragEnterEvent(QDragEnterEvent* event) {
    if (!carriesFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    setDropTargeted(true);
    event->acceptProposedAction();
}

void FileArea::dragMoveEvent(QDragMoveEvent* event) {
    // Needs no second look at the data: moves arrive only after dragEnterEvent() accepted the
    // drag, and its contents stay the same.
    event->acceptProposedAction();
}

void FileArea::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void FileArea::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight has to be removed here too.
    setDropTargeted(false);
    event->acceptProposedAction();
    if (event->mimeData() && event->mimeData()->hasUrls())
        addLocal(model_, event->mimeData()->urls());
}

void FileArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The highlight belongs to no layout, so its size must follow the area by hand.
    highlight_->setGeometry(rect());
}
