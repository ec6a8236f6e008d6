// The file list: a list view over FileListModel, drawn by FileRowDelegate.
//
// The row buttons are painted, so the keyboard gets them as keys on the
// current row: Delete removes it, Alt+Up and Alt+Down move it (PDF merge),
// Enter shows its output in the file manager. A key works only where the
// row shows the matching button. Screen readers get the rows, their status
// in words and their buttons through FileListAccessible, which this view
// keeps informed of row and focus changes.
#pragma once

#include "FileRowDelegate.h"

#include <QListView>
#include <QTimer>

class ConvertModel;
class FileListModel;
class FileListAccessible;

class FileListView : public QListView {
    Q_OBJECT

public:
    FileListView(ConvertModel& model, FileListModel& list, QWidget* parent = nullptr);
    ~FileListView() override;

    FileRowDelegate* rowDelegate() const { return delegate_; }
    FileListModel& list() const { return list_; }

    // The buttons a row shows now, and where its parts are drawn (in the
    // viewport's coordinates).
    QList<RowButton> buttonsOf(int row) const;
    RowLayout rowLayout(int row) const;
    // Does what the row's button does, when the row shows it; a moved row
    // stays the current one.
    void press(int row, RowButton button);

    // The screen-reader interface tells the view it exists (and is gone).
    void setAccessibleInterface(FileListAccessible* accessible) { accessible_ = accessible; }

    void reset() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void updateGeometries() override;

private:
    void retranslate();
    // Rows a page above and below the viewport ask for their thumbnails
    // ahead of being painted; asks of rows further away are dropped. Once
    // per pass of the event loop, however often the list scrolled in it.
    void askAroundViewport();
    void scheduleAskAround();

    FileListModel& list_;
    FileRowDelegate* delegate_;
    FileListAccessible* accessible_ = nullptr;
    QTimer askAround_;
};
