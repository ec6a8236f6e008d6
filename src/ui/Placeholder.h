// What the file area shows while the current mode lists nothing: the drop
// hint of the mode, the "Chọn file…" button, and how many listed files
// belong to other modes.
#pragma once

#include <QWidget>

class ConvertModel;
class FileListModel;
class QLabel;
class QPushButton;

class Placeholder : public QWidget {
    Q_OBJECT

public:
    Placeholder(ConvertModel& model, FileListModel& list, QWidget* parent = nullptr);

    // The hint for the model's mode and PDF action.
    static QString dropHint(const ConvertModel& model);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void updateIcon();

    ConvertModel& model_;
    QLabel* icon_;
    QLabel* hint_;
    QPushButton* choose_;
    QLabel* hidden_;
};
