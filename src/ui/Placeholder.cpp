/*
 * Fills the empty file area with a hint, a button and a count of files in other modes. refresh()
 * rewrites all the texts at once from the model and is wired to changes of mode, PDF action, file
 * list and language, so no text has to be tracked on its own. The icon is handled apart in
 * updateIcon(), because it depends on style and palette, not on the model.
 */
#include "Placeholder.h"

#include "ConvertModel.h"
#include "FileListModel.h"
#include "Lang.h"
#include "Look.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

Placeholder::Placeholder(ConvertModel& model, FileListModel& list, QWidget* parent)
    : QWidget(parent),
      model_(model),
      icon_(new QLabel(this)),
      hint_(new QLabel(this)),
      choose_(new QPushButton(this)),
      hidden_(new QLabel(this)) {
    hint_->setObjectName(QStringLiteral("dropHint"));
    choose_->setObjectName(QStringLiteral("chooseFilesButton"));
    hidden_->setObjectName(QStringLiteral("hiddenLine"));

    icon_->setAlignment(Qt::AlignCenter);
    hint_->setAlignment(Qt::AlignCenter);
    // A base of 10 pt becomes 13 pt here, and 8.6 pt for the caption below.
    hint_->setFont(Look::title3Font(hint_->font()));
    hint_->setWordWrap(true);
    Look::makeCaption(hidden_);
    hidden_->setAlignment(Qt::AlignCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch();
    column->addWidget(icon_);
    column->addWidget(hint_);
    column->addWidget(choose_, 0, Qt::AlignHCenter);
    column->addWidget(hidden_);
    column->addStretch();

    connect(choose_, &QPushButton::clicked, &model_, &ConvertModel::chooseFiles);
    connect(&model_, &ConvertModel::modeChanged, this, &Placeholder::refresh);
    connect(&model_, &ConvertModel::pdfActionChanged, this, &Placeholder::refresh);
    // The list is needed only for this signal, so no reference to it is kept.
    connect(&list, &FileListModel::refreshed, this, &Placeholder::refresh);
    connect(&Lang::shared(), &Lang::choiceChanged, this, &Placeholder::refresh);
    updateIcon();
    refresh();
}

QString Placeholder::dropHint(const ConvertModel& model) {
    switch (model.mode()) {
        case Mode::image:
            return L("Kéo thả ảnh vào đây\n(HEIC, JPG, PNG, WebP…)");
        case Mode::pdf:
            if (model.pdfAction() == PDFAction::merge)
                return L("Kéo thả PDF hoặc ảnh vào đây\nđể gộp thành 1 file");
            return L("Kéo thả file PDF vào đây");
        case Mode::video:
            return L("Kéo thả video vào đây\n(MOV, MP4…)");
    }
    return {};
}

void Placeholder::refresh() {
    hint_->setText(dropHint(model_));
    choose_->setText(L("Chọn file…"));
    const qsizetype hidden = model_.hiddenCount();
    hidden_->setVisible(hidden > 0);
    hidden_->setText(hidden > 0 ? LN("Có %d file thuộc chế độ khác.", hidden) : QString());
}

void Placeholder::updateIcon() {
    // Asked for at 44 by 44 logical pixels; with a device pixel ratio of 2 that is up to 88 by 88
    // real ones.
    const QIcon icon =
        Look::themedIcon(QStringLiteral("document-import"), QStyle::SP_ArrowDown, this);
    // The disabled rendering is the theme's secondary look of the icon.
    icon_->setPixmap(icon.pixmap(QSize(44, 44), devicePixelRatioF(), QIcon::Disabled));
}

void Placeholder::changeEvent(QEvent* event) {
    // The label holds a finished pixmap, which does not follow the theme, so it is rendered again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        updateIcon();
    QWidget::changeEvent(event);
}
