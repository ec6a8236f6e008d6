#include "SizeLimitPicker.h"

#include "Lang.h"
#include "Types.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The item data of "Khác…"; every other entry holds its limit in bytes.
constexpr qint64 kOther = -1;

}  // namespace

SizeLimitPicker::SizeLimitPicker(QList<qint64> choices, std::function<qint64()> read,
                                 std::function<void(qint64)> write, QWidget* parent)
    : QWidget(parent),
      choices_(std::move(choices)),
      read_(std::move(read)),
      write_(std::move(write)),
      label_(new QLabel(this)),
      picker_(new QComboBox(this)) {
    setObjectName(QStringLiteral("sizeLimit"));
    picker_->setObjectName(QStringLiteral("sizeLimitPicker"));
    label_->setBuddy(picker_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(label_);
    column->addWidget(picker_);

    // activated comes for every pick, also of the entry already selected,
    // so "Khác…" can be asked again.
    connect(picker_, &QComboBox::activated, this, &SizeLimitPicker::picked);
    connect(&Lang::shared(), &Lang::choiceChanged, this, &SizeLimitPicker::retranslate);
    retranslate();
}

qint64 SizeLimitPicker::bytesFromMegabytes(double megabytes) {
    if (!(megabytes > 0) || megabytes > 1e9)
        return 0;
    return qint64(std::llround(megabytes * 1e6));
}

void SizeLimitPicker::sync() {
    const qint64 limit = std::max<qint64>(read_(), 0);
    QList<qint64> entries{0};
    entries << choices_;
    // A limit typed earlier gets an entry of its own, in size order.
    if (!entries.contains(limit)) {
        const auto at = std::upper_bound(entries.begin() + 1, entries.end(), limit);
        entries.insert(at, limit);
    }
    entries << kOther;

    picker_->clear();
    for (qint64 bytes : entries) {
        const QString title = bytes == 0        ? L("Không giới hạn")
                              : bytes == kOther ? L("Khác…")
                                                : formatBytes(bytes);
        picker_->addItem(title, bytes);
    }
    picker_->setCurrentIndex(picker_->findData(limit));
}

void SizeLimitPicker::retranslate() {
    label_->setText(L("Giới hạn dung lượng"));
    picker_->setAccessibleName(label_->text());
    // The open entry list takes the focus and needs the name too.
    picker_->view()->setAccessibleName(picker_->accessibleName());
    if (question_)
        question_->setLabelText(L("Dung lượng tối đa (MB)"));
    sync();
}

void SizeLimitPicker::picked(int index) {
    const qint64 bytes = picker_->itemData(index).toLongLong();
    if (bytes == kOther) {
        // The picker shows the limit in force until an answer comes.
        sync();
        askForLimit();
        return;
    }
    write_(bytes);
    sync();
}

void SizeLimitPicker::askForLimit() {
    if (question_) {
        question_->raise();
        return;
    }
    question_ = new QInputDialog(window());
    question_->setAttribute(Qt::WA_DeleteOnClose);
    question_->setWindowTitle(QStringLiteral("Tovira"));
    question_->setInputMode(QInputDialog::DoubleInput);
    question_->setLabelText(L("Dung lượng tối đa (MB)"));
    question_->setDoubleDecimals(2);
    question_->setDoubleRange(0.01, 100000);
    const qint64 current = read_();
    question_->setDoubleValue(current > 0 ? double(current) / 1e6 : 1.0);
    question_->setOkButtonText(QStringLiteral("OK"));
    question_->setCancelButtonText(L("Huỷ"));
    connect(question_, &QInputDialog::doubleValueSelected, this, [this](double megabytes) {
        if (const qint64 bytes = bytesFromMegabytes(megabytes))
            write_(bytes);
        sync();
    });
    question_->open();
}
