// A small indeterminate spinner: the busy sign of the main button while a
// batch runs and of the file area while files are being added. It animates
// only while shown, so a hidden spinner costs nothing.
#pragma once

#include <QBasicTimer>
#include <QWidget>

class BusySpinner : public QWidget {
    Q_OBJECT

public:
    explicit BusySpinner(int diameter, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int diameter_;
    int angle_ = 0;
    QBasicTimer timer_;
};
