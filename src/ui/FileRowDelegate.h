// Draws the rows of the file list and answers clicks and tooltips on them.
//
// A row is painted, not built from widgets: the file's thumbnail, or its
// type icon until one is found (RowThumbnails.h), its name cut in
// the middle, the status line, and the small buttons (up, down, reveal,
// remove) that the row shows in the current state. The buttons are hit-tested
// here; they call ConvertModel directly. Which buttons show and where
// everything goes is worked out by layout(), which painting, hit-testing and
// the tests share.
#pragma once

#include "FileIcons.h"
#include "RowThumbnails.h"
#include "Types.h"

#include <QList>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

class ConvertModel;
class QAbstractItemView;

enum class RowButton { up, down, reveal, remove };

struct RowLayout {
    enum class StatusLook { plain, busy, progress, done, failed };

    QRect icon;
    QRect name;
    QString nameText;  // elided to fit
    QRect status;      // the whole status line
    StatusLook look = StatusLook::plain;
    QRect badge;  // the check or warning sign of done and failed
    QRect progressBar;
    QString statusText;  // elided to fit; empty for a progress bar
    QList<std::pair<RowButton, QRect>> buttons;
};

class FileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    FileRowDelegate(ConvertModel& model, QAbstractItemView* view);

    // The buttons the item's row shows now, left to right.
    QList<RowButton> buttonsFor(const FileItem& item) const;
    RowLayout layout(const QStyleOptionViewItem& option, const FileItem& item) const;
    std::optional<RowButton> buttonAt(const QStyleOptionViewItem& option, const FileItem& item,
                                      const QPoint& pos) const;
    static QString tooltip(RowButton button);

    // Does what the button does for the item.
    void trigger(RowButton button, const FileItem& item);
    // Replaces the way outputs are shown in the file manager (tests).
    void setRevealer(std::function<void(const QUrl&)> reveal) { reveal_ = std::move(reveal); }

    // Forgets the hovered button once the pointer has left the list.
    void clearHover();
    // Drops the thumbnail kept for a row that goes.
    void forgetThumbnail(const FileItem& item);
    // The rows' thumbnails (the list asks ahead for rows about to show;
    // benchmarks watch them fill in).
    RowThumbnails& thumbnails() const { return thumbnails_; }
    // The size in device pixels a row's thumbnail is asked for on a screen
    // of this pixel ratio.
    static int thumbnailPixels(qreal devicePixelRatio);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    void paintButton(QPainter* painter, RowButton button, const QRect& rect,
                     const QStyleOptionViewItem& option, bool hovered) const;
    void setHover(const QModelIndex& index, std::optional<RowButton> button);

    ConvertModel& model_;
    QAbstractItemView* view_;
    mutable FileIcons icons_;
    mutable RowThumbnails thumbnails_;
    std::function<void(const QUrl&)> reveal_;
    QPersistentModelIndex hoverIndex_;
    std::optional<RowButton> hoverButton_;
    QPersistentModelIndex pressIndex_;
    std::optional<RowButton> pressButton_;
};
