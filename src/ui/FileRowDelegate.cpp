#include "FileRowDelegate.h"

#include "ConvertModel.h"
#include "FileListModel.h"
#include "Lang.h"
#include "Look.h"
#include "Reveal.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {

// Device-independent pixels. kGap separates icon, text and buttons, kButtonGap only one button
// from the next, and kMaxBar stops the progress bar from stretching across a wide list.
constexpr int kPadH = 10;
constexpr int kPadV = 5;
constexpr int kIcon = 28;
constexpr int kGap = 10;
constexpr int kButton = 24;
constexpr int kButtonGap = 2;
constexpr int kMaxBar = 200;

// A thumbnail drawn whole in the icon's square, in its own proportions,
// with a thin frame so that a white page stands out on a white list.
void paintThumbnail(QPainter* painter, const QRect& cell, const QImage& image, qreal ratio,
                    const QPalette& palette) {
    const QSizeF size = QSizeF(image.size()).scaled(QSizeF(cell.size()), Qt::KeepAspectRatio);
    QRectF target(QPointF(), size);
    target.moveCenter(QRectF(cell).center());
    QImage drawn = image;
    drawn.setDevicePixelRatio(ratio);
    painter->drawImage(target, drawn);
    QColor frame = palette.color(QPalette::Text);
    frame.setAlphaF(0.25);
    painter->setPen(QPen(frame, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(target.adjusted(0.5, 0.5, -0.5, -0.5));
}

// The cast is unchecked: the index must be valid and belong directly to a FileListModel. A proxy
// model in between would make this undefined behaviour.
const FileItem& itemOf(const QModelIndex& index) {
    return static_cast<const FileListModel*>(index.model())->itemAt(index.row());
}

// Round caps matter beyond looks: paintFailed() relies on them to get a round dot out of a single
// drawPoint().
QPen glyphPen(const QColor& colour, qreal width) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The check in a green disc of a finished row.
void paintDone(QPainter* p, const QRectF& r, const QColor& colour) {
    p->setPen(Qt::NoPen);
    p->setBrush(colour);
    p->drawEllipse(r);
    // Tick points are fractions of the disc's width, so the sign scales with the caption font. The
    // stroke is an eighth of the width but at least 1.5: a 16 px disc gets 2, a 10 px disc 1.5.
    const qreal s = r.width();
    QPainterPath tick;
    tick.moveTo(r.left() + s * 0.28, r.top() + s * 0.52);
    tick.lineTo(r.left() + s * 0.44, r.top() + s * 0.68);
    tick.lineTo(r.left() + s * 0.73, r.top() + s * 0.36);
    p->setPen(glyphPen(Qt::white, qMax(1.5, s / 8)));
    p->setBrush(Qt::NoBrush);
    p->drawPath(tick);
}

// The exclamation mark in a red triangle of a failed row.
void paintFailed(QPainter* p, const QRectF& r, const QColor& colour) {
    const qreal s = r.width();
    QPainterPath triangle;
    triangle.moveTo(r.center().x(), r.top() + s * 0.05);
    triangle.lineTo(r.right(), r.bottom() - s * 0.05);
    triangle.lineTo(r.left(), r.bottom() - s * 0.05);
    triangle.closeSubpath();
    p->setPen(glyphPen(colour, 1.0));
    p->setBrush(colour);
    p->drawPath(triangle);
    p->setPen(glyphPen(Qt::white, qMax(1.5, s / 8)));
    p->drawLine(QPointF(r.center().x(), r.top() + s * 0.38),
                QPointF(r.center().x(), r.top() + s * 0.64));
    p->drawPoint(QPointF(r.center().x(), r.top() + s * 0.80));
}

}  // namespace

FileRowDelegate::FileRowDelegate(ConvertModel& model, QAbstractItemView* view)
    : QStyledItemDelegate(view), model_(model), view_(view), reveal_(&revealInFileManager) {
    connect(&thumbnails_, &RowThumbnails::ready, view, [view] { view->viewport()->update(); });
    // Thumbnails are made beside a batch too, by a converter at the lowest
    // CPU priority; what it gave up on meanwhile is asked again after.
    thumbnails_.setMaker(model.thumbnailMaker());
    thumbnails_.setConversionsRunning(model.running());
    connect(&model, &ConvertModel::runningChanged, this,
            [this] { thumbnails_.setConversionsRunning(model_.running()); });
}

int FileRowDelegate::thumbnailPixels(qreal devicePixelRatio) {
    return qRound(kIcon * devicePixelRatio);
}

void FileRowDelegate::forgetThumbnail(const FileItem& item) {
    thumbnails_.forget(item.url.toLocalFile());
}

// The order here is the order drawn. An idle PDF merge with an output gives up, down, reveal,
// remove; during a run only reveal can remain, because the list must not be reordered or shortened
// then.
QList<RowButton> FileRowDelegate::buttonsFor(const FileItem& item) const {
    QList<RowButton> buttons;
    const bool running = model_.running();
    if (model_.mode() == Mode::pdf && model_.pdfAction() == PDFAction::merge && !running)
        buttons << RowButton::up << RowButton::down;
    if (item.output)
        buttons << RowButton::reveal;
    if (!running)
        buttons << RowButton::remove;
    return buttons;
}

QString FileRowDelegate::tooltip(RowButton button) {
    switch (button) {
        case RowButton::up:
            return L("Lên trên");
        case RowButton::down:
            return L("Xuống dưới");
        case RowButton::reveal:
            return L("Hiện trong thư mục");
        case RowButton::remove:
            return L("Bỏ khỏi danh sách");
    }
    return {};
}

// Places the buttons first, from the right, and gives the text whatever is left between them and
// the icon. In a row 400 wide starting at 0 with two buttons, these start at 340 and 366, the text
// runs from 48 up to 330, and so is 282 wide.
RowLayout FileRowDelegate::layout(const QStyleOptionViewItem& option, const FileItem& item) const {
    RowLayout out;
    const QRect r = option.rect;
    const QFontMetrics nameMetrics(option.font);
    const QFontMetrics captionMetrics(Look::captionFont(option.font));

    out.icon = QRect(r.left() + kPadH, r.center().y() - kIcon / 2 + 1, kIcon, kIcon);

    // Buttons from the right edge inwards.
    const QList<RowButton> buttons = buttonsFor(item);
    // From here on, right is the first x past the free space. QRect::right() is the last pixel
    // inside, hence the + 1.
    int right = r.right() - kPadH + 1;
    for (qsizetype i = buttons.size() - 1; i >= 0; --i) {
        const QRect button(right - kButton, r.center().y() - kButton / 2 + 1, kButton, kButton);
        out.buttons.prepend({buttons.at(i), button});
        right = button.left() - kButtonGap;
    }
    // The loop has already left kButtonGap beside the leftmost button; this widens it to a full
    // kGap before the text.
    if (!buttons.isEmpty())
        right -= kGap - kButtonGap;

    const int textLeft = out.icon.right() + 1 + kGap;
    // A row too narrow for icon and buttons gets zero text width instead of a negative one.
    const int textWidth = qMax(0, right - textLeft);
    // Name, 2 px of space and caption are centred as one block. The + 3 for the status below gives
    // the same 2 px, as bottom() is the last pixel inside the name.
    const int textHeight = nameMetrics.height() + 2 + captionMetrics.height();
    const int top = r.top() + (r.height() - textHeight) / 2;
    out.name = QRect(textLeft, top, textWidth, nameMetrics.height());
    out.nameText = nameMetrics.elidedText(item.url.fileName(), Qt::ElideMiddle, textWidth);
    out.status = QRect(textLeft, out.name.bottom() + 3, textWidth, captionMetrics.height());

    const int badgeSize = captionMetrics.height() - 3;
    QRect text = out.status;
    switch (item.status.kind()) {
        case FileItem::Status::Case::waiting:
            out.look = RowLayout::StatusLook::plain;
            break;
        case FileItem::Status::Case::working:
            // Work that has not reported progress yet shows as busy, with words in place of an
            // empty bar. With progress the function returns early, leaving badge and statusText
            // empty.
            if (item.status.progress() > 0) {
                out.look = RowLayout::StatusLook::progress;
                out.progressBar = QRect(out.status.left(), out.status.top(),
                                        qMin(kMaxBar, out.status.width()), out.status.height());
                return out;
            }
            out.look = RowLayout::StatusLook::busy;
            break;
        case FileItem::Status::Case::done:
        case FileItem::Status::Case::failed:
        case FileItem::Status::Case::cancelled:
            // A cancelled item shares the failed look; only the text from statusText() can tell
            // them apart.
            out.look = item.status.kind() == FileItem::Status::Case::done
                           ? RowLayout::StatusLook::done
                           : RowLayout::StatusLook::failed;
            out.badge = QRect(out.status.left(), out.status.center().y() - badgeSize / 2 + 1,
                              badgeSize, badgeSize);
            // paint() repeats this offset of 4 px after the badge. Change both together, or the
            // text is cut for a different width than it is drawn in.
            text.setLeft(out.badge.right() + 1 + 4);
            break;
    }
    out.statusText = captionMetrics.elidedText(statusText(item), Qt::ElideRight, text.width());
    return out;
}

// Returns nothing for the gaps between buttons. The position must be in the same coordinates as
// option.rect, and option must carry the font and rect used for painting.
std::optional<RowButton> FileRowDelegate::buttonAt(const QStyleOptionViewItem& option,
                                                   const FileItem& item, const QPoint& pos) const {
    for (const auto& [button, rect] : layout(option, item).buttons) {
        if (rect.contains(pos))
            return button;
    }
    return std::nullopt;
}

void FileRowDelegate::trigger(RowButton button, const FileItem& item) {
    // The list's copy may be a pass behind the model; moving needs the item
    // exactly as the model holds it.
    const QList<FileItem>& items = model_.items();
    const auto current = std::find_if(items.cbegin(), items.cend(),
                                      [&](const FileItem& i) { return i.id == item.id; });
    if (current == items.cend())
        return;
    // A copy, because move() and remove() change the list that the iterator points into.
    const FileItem target = *current;
    switch (button) {
        case RowButton::up:
            model_.move(target, -1);
            break;
        case RowButton::down:
            model_.move(target, 1);
            break;
        case RowButton::reveal:
            if (target.output)
                reveal_(*target.output);
            break;
        case RowButton::remove:
            model_.remove(target);
            break;
    }
}

// The height depends on the font alone, so the index is ignored. With a name 17 high and a caption
// 14 high, the text needs 33, more than icon or button, and the row becomes 43. The 200 is a
// nominal text width.
QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const QFontMetrics nameMetrics(option.font);
    const QFontMetrics captionMetrics(Look::captionFont(option.font));
    const int content =
        qMax(kButton, qMax(kIcon, nameMetrics.height() + 2 + captionMetrics.height()));
    return {kIcon + 2 * kPadH + 200, content + 2 * kPadV};
}

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const FileItem& item = itemOf(index);
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    background.features &= ~QStyleOptionViewItem::HasDisplay;
    background.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const RowLayout l = layout(option, item);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QImage thumbnail = thumbnails_.thumbnail(item.url.toLocalFile(), thumbnailPixels(ratio));
    if (thumbnail.isNull())
        icons_.forPath(item.url.fileName()).paint(painter, l.icon);
    else
        paintThumbnail(painter, l.icon, thumbnail, ratio, pal);

    painter->setFont(option.font);
    painter->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(l.name, Qt::AlignLeft | Qt::AlignVCenter, l.nameText);

    painter->setFont(Look::captionFont(option.font));
    QRect text = l.status;
    switch (l.look) {
        case RowLayout::StatusLook::progress: {
            QStyleOptionProgressBar bar;
            bar.initFrom(widget);
            bar.rect = l.progressBar;
            bar.minimum = 0;
            bar.maximum = 1000;
            bar.progress = qBound(0, int(item.status.progress() * 1000), 1000);
            bar.textVisible = false;
            bar.state |= QStyle::State_Horizontal;
            style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
            break;
        }
        case RowLayout::StatusLook::done:
            paintDone(painter, l.badge, Look::success(pal));
            painter->setPen(Look::success(pal));
            text.setLeft(l.badge.right() + 1 + 4);
            break;
        case RowLayout::StatusLook::failed:
            paintFailed(painter, l.badge, Look::failure(pal));
            painter->setPen(Look::failure(pal));
            text.setLeft(l.badge.right() + 1 + 4);
            break;
        case RowLayout::StatusLook::plain:
        case RowLayout::StatusLook::busy:
            painter->setPen(selected ? pal.color(QPalette::HighlightedText)
                                     : Look::secondaryText(pal));
            break;
    }
    if (l.look != RowLayout::StatusLook::progress)
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, l.statusText);

    for (const auto& [button, rect] : l.buttons) {
        const bool hovered = hoverIndex_ == index && hoverButton_ == button;
        paintButton(painter, button, rect, option, hovered);
    }
    painter->restore();
}

