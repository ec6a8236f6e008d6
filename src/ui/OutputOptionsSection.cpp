// The "Lưu vào" section of the options panel.
#include "ConvertModel.h"
#include "Lang.h"
#include "Look.h"
#include "OptionsSections.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

OutputOptionsSection::OutputOptionsSection(ConvertModel& model, QWidget* parent)
    : QGroupBox(parent), model_(model), place_(new QComboBox(this)), note_(new QLabel(this)) {
    setObjectName(QStringLiteral("outputOptions"));
    place_->setObjectName(QStringLiteral("outputPicker"));
    place_->addItem(QString());
    place_->addItem(QString());
    Look::makeCaption(note_);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->addWidget(place_);
    column->addWidget(note_);

    // activated comes for every pick, also of the entry already selected,
    // so picking the folder entry again opens the panel again.
    connect(place_, &QComboBox::activated, this, &OutputOptionsSection::picked);
    connect(&model_, &ConvertModel::outputFolderPathChanged, this, &OutputOptionsSection::sync);
    connect(&Lang::shared(), &Lang::choiceChanged, this, &OutputOptionsSection::sync);
    sync();
}

void OutputOptionsSection::picked(int index) {
    if (index == 0)
        model_.setOutputFolderPath(QString());
    else
        model_.chooseOutputFolder();
    // A cancelled panel changes nothing in the model; show its state again.
    sync();
}

void OutputOptionsSection::sync() {
    setTitle(L("Lưu vào"));
    place_->setAccessibleName(L("Nơi lưu"));
    // The open entry list takes the focus and needs the name too.
    place_->view()->setAccessibleName(place_->accessibleName());
    note_->setText(L("File gốc luôn được giữ nguyên."));
    const QString path = model_.outputFolderPath();
    place_->setItemText(0, L("Cạnh file gốc"));
    if (path.isEmpty()) {
        place_->setItemText(1, L("Chọn thư mục…"));
        place_->setToolTip(QString());
        place_->setCurrentIndex(0);
        return;
    }
    // The last path component; the root folder has none and shows itself.
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    place_->setItemText(1, name.isEmpty() ? path : name);
    place_->setToolTip(path);
    place_->setCurrentIndex(1);
}
