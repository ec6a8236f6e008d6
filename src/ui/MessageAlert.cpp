#include "MessageAlert.h"

#include "ConvertModel.h"

#include <QMessageBox>
#include <QPushButton>

MessageAlert::MessageAlert(ConvertModel& model, QWidget* window)
    : QObject(window), model_(model), window_(window) {
    connect(&model_, &ConvertModel::messageChanged, this, &MessageAlert::sync);
    sync();
}

void MessageAlert::sync() {
    const std::optional<QString>& message = model_.message();
    if (!message) {
        if (box_)
            box_->close();
        return;
    }
    if (box_) {
        box_->setText(*message);
        return;
    }
    // The title and the button are fixed texts, never translated.
    auto* box = new QMessageBox(window_);
    box->setObjectName(QStringLiteral("messageAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Tovira"));
    box->setText(*message);
    box->setIcon(QMessageBox::NoIcon);
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    connect(box, &QMessageBox::finished, this, [this] {
        // A message that comes while the closed box waits for deletion
        // opens a new one.
        box_ = nullptr;
        if (model_.message())
            model_.setMessage(std::nullopt);
    });
    box_ = box;
    box->open();
}
