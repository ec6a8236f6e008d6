/*
 * Keeps at most one message box in step with the checker's message. sync() runs at construction
 * and on each messageChanged, and opens, rewrites or closes the box as needed. Closing by the user
 * flows the other way, from the box's finished signal to clearMessage().
 */
#include "UpdateAlert.h"

#include "Lang.h"
#include "UpdateChecker.h"

#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

UpdateAlert::UpdateAlert(QWidget* window, UpdateChecker& checker)
    : QObject(window), window_(window), checker_(checker) {
    setObjectName(QStringLiteral("updateAlert"));
    window_->installEventFilter(this);
    // A window that is already visible has had its Show event, so the filter alone would miss it.
    if (window_->isVisible())
        QTimer::singleShot(0, &checker_, &UpdateChecker::start);
    connect(&checker_, &UpdateChecker::messageChanged, this, &UpdateAlert::sync);
    connect(&Lang::shared(), &Lang::choiceChanged, this, [this] {
        if (box_)
            box_->setWindowTitle(L("Cập nhật"));
    });
    sync();
}

QMessageBox* UpdateAlert::box() const {
    return box_;
}

bool UpdateAlert::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Show)
        QTimer::singleShot(0, &checker_, &UpdateChecker::start);
    return QObject::eventFilter(watched, event);
}

void UpdateAlert::sync() {
    const std::optional<QString>& message = checker_.message();
    if (!message) {
        // Cleared elsewhere: take the alert down without clearing again.
        if (box_) {
            QMessageBox* box = box_;
            box_.clear();
            // The box is forgotten and disconnected before close(), since finished would otherwise
            // call clearMessage() for a message that is already gone.
            box->disconnect(this);
            box->close();
        }
        return;
    }
    if (box_) {
        // A later report replaces the text of the one on screen.
        box_->setText(*message);
        return;
    }
    auto* box = new QMessageBox(window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(L("Cập nhật"));
    box->setText(*message);
    // The platform's own "OK", not a text of ours.
    box->setStandardButtons(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Ok);
    box_ = box;
    connect(box, &QMessageBox::finished, this, [this, box] {
        // box_ is emptied before clearMessage(), so a sync() set off by that call finds no box to
        // close. The comparison keeps a late signal from an older box from dropping a newer one.
        if (box_ == box)
            box_.clear();
        checker_.clearMessage();
    });
    box->open();
}
