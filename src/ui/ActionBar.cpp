/*
 * Builds the row of buttons and labels and keeps it in step with the application's state. Signals
 * from the model, the list and the language choice all lead to refresh(), which works out the
 * texts, visibility and enabled states anew instead of patching what changed. Clicks go the other
 * way, straight to the model, and the bar shows their effect only when a signal comes back.
 * Colours are handled apart from this, by paintMainButton() at construction and on a palette
 * change.
 */
#include "ActionBar.h"

#include "BusySpinner.h"
#include "ConvertModel.h"
#include "FileListModel.h"
#include "Lang.h"
#include "Look.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

// loadingText_ and mainSpinner_ are created inside loading_ and main_. Members are initialized in
// the order the header declares them, so the two parents must stay declared before their children.
ActionBar::ActionBar(ConvertModel& model, FileListModel& list, QWidget* parent)
    : QWidget(parent),
      model_(model),
      list_(list),
      add_(new QPushButton(this)),
      clear_(new QPushButton(this)),
      loading_(new QWidget(this)),
      loadingText_(new QLabel(loading_)),
      counter_(new QLabel(this)),
      main_(new QPushButton(this)),
      mainSpinner_(new BusySpinner(14, main_)) {
    add_->setObjectName(QStringLiteral("addFilesButton"));
    clear_->setObjectName(QStringLiteral("clearButton"));
    loading_->setObjectName(QStringLiteral("loadingIndicator"));
    counter_->setObjectName(QStringLiteral("counter"));
    main_->setObjectName(QStringLiteral("mainButton"));
    mainSpinner_->setObjectName(QStringLiteral("mainSpinner"));

    add_->setIcon(
        Look::themedIcon(QStringLiteral("list-add"), QStyle::SP_FileDialogNewFolder, this));
    counter_->setForegroundRole(QPalette::PlaceholderText);

    auto* loadingRow = new QHBoxLayout(loading_);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    loadingRow->addWidget(new BusySpinner(14, loading_));
    loadingRow->addWidget(loadingText_);
    loadingText_->setForegroundRole(QPalette::PlaceholderText);
    loading_->hide();

    // The spinner stands in for the title while a batch runs.
    auto* inside = new QHBoxLayout(main_);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->addWidget(mainSpinner_, 0, Qt::AlignCenter);
    mainSpinner_->hide();
    main_->setDefault(true);
    // Shortcut objects rather than the button's own shortcut, which every
    // new title resets. Parented to the button, they fire only while it is
    // enabled and shown.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        // Qt tells the Return key from the Enter key of the number pad, so each needs a shortcut
        // of its own.
        auto* shortcut = new QShortcut(keys, main_);
        // animateClick() ends in the button's clicked signal, so the keyboard starts a batch by
        // the same connection as the mouse.
        connect(shortcut, &QShortcut::activated, main_, &QPushButton::animateClick);
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->addWidget(add_);
    row->addWidget(clear_);
    // The stretch takes the spare width, keeping the two list buttons at one end and the busy
    // sign, counter and main button at the other.
    row->addStretch();
    row->addWidget(loading_);
    row->addWidget(counter_);
    row->addWidget(main_);

    connect(add_, &QPushButton::clicked, &model_, &ConvertModel::chooseFiles);
    connect(clear_, &QPushButton::clicked, &model_, &ConvertModel::clear);
    connect(main_, &QPushButton::clicked, &model_, &ConvertModel::start);

    // The loop variable has a single type, so a signal added to this list must be a ConvertModel
    // member with the same parameters as the others.
    for (auto signal : {&ConvertModel::modeChanged, &ConvertModel::pdfActionChanged,
                        &ConvertModel::imageFormatChanged, &ConvertModel::runningChanged,
                        &ConvertModel::loadingChanged, &ConvertModel::itemsChanged}) {
        connect(&model_, signal, this, &ActionBar::refresh);
    }
    connect(&list_, &FileListModel::refreshed, this, &ActionBar::refresh);
    connect(&Lang::shared(), &Lang::choiceChanged, this, &ActionBar::refresh);
    // The connections above report later changes only, so the first colours and texts are set by
    // hand.
    paintMainButton();
    refresh();
}

QString ActionBar::actionTitle(const ConvertModel& model) {
    switch (model.mode()) {
        case Mode::image:
            return L("Chuyển sang %@", rawValue(model.imageFormat()));
        case Mode::pdf:
            switch (model.pdfAction()) {
                case PDFAction::merge:
                    return L("Gộp PDF");
                case PDFAction::split:
                    return L("Tách trang");
                case PDFAction::compress:
                    return L("Nén PDF");
            }
            // Reached only when pdfAction() matches none of the cases above; the title is then
            // empty.
            break;
        case Mode::video:
            return L("Nén video");
    }
    return {};
}

void ActionBar::refresh() {
    const bool running = model_.running();
    // The counter and the main button go by the rows of the list, while the clear button goes by
    // the model's items. With 3 items and 0 rows, the list can still be cleared but no batch can
    // be started.
    const int visible = list_.rowCount();
    add_->setText(L("Thêm file"));
    clear_->setText(L("Xoá danh sách"));
    clear_->setEnabled(!model_.items().isEmpty() && !running);
    loadingText_->setText(L("Đang thêm file…"));
    loading_->setVisible(model_.loading());
    counter_->setText(LN("%d file", visible));

    const QString title = actionTitle(model_);
    // The visible text is emptied during a batch, so the accessible name is what still tells a
    // screen reader the button's purpose.
    main_->setAccessibleName(title);
    if (running) {
        // Keep the width the title gave, so the bar does not jump.
        main_->setMinimumWidth(main_->width());
        // The text goes only after the width is pinned. A further refresh during the batch does no
        // harm: a button pinned at 140 pixels is at least 140 wide, so the minimum never drops.
        main_->setText(QString());
        mainSpinner_->show();
    } else {
        mainSpinner_->hide();
        // Lifts the pinned width, so that a shorter title, for example after a change of language,
        // can make the button narrower again.
        main_->setMinimumWidth(0);
        main_->setText(title);
    }
    main_->setEnabled(visible > 0 && !running);
}

// The main button is drawn in the accent colour of the theme, like a
// prominent button; disabled, it looks like any disabled button.
void ActionBar::paintMainButton() {
    // Starts from the bar's palette, not the button's, so each repaint builds on the current theme
    // and not on colours set here earlier.
    QPalette pal = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::Button, Look::accent(palette()));
        pal.setColor(group, QPalette::ButtonText,
                     palette().color(group, QPalette::HighlightedText));
        pal.setColor(group, QPalette::WindowText,
                     palette().color(group, QPalette::HighlightedText));
    }
    main_->setPalette(pal);
    // BusySpinner paints with its foreground role, so this ties it to the button's text colour.
    // The button is disabled while a batch runs, and the spinner then takes the disabled shade of
    // that role.
    mainSpinner_->setForegroundRole(QPalette::ButtonText);
}

void ActionBar::changeEvent(QEvent* event) {
    // Setting the palette of main_ notifies that button and its children, not this bar, so
    // repainting from here does not loop.
    if (event->type() == QEvent::PaletteChange)
        paintMainButton();
    QWidget::changeEvent(event);
}
