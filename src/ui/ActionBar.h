// The bar under the file list: "Thêm file", "Xoá danh sách", the busy sign
// of an addition, the file counter and the main button that starts a batch
// (Ctrl+Return; a spinner while the batch runs).
#pragma once

#include <QWidget>

class BusySpinner;
class ConvertModel;
class FileListModel;
class QLabel;
class QPushButton;

class ActionBar : public QWidget {
    Q_OBJECT

public:
    ActionBar(ConvertModel& model, FileListModel& list, QWidget* parent = nullptr);

    // The main button's title for the model's mode, PDF action and format.
    static QString actionTitle(const ConvertModel& model);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void paintMainButton();

    ConvertModel& model_;
    FileListModel& list_;
    QPushButton* add_;
    QPushButton* clear_;
    QWidget* loading_;
    QLabel* loadingText_;
    QLabel* counter_;
    QPushButton* main_;
    BusySpinner* mainSpinner_;
};
