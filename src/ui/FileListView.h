// The file list: a list view over FileListModel, drawn by FileRowDelegate.
//
// The row buttons are painted, so the keyboard gets them as keys on the
// current row: Delete removes it, Alt+Up and Alt+Down move it (PDF merge),
// Enter shows its output in the file manager. A key works only where the
// row shows the matching button.
#pragma once

#include <QListView>

class ConvertModel;
class FileListModel;
class FileRowDelegate;

class FileListView : public QListView {
    Q_OBJECT

public:
    FileListView(ConvertModel& model, FileListModel& list, QWidget* parent = nullptr);

    FileRowDelegate* rowDelegate() const { return delegate_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    FileListModel& list_;
    FileRowDelegate* delegate_;
};
