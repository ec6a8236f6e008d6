/*
 * Assembles the main window around one ConvertModel and handles the few things that span its
 * parts. The constructor stacks the banner slot, the mode bar and a row with file area and
 * options, then builds menus without texts and fills them through retranslate(), which runs again
 * when the language choice changes. Folders picked from the menu and URLs from outside take the
 * same path into the model, FileArea::addLocal. An event filter ties the Help menu's visibility to
 * its actions.
 */
#include "MainWindow.h"

#include "ConvertModel.h"
#include "FileArea.h"
#include "FilePanels.h"
#include "Lang.h"
#include "LanguageMenu.h"
#include "MessageAlert.h"
#include "ModeBar.h"
#include "OptionsPanel.h"

#include <QActionEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Menu titles get an access key on their first letter in either language.
QString menuTitle(const QString& text) {
    return QLatin1Char('&') + text;
}

}  // namespace

MainWindow::MainWindow(ConvertModel& model, FilePanels* panels, QWidget* parent)
    : QMainWindow(parent),
      model_(model),
      panels_(panels),
      bannerSlot_(new QVBoxLayout()),
      modeBar_(new ModeBar(model)),
      fileArea_(new FileArea(model)),
      options_(new OptionsPanel(model)),
      alert_(nullptr) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tovira"));
    setMinimumSize(720, 540);
    resize(900, 620);
    if (panels_)
        model_.setPanels(panels_);

    auto* divider = new QFrame();
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(fileArea_, 1);
    row->addWidget(divider);
    row->addWidget(options_);

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bannerSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bannerSlot_);
    column->addWidget(modeBar_);
    column->addLayout(row, 1);
    setCentralWidget(content);

    const auto running = [this] { options_->setEnabled(!model_.running()); };
    connect(&model_, &ConvertModel::runningChanged, this, running);
    // runningChanged reports changes only, so this call sets the right state for a window built
    // while a batch already runs.
    running();

    alert_ = new MessageAlert(model_, this);
    buildMenus();
    connect(&Lang::shared(), &Lang::choiceChanged, this, &MainWindow::retranslate);
    // Needs buildMenus() first: the menu and action pointers it uses are null until then.
    retranslate();
}

void MainWindow::buildMenus() {
    file_ = menuBar()->addMenu(QString());
    file_->setObjectName(QStringLiteral("fileMenu"));
    addFiles_ = file_->addAction(QString(), &model_, &ConvertModel::chooseFiles);
    addFiles_->setShortcut(QKeySequence::Open);
    addFolder_ = file_->addAction(QString(), this, &MainWindow::addFolder);
    addFolder_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    file_->addSeparator();
    quit_ = file_->addAction(QString(), this, &QWidget::close);
    quit_->setShortcut(QKeySequence::Quit);
    // With an explicit role macOS moves the item to the application menu whatever language its
    // text is in.
    quit_->setMenuRole(QAction::QuitRole);

    settings_ = menuBar()->addMenu(QString());
    settings_->setObjectName(QStringLiteral("settingsMenu"));
    settings_->addMenu(new LanguageSubmenu(settings_));

    help_ = menuBar()->addMenu(QString());
    help_->setObjectName(QStringLiteral("helpMenu"));
    help_->menuAction()->setVisible(false);
    help_->installEventFilter(this);
}

void MainWindow::retranslate() {
    file_->setTitle(menuTitle(L("Tệp")));
    addFiles_->setText(L("Thêm file…"));
    addFolder_->setText(L("Thêm thư mục…"));
    quit_->setText(L("Thoát"));
    settings_->setTitle(menuTitle(L("Cài đặt")));
    help_->setTitle(menuTitle(L("Trợ giúp")));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == help_ &&
        (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved)) {
        const auto* change = static_cast<QActionEvent*>(event);
        // An action being removed may still be in the list when the event arrives, so it is
        // subtracted. With one action left and still listed, 1 - 1 gives 0 and the menu hides; if
        // it is already gone, the size is used as is.
        qsizetype count = help_->actions().size();
        if (event->type() == QEvent::ActionRemoved && help_->actions().contains(change->action()))
            --count;
        help_->menuAction()->setVisible(count > 0);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::setBanner(QWidget* banner) {
    // Taking an item from the layout deletes neither the item nor its widget, so both are released
    // here. deleteLater() lets a banner be replaced from one of its own signal handlers. A null
    // banner just empties the slot.
    while (QLayoutItem* item = bannerSlot_->takeAt(0)) {
        if (QWidget* old = item->widget())
            old->deleteLater();
        delete item;
    }
    if (banner)
        bannerSlot_->addWidget(banner);
}

void MainWindow::addFromOutside(const QList<QUrl>& urls) {
    FileArea::addLocal(model_, urls);
}

void MainWindow::addFolder() {
    if (!panels_)
        return;
    // The answer can come after this function has returned, so the callback holds the model
    // through a QPointer and drops the folder if the model is gone.
    panels_->chooseFolder(L("Chọn"), [model = QPointer<ConvertModel>(&model_)](const QUrl& folder) {
        if (model)
            FileArea::addLocal(*model, {folder});
    });
}
