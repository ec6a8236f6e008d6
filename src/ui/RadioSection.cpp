// The base of the PDF and video sections: a radio group with a caption
// under it, and room below for more.
#include "Lang.h"
#include "Look.h"
#include "OptionsSections.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

// The texts stay blank here. They come from virtual functions that the derived class supplies,
// which a base constructor cannot reach, so the derived constructor must call sync() itself.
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
        // The button's id is the index of its choice, 0 to choices - 1, and choose(),
        // choiceTitle() and current() all use that number.
        group_->addButton(radio, choice);
        radioColumn->addWidget(radio);
    }
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->addWidget(name_);
    column->addWidget(radios_);
    column->addWidget(caption_);

    // idClicked comes from a click and not from the setChecked() in sync(), so refreshing the
    // radios never writes a choice back.
    connect(group_, &QButtonGroup::idClicked, this, [this](int choice) { choose(choice); });
    connect(&Lang::shared(), &Lang::choiceChanged, this, &RadioSection::sync);
}

void RadioSection::addBelow(QWidget* widget) {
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
    // When current() matches no id, such as -1, button() gives null and the checked radio stays as
    // it was.
    if (QAbstractButton* radio = group_->button(current()))
        radio->setChecked(true);
    caption_->setText(caption());
}
