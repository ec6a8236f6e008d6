/*
 * Lets the user pick the mode and mirrors the model's state in the picker. A click goes to
 * ConvertModel::setMode(), and the checked segment is set from modeChanged, so a mode set
 * elsewhere shows up too. The int value of each Mode serves as button id, which ties clicks,
 * checks and titles together. The language button sits beside the picker and does not depend on
 * the model.
 */
#include "ModeBar.h"

#include "ConvertModel.h"
#include "Lang.h"
#include "LanguageMenu.h"
#include "Look.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QToolButton>

ModePicker::ModePicker(ConvertModel& model, QWidget* parent)
    : QWidget(parent), model_(model), group_(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("modePicker"));
    setMaximumWidth(360);
    group_->setExclusive(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (Mode mode : allCases<Mode>()) {
        auto* segment = new QToolButton(this);
        // Indexed by int(mode), so the order and number of names must match the Mode values.
        static const char* const names[] = {"modeImage", "modePdf", "modeVideo"};
        segment->setObjectName(QLatin1String(names[int(mode)]));
        segment->setCheckable(true);
        segment->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setFocusPolicy(Qt::StrongFocus);
        segment->setIcon(Look::themedIcon(symbol(mode), QStyle::SP_FileIcon, this));
        group_->addButton(segment, int(mode));
        row->addWidget(segment);
    }
    // idClicked comes from clicks, not from setChecked(), so sync() does not write the mode back
    // to the model.
    connect(group_, &QButtonGroup::idClicked, this,
            [this](int id) { model_.setMode(static_cast<Mode>(id)); });
    connect(&model_, &ConvertModel::modeChanged, this, &ModePicker::sync);
    connect(&model_, &ConvertModel::runningChanged, this, &ModePicker::sync);
    connect(&Lang::shared(), &Lang::choiceChanged, this, &ModePicker::retranslate);
    retranslate();
    sync();
}

QSize ModePicker::sizeHint() const {
    const QSize natural = QWidget::sizeHint();
    // A natural width of 240 becomes 360; above that the larger width is reported, though the
    // maximum still caps the widget.
    return {qMax(natural.width(), maximumWidth()), natural.height()};
}

void ModePicker::sync() {
    if (QAbstractButton* segment = group_->button(int(model_.mode())))
        segment->setChecked(true);
    setEnabled(!model_.running());
}

void ModePicker::retranslate() {
    setAccessibleName(L("Chế độ"));
    for (Mode mode : allCases<Mode>()) {
        // Each mode has its button by now, as the constructor fills the group before the first
        // call.
        QAbstractButton* segment = group_->button(int(mode));
        segment->setText(title(mode));
        segment->setAccessibleName(title(mode));
    }
}

ModeBar::ModeBar(ConvertModel& model, QWidget* parent)
    : QWidget(parent), picker_(new ModePicker(model, this)), language_(new LanguageButton(this)) {
    setObjectName(QStringLiteral("modeBar"));
    // Two layers in one cell: the picker centred on the whole bar, the
    // language button at its right edge.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->addWidget(picker_, 0, 0, Qt::AlignCenter);
    grid->addWidget(language_, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
}
