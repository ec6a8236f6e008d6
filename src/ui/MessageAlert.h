// Shows ConvertModel::message in an alert titled "Tovira" with one "OK"
// button, and clears the message when the alert closes in any way.
//
// The alert is window-modal and opened without a nested event loop, so
// batches and additions go on behind it. A new message while it is open
// replaces the text.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

class ConvertModel;
class QWidget;

class MessageAlert : public QObject {
    Q_OBJECT

public:
    MessageAlert(ConvertModel& model, QWidget* window);

    // The open alert, if any.
    QMessageBox* box() const { return box_; }

private:
    void sync();

    ConvertModel& model_;
    QWidget* window_;
    QPointer<QMessageBox> box_;
};
