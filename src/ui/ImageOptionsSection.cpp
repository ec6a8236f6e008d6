// The image section of the options panel.
#include "ConvertModel.h"
#include "Lang.h"
#include "Look.h"
#include "OptionsSections.h"
#include "SizeLimitPicker.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

ImageOptionsSection::ImageOptionsSection(ConvertModel& model, QWidget* parent)
    : QGroupBox(parent),
      model_(model),
      formatLabel_(new QLabel(this)),
      format_(new QComboBox(this)),
      qualityGroup_(new QWidget(this)),
      quality_(new QLabel(qualityGroup_)),
      slider_(new QSlider(Qt::Horizontal, qualityGroup_)),
      qualityHint_(new QLabel(qualityGroup_)),
      sizeLabel_(new QLabel(this)),
      size_(new QComboBox(this)),
      strip_(new QCheckBox(this)),
      stripLabel_(new QLabel(this)),
      limit_(new SizeLimitPicker(
          limitChoices(), [&model] { return model.maxBytes(Mode::image); },
          [&model](qint64 bytes) { model.setMaxBytes(Mode::image, bytes); }, this)) {
    stripLabel_->setObjectName(QStringLiteral("stripMetadataLabel"));
    setObjectName(QStringLiteral("imageOptions"));
    format_->setObjectName(QStringLiteral("formatPicker"));
    qualityGroup_->setObjectName(QStringLiteral("qualityGroup"));
    quality_->setObjectName(QStringLiteral("qualityLabel"));
    slider_->setObjectName(QStringLiteral("qualitySlider"));
    size_->setObjectName(QStringLiteral("sizePicker"));
    strip_->setObjectName(QStringLiteral("stripMetadata"));

    // Format names are never translated.
    for (ImageFormat format : allCases<ImageFormat>())
        format_->addItem(rawValue(format), int(format));
    for (qint64 pixels : sizeChoices())
        size_->addItem(QString(), pixels);
    formatLabel_->setBuddy(format_);
    sizeLabel_->setBuddy(size_);

    slider_->setRange(kMinPercent, kMaxPercent);
    slider_->setSingleStep(kPercentStep);
    slider_->setPageStep(kPercentStep);
    slider_->setTickInterval(kPercentStep);
    Look::makeCaption(qualityHint_);

    auto* qualityColumn = new QVBoxLayout(qualityGroup_);
    qualityColumn->setContentsMargins(0, 0, 0, 0);
    qualityColumn->setSpacing(4);
    qualityColumn->addWidget(quality_);
    qualityColumn->addWidget(slider_);
    qualityColumn->addWidget(qualityHint_);

    // Labels stand above their pickers: the column is narrow and the size
    // entries are long.
    auto* column = new QVBoxLayout(this);
    column->setSpacing(4);
    column->addWidget(formatLabel_);
    column->addWidget(format_);
    column->addSpacing(8);
    column->addWidget(qualityGroup_);
    column->addSpacing(8);
    column->addWidget(sizeLabel_);
    column->addWidget(size_);
    column->addSpacing(8);
    auto* stripRow = new QHBoxLayout();
    stripRow->addWidget(strip_, 0, Qt::AlignTop);
    stripRow->addWidget(stripLabel_, 1);
    column->addLayout(stripRow);
    column->addSpacing(8);
    column->addWidget(limit_);
    stripLabel_->setWordWrap(true);
    stripLabel_->setBuddy(strip_);
    // Clicking the text toggles, as it would on the check box's own text.
    stripLabel_->installEventFilter(this);

    // Only what the user does is written back: activated and clicked are
    // not emitted when the model's value is shown, and the slider's signal
    // is blocked while it is.
    connect(format_, &QComboBox::activated, this, [this](int index) {
        model_.setImageFormat(static_cast<ImageFormat>(format_->itemData(index).toInt()));
    });
    connect(slider_, &QSlider::valueChanged, this, [this](int percent) {
        // A drag lands on any whole percent; it snaps to the nearest step.
        const int snapped = (percent + kPercentStep / 2) / kPercentStep * kPercentStep;
        if (snapped != percent) {
            slider_->setValue(snapped);
            return;
        }
        model_.setImageQuality(percent / 100.0);
    });
    connect(size_, &QComboBox::activated, this,
            [this](int index) { model_.setImageMaxPixel(size_->itemData(index).toLongLong()); });
    connect(strip_, &QCheckBox::clicked, &model_, &ConvertModel::setStripMetadata);

    for (auto signal : {&ConvertModel::imageFormatChanged, &ConvertModel::imageQualityChanged,
                        &ConvertModel::imageMaxPixelChanged, &ConvertModel::stripMetadataChanged}) {
        connect(&model_, signal, this, &ImageOptionsSection::sync);
    }
    connect(&model_, &ConvertModel::maxBytesChanged, limit_, &SizeLimitPicker::sync);
    connect(&Lang::shared(), &Lang::choiceChanged, this, &ImageOptionsSection::retranslate);
    retranslate();
}