void FileRowDelegate::paintButton(QPainter* p, RowButton button, const QRect& rect,
                                  const QStyleOptionViewItem& option, bool hovered) const {
    const QPalette& pal = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    if (hovered) {
        QColor hover = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);
        hover.setAlphaF(0.12f);
        p->setPen(Qt::NoPen);
        p->setBrush(hover);
        p->drawRoundedRect(QRectF(rect), 5, 5);
    }
    const QColor ink = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    // Leaves a 12 px square for the glyph inside the 24 px button.
    const QRectF g = QRectF(rect).adjusted(6, 6, -6, -6);
    p->setBrush(Qt::NoBrush);
    switch (button) {
        case RowButton::up:
        case RowButton::down: {
            const bool up = button == RowButton::up;
            // y0 is the height of the two outer ends, y1 of the tip. As y grows downwards, the up
            // arrow has its ends at 0.68 and its tip at 0.32 of the height.
            const qreal y0 = up ? g.top() + g.height() * 0.68 : g.top() + g.height() * 0.32;
            const qreal y1 = up ? g.top() + g.height() * 0.32 : g.top() + g.height() * 0.68;
            QPainterPath chevron;
            chevron.moveTo(g.left() + 1, y0);
            chevron.lineTo(g.center().x(), y1);
            chevron.lineTo(g.right() - 1, y0);
            p->setPen(glyphPen(ink, 1.8));
            p->drawPath(chevron);
            break;
        }
        case RowButton::reveal: {
            const QRectF lens(g.left(), g.top(), g.width() * 0.68, g.height() * 0.68);
            p->setPen(glyphPen(ink, 1.6));
            p->drawEllipse(lens);
            // The corner of the lens's box lies outside the circle; starting the handle 12% in
            // from it makes the two strokes meet.
            p->drawLine(
                QPointF(lens.right() - lens.width() * 0.12, lens.bottom() - lens.height() * 0.12),
                g.bottomRight());
            break;
        }
        case RowButton::remove: {
            const QColor disc = selected ? ink : Look::secondaryText(pal);
            const QRectF circle = QRectF(rect).adjusted(4, 4, -4, -4);
            p->setPen(Qt::NoPen);
            p->setBrush(disc);
            p->drawEllipse(circle);
            const QRectF x = circle.adjusted(circle.width() * 0.32, circle.height() * 0.32,
                                             -circle.width() * 0.32, -circle.height() * 0.32);
            // The cross takes the colour behind the row, so it looks cut out of the disc, selected
            // or not.
            p->setPen(glyphPen(
                selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base), 1.6));
            p->drawLine(x.topLeft(), x.bottomRight());
            p->drawLine(x.topRight(), x.bottomLeft());
            break;
        }
    }
}

