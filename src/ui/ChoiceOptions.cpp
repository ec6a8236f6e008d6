// The PDF and video sections of the options panel: a radio group each, with
// a caption under it.
#include "ConvertModel.h"
#include "Lang.h"
#include "Look.h"
#include "OptionsSections.h"
#include "SizeLimitPicker.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

// Builds the radios without any text. The titles, caption and current choice come from virtual
// functions of the derived class, which cannot be reached while this constructor runs, so each
// derived constructor has to call sync() itself.
RadioSection::RadioSection(const QString& header, int choices, QWidget* parent)
    : QGroupBox(header, parent),
      name_(new QLabel(this)),
      radios_(new QWidget(this)),
      group_(new QButtonGroup(this)),
      caption_(new QLabel(this)) {
    caption_->setObjectName(QStringLiteral("caption"));
    Look::makeCaption(caption_);
    auto* radioColumn = new QVBoxLayout(radios_);
    radioColumn->setContentsMargins(0, 0, 0, 0);
    for (int choice = 0; choice < choices; ++choice) {
        auto* radio = new QRadioButton(radios_);
        // The button's id is the choice's position in allCases. choiceTitle(), choose() and
        // current() all depend on that, so radios and enum values must keep the same order.
        group_->addButton(radio, choice);
        radioColumn->addWidget(radio);
    }
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->addWidget(name_);
    column->addWidget(radios_);
    column->addWidget(caption_);

    // idClicked comes from the user's clicks and not from setChecked(), so sync() can check a
    // radio without calling choose() again.
    connect(group_, &QButtonGroup::idClicked, this, [this](int choice) { choose(choice); });
    connect(&Lang::shared(), &Lang::choiceChanged, this, &RadioSection::sync);
}

void RadioSection::addBelow(QWidget* widget) {
    // The cast relies on the constructor having installed a QVBoxLayout; another kind of layout
    // there would break this.
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->addSpacing(8);
    column->addWidget(widget);
}

void RadioSection::sync() {
    name_->setText(groupName());
    radios_->setAccessibleName(groupName());
    const QList<QAbstractButton*> radios = group_->buttons();
    for (QAbstractButton* radio : radios)
        radio->setText(choiceTitle(group_->id(radio)));
    // When current() is -1, because the model's value is not in allCases, no button has that id
    // and the checked radio stays as it was.
    if (QAbstractButton* radio = group_->button(current()))
        radio->setChecked(true);
    caption_->setText(caption());
}

// The size limit lives in the model: the picker reads and writes it through the two lambdas, and
// maxBytesChanged makes it read again. The lambdas hold a reference to the model, which must
// therefore outlive this section.
PdfOptions::PdfOptions(ConvertModel& model, QWidget* parent)
    : RadioSection(QStringLiteral("PDF"), int(allCases<PDFAction>().size()), parent),
      model_(model),
      limit_(new SizeLimitPicker(
          limitChoices(), [&model] { return model.maxBytes(Mode::pdf); },
          [&model](qint64 bytes) { model.setMaxBytes(Mode::pdf, bytes); }, this)) {
    setObjectName(QStringLiteral("pdfOptions"));
    addBelow(limit_);
    connect(&model_, &ConvertModel::pdfActionChanged, this, &PdfOptions::sync);
    connect(&model_, &ConvertModel::pdfActionChanged, this, &PdfOptions::showLimit);
    connect(&model_, &ConvertModel::maxBytesChanged, limit_, &SizeLimitPicker::sync);
    // By now model_ is set and the virtual functions resolve to this class, so the texts can be
    // filled in. showLimit() is also needed once here, as the model may already be set to split.
    sync();
    showLimit();
}

QList<qint64> PdfOptions::limitChoices() {
    // Byte counts in decimal megabytes: the first is 1 MB, not the 1'048'576 bytes of a binary
    // one.
    return {1'000'000, 2'000'000, 5'000'000, 10'000'000, 20'000'000};
}

// A split writes one file per page, which a limit on one file does not fit.
void PdfOptions::showLimit() {
    // Only the picker is hidden. The limit kept in the model is not touched, so it shows again
    // when the action changes back.
    limit_->setVisible(model_.pdfAction() != PDFAction::split);
}

QString PdfOptions::description(int action) {
    // An index outside the list, such as the -1 that current() can return, falls back to the text
    // for merge. choiceTitle() and choose() use at() instead and need a valid index.
    switch (allCases<PDFAction>().value(action, PDFAction::merge)) {
        case PDFAction::merge:
            return L(
                "Gộp các file theo thứ tự trong danh sách, dùng nút ⌃ ⌄ để đổi thứ tự. Ảnh được "
                "thêm thành từng trang.");
        case PDFAction::split:
            return L("Mỗi trang thành một file PDF, lưu trong thư mục mới.");
        case PDFAction::compress:
            return L(
                "Giảm chất lượng ảnh trong PDF để file nhẹ hơn. Hợp với PDF scan, PDF nhiều ảnh.");
    }
    return {};
}

QString PdfOptions::groupName() const {
    return L("Thao tác");
}

QString PdfOptions::choiceTitle(int choice) const {
    // The leading colons pick the free function; without them the name would find
    // QGroupBox::title(), which takes no argument.
    return ::title(allCases<PDFAction>().at(choice));
}

int PdfOptions::current() const {
    return int(allCases<PDFAction>().indexOf(model_.pdfAction()));
}

void PdfOptions::choose(int choice) {
    // Only the model is changed here. The radios, the caption and the picker's visibility follow
    // when pdfActionChanged arrives, so a change made elsewhere shows in the same way.
    model_.setPdfAction(allCases<PDFAction>().at(choice));
}

QString PdfOptions::caption() const {
    return description(current());
}

// Wired like PdfOptions but to the limit of Mode::video. The picker's visibility does not depend
// on the chosen quality, so there is no counterpart to showLimit().
VideoOptions::VideoOptions(ConvertModel& model, QWidget* parent)
    : RadioSection(QStringLiteral("Video"), int(allCases<VideoQuality>().size()), parent),
      model_(model),
      limit_(new SizeLimitPicker(
          limitChoices(), [&model] { return model.maxBytes(Mode::video); },
          [&model](qint64 bytes) { model.setMaxBytes(Mode::video, bytes); }, this)) {
    setObjectName(QStringLiteral("videoOptions"));
    addBelow(limit_);
    connect(&model_, &ConvertModel::videoQualityChanged, this, &VideoOptions::sync);
    connect(&model_, &ConvertModel::maxBytesChanged, limit_, &SizeLimitPicker::sync);
    sync();
}

QList<qint64> VideoOptions::limitChoices() {
    return {10'000'000, 25'000'000, 50'000'000, 100'000'000, 500'000'000};
}

QString VideoOptions::groupName() const {
    return L("Chất lượng");
}

QString VideoOptions::choiceTitle(int choice) const {
    return ::title(allCases<VideoQuality>().at(choice));
}

int VideoOptions::current() const {
    return int(allCases<VideoQuality>().indexOf(model_.videoQuality()));
}

void VideoOptions::choose(int choice) {
    model_.setVideoQuality(allCases<VideoQuality>().at(choice));
}

QString VideoOptions::caption() const {
    // One text for all qualities, unlike the PDF section, where the caption follows the chosen
    // action.
    return L("Video được lưu dạng MP4, xem được trên mọi máy và gửi Zalo, Messenger.");
}
