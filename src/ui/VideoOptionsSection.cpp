// The video section of the options panel: the size preset and the size
// limit.
#include "ConvertModel.h"
#include "Lang.h"
#include "OptionsSections.h"
#include "SizeLimitPicker.h"

// The picker's constructor already calls the read function, so the model must be usable by now,
// and it must outlive this section because both lambdas hold a reference to it.
VideoOptionsSection::VideoOptionsSection(ConvertModel& model, QWidget* parent)
    : RadioSection(QStringLiteral("Video"), int(allCases<VideoQuality>().size()), parent),
      model_(model),
      limit_(new SizeLimitPicker(
          limitChoices(), [&model] { return model.maxBytes(Mode::video); },
          [&model](qint64 bytes) { model.setMaxBytes(Mode::video, bytes); }, this)) {
    setObjectName(QStringLiteral("videoOptions"));
    addBelow(limit_);
    connect(&model_, &ConvertModel::videoQualityChanged, this, &VideoOptionsSection::sync);
    connect(&model_, &ConvertModel::maxBytesChanged, limit_, &SizeLimitPicker::sync);
    sync();
}

QList<qint64> VideoOptionsSection::limitChoices() {
    // The order must stay ascending, because the picker places a typed limit by binary search:
    // 30'000'000 lands between 25'000'000 and 50'000'000.
    return {10'000'000, 25'000'000, 50'000'000, 100'000'000, 500'000'000};
}

QString VideoOptionsSection::groupName() const {
    return L("Chất lượng");
}

QString VideoOptionsSection::choiceTitle(int choice) const {
    // Without the leading colons the name would find QGroupBox::title(), which takes no argument.
    return ::title(allCases<VideoQuality>().at(choice));
}

int VideoOptionsSection::current() const {
    return int(allCases<VideoQuality>().indexOf(model_.videoQuality()));
}

void VideoOptionsSection::choose(int choice) {
    // The index is in range because the radios were numbered from the size of this same list.
    model_.setVideoQuality(allCases<VideoQuality>().at(choice));
}

QString VideoOptionsSection::caption() const {
    return L("Video được lưu dạng MP4, xem được trên mọi máy và gửi Zalo, Messenger.");
}
