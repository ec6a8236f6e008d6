// The strip at the top of the main window that announces a newer build:
// an arrow symbol, "Đã có <name> <version>" over "Bạn đang dùng bản
// <version>.", and a "Tải bản mới" button that opens the download page.
//
// It is hidden, and so takes no room in a layout, while the checker knows
// no newer build. The release notes are not shown here. Texts are redrawn
// when the checker's `available` or the interface language changes.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class UpdateChecker;

class UpdateBanner : public QWidget {
    Q_OBJECT

public:
    explicit UpdateBanner(UpdateChecker& checker, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    UpdateChecker& checker_;
    QLabel* headline_;
    QLabel* current_;
    QPushButton* download_;
};
