/*
 * Stacks the option sections in a scrolling column and shows the one that fits the model's mode.
 * The output section stays visible in each mode. The first showModeSection() call sets the state
 * that later modeChanged signals update.
 */
#include "OptionsPanel.h"

#include "ConvertModel.h"
#include "OptionsSections.h"

#include <QVBoxLayout>

OptionsPanel::OptionsPanel(ConvertModel& model, QWidget* parent)
    : QScrollArea(parent),
      model_(model),
      image_(new ImageOptionsSection(model)),
      pdf_(new PDFOptionsSection(model)),
      video_(new VideoOptionsSection(model)),
      output_(new OutputOptionsSection(model)) {
    setObjectName(QStringLiteral("optionsPanel"));
    setFixedWidth(kWidth);
    setFrameShape(QFrame::NoFrame);
    // Makes the content follow the viewport's width, needed as there is no horizontal scroll bar
    // to reach what sticks out.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes straight to the controls, which scroll into view; the area
    // itself would be a nameless stop on the way.
    setFocusPolicy(Qt::NoFocus);

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(14);
    column->addWidget(image_);
    column->addWidget(pdf_);
    column->addWidget(video_);
    column->addWidget(output_);
    // Keeps the sections at the top when they are shorter than the panel.
    column->addStretch();
    setWidget(content);

    connect(&model_, &ConvertModel::modeChanged, this, &OptionsPanel::showModeSection);
    showModeSection();
}

void OptionsPanel::showModeSection() {
    image_->setVisible(model_.mode() == Mode::image);
    pdf_->setVisible(model_.mode() == Mode::pdf);
    video_->setVisible(model_.mode() == Mode::video);
}