QList<qint64> ImageOptionsSection::limitChoices() {
    return {100'000, 200'000, 500'000, 1'000'000, 2'000'000, 5'000'000};
}

bool ImageOptionsSection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == stripLabel_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && strip_->isEnabled()) {
        strip_->click();
        return true;
    }
    return QGroupBox::eventFilter(watched, event);
}

QList<qint64> ImageOptionsSection::sizeChoices() {
    return {0, 3840, 2048, 1600, 1280, 800};
}

QString ImageOptionsSection::sizeTitle(qint64 pixels) {
    switch (pixels) {
        case 0:
            return L("Giữ nguyên");
        case 3840:
            return L("Cạnh dài %d px (4K)", pixels);
        case 1600:
            return L("Cạnh dài %d px (gửi Zalo)", pixels);
        default:
            return L("Cạnh dài %d px", pixels);
    }
}

qint64 ImageOptionsSection::qualityPercent(double quality) {
    // Truncated towards zero; a damaged store may hold a quality whose
    // percentage is no number or no 64-bit integer, which shows as the
    // nearest one that is.
    const double percent = quality * 100;
    if (std::isnan(percent))
        return 0;
    if (percent >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (percent <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(percent);
}

QString ImageOptionsSection::qualityLabel(double quality) {
    return L("Chất lượng: %d%%", qualityPercent(quality));
}

void ImageOptionsSection::sync() {
    format_->setCurrentIndex(format_->findData(int(model_.imageFormat())));
    qualityGroup_->setVisible(lossy(model_.imageFormat()));
    quality_->setText(qualityLabel(model_.imageQuality()));
    slider_->setAccessibleName(quality_->text());
    {
        // The percentage of the label, within the slider's range.
        const QSignalBlocker blocker(slider_);
        slider_->setValue(int(
            std::clamp<qint64>(qualityPercent(model_.imageQuality()), kMinPercent, kMaxPercent)));
    }
    // A stored limit that matches no entry selects none and stays stored.
    size_->setCurrentIndex(size_->findData(model_.imageMaxPixel()));
    strip_->setChecked(model_.stripMetadata());
}

void ImageOptionsSection::retranslate() {
    setTitle(L("Ảnh"));
    formatLabel_->setText(L("Định dạng"));
    format_->setAccessibleName(L("Định dạng"));
    // The open entry lists take the focus and need the names too.
    format_->view()->setAccessibleName(format_->accessibleName());
    qualityHint_->setText(L("Thấp hơn thì file nhẹ hơn. 80–85% là đẹp mà vẫn nhẹ."));
    sizeLabel_->setText(L("Kích thước"));
    size_->setAccessibleName(L("Kích thước"));
    size_->view()->setAccessibleName(size_->accessibleName());
    const QList<qint64> sizes = sizeChoices();
    for (qsizetype i = 0; i < sizes.size(); ++i)
        size_->setItemText(int(i), sizeTitle(sizes[i]));
    stripLabel_->setText(L("Xoá vị trí và thông tin máy chụp"));
    strip_->setAccessibleName(stripLabel_->text());
    sync();
}
