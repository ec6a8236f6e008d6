// The PDF section of the options panel: the action, and the size limit of a
// merge or a compress.
#include "ConvertModel.h"
#include "Lang.h"
#include "OptionsSections.h"
#include "SizeLimitPicker.h"

// The first sync() runs here and not in RadioSection, because during the base constructor the
// overrides that supply titles and the current choice are not yet in place. The limit picker reads
// and writes the model through the two callbacks, which hold a reference, so the model must
// outlive this section.
PDFOptionsSection::PDFOptionsSection(ConvertModel& model, QWidget* parent)
    : RadioSection(QStringLiteral("PDF"), int(allCases<PDFAction>().size()), parent),
      model_(model),
      limit_(new SizeLimitPicker(
          limitChoices(), [&model] { return model.maxBytes(Mode::pdf); },
          [&model](qint64 bytes) { model.setMaxBytes(Mode::pdf, bytes); }, this)) {
    setObjectName(QStringLiteral("pdfOptions"));
    addBelow(limit_);
    connect(&model_, &ConvertModel::pdfActionChanged, this, &PDFOptionsSection::sync);
    connect(&model_, &ConvertModel::pdfActionChanged, this, &PDFOptionsSection::showLimit);
    connect(&model_, &ConvertModel::maxBytesChanged, limit_, &SizeLimitPicker::sync);
    sync();
    showLimit();
}

QList<qint64> PDFOptionsSection::limitChoices() {
    return {1'000'000, 2'000'000, 5'000'000, 10'000'000, 20'000'000};
}

// A split writes one file per page, which a limit on one file does not fit.
void PDFOptionsSection::showLimit() {
    // Only hides the picker; the stored limit stays in the model.
    limit_->setVisible(model_.pdfAction() != PDFAction::split);
}

QString PDFOptionsSection::description(int action) {
    // An index out of range, such as the -1 that indexOf() gives for no match, falls back to
    // merge.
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

QString PDFOptionsSection::groupName() const {
    return L("Thao tác");
}

QString PDFOptionsSection::choiceTitle(int choice) const {
    // The leading :: selects the free function; the inherited QGroupBox::title() would hide it
    // otherwise.
    return ::title(allCases<PDFAction>().at(choice));
}

int PDFOptionsSection::current() const {
    // The position in allCases() is the choice number, and choose() maps it back.
    return int(allCases<PDFAction>().indexOf(model_.pdfAction()));
}

void PDFOptionsSection::choose(int choice) {
    model_.setPdfAction(allCases<PDFAction>().at(choice));
}

QString PDFOptionsSection::caption() const {
    return description(current());
}
