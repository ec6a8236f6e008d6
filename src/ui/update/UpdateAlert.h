// The alert that shows the result of a check the user asked for, and the
// start of the periodic check when the main window appears.
//
// Whenever the checker's `message` holds a text, an alert titled "Cập nhật"
// shows it with one "OK" button; closing the alert clears `message`, so the
// same text does not come back until another check reports. The alert is
// opened without a nested event loop (QMessageBox::open), and box() hands it
// to tests, which answer it like a user would.
//
// Each time the window is shown, the checker's start() runs once from the
// event loop; start() itself keeps to a single periodic loop.
#pragma once

#include <QObject>
#include <QPointer>

class QMessageBox;
class QWidget;
class UpdateChecker;

class UpdateAlert : public QObject {
    Q_OBJECT

public:
    // Attaches to `window`, which owns the alert object from then on.
    UpdateAlert(QWidget* window, UpdateChecker& checker);

    // The alert on screen, or null.
    QMessageBox* box() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();

    QWidget* window_;
    UpdateChecker& checker_;
    QPointer<QMessageBox> box_;
};