// Repaints only on a change, so moving within one button costs nothing. The old row is updated
// too, to erase its highlight; if it has been removed, its persistent index is invalid and is
// skipped.
void FileRowDelegate::setHover(const QModelIndex& index, std::optional<RowButton> button) {
    if (QPersistentModelIndex(index) == hoverIndex_ && button == hoverButton_)
        return;
    const QModelIndex old = hoverIndex_;
    hoverIndex_ = index;
    hoverButton_ = button;
    if (old.isValid())
        view_->update(old);
    if (index.isValid())
        view_->update(index);
}

void FileRowDelegate::clearHover() {
    setHover(QModelIndex(), std::nullopt);
}

bool FileRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    switch (event->type()) {
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            setHover(index, buttonAt(option, itemOf(index), mouse->position().toPoint()));
            // Hovering only observes the move; the view still handles it.
            return false;
        }
        case QEvent::MouseButtonPress:
        // The second press of a quick pair arrives as a double click. Without this case every
        // other fast click on a button would be lost.
        case QEvent::MouseButtonDblClick: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton)
                break;
            // A press beside the buttons stores an empty value, which also drops any earlier
            // press, and goes unhandled to the view.
            pressButton_ = buttonAt(option, itemOf(index), mouse->position().toPoint());
            pressIndex_ = index;
            return pressButton_.has_value();
        }
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The press is taken and cleared before anything runs, so every release ends it,
            // whichever way this case is left.
            const std::optional<RowButton> pressed = pressButton_;
            const bool sameRow = pressIndex_ == index;
            pressButton_.reset();
            pressIndex_ = QPersistentModelIndex();
            if (!pressed || mouse->button() != Qt::LeftButton)
                break;
            // Sliding off to another button or row cancels the click, but the release is still
            // consumed because its press was.
            if (sameRow && buttonAt(option, itemOf(index), mouse->position().toPoint()) == pressed)
                trigger(*pressed, itemOf(index));
            return true;
        }
        default:
            break;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool FileRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip && index.isValid()) {
        if (const std::optional<RowButton> button = buttonAt(option, itemOf(index), event->pos())) {
            // The rect is in viewport coordinates, like the widget passed, and the tip hides once
            // the pointer leaves the row.
            QToolTip::showText(event->globalPos(), tooltip(*button), view->viewport(), option.rect);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
