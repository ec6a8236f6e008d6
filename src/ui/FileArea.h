// The left part of the window: the file list or its placeholder, and the
// action bar, all of it one drop target.
//
// A drop adds all dropped locations with one call of ConvertModel::add, so
// they are listed together in one order with one message; files opened from
// outside go the same way (addLocal). While a drag with files is over the area it is tinted and
// framed in the accent colour.
#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

class ActionBar;
class ConvertModel;
class FileListModel;
class FileListView;
class Placeholder;
class QStackedWidget;

class FileArea : public QWidget {
    Q_OBJECT

public:
    explicit FileArea(ConvertModel& model, QWidget* parent = nullptr);

    // One addition of every file location; other URLs are ignored.
    static void addLocal(ConvertModel& model, const QList<QUrl>& urls);

    bool dropTargeted() const { return dropTargeted_; }
    FileListModel* listModel() const { return list_; }
    FileListView* listView() const { return view_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setDropTargeted(bool targeted);
    void showListOrPlaceholder();

    ConvertModel& model_;
    FileListModel* list_;
    QStackedWidget* stack_;
    FileListView* view_;
    Placeholder* placeholder_;
    ActionBar* actions_;
    QWidget* highlight_;
    bool dropTargeted_ = false;
};
