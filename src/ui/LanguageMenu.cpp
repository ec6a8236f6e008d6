/*
 * Offers the app's languages as checkable menu entries, in a submenu and behind a tool button.
 * Each menu has its own LanguageChoices and none talks to another: a pick goes to Lang::shared(),
 * whose choiceChanged makes every group and label refresh itself.
 */
#include "LanguageMenu.h"

#include "Lang.h"
#include "Look.h"

LanguageChoices::LanguageChoices(QObject* parent) : QActionGroup(parent) {
    setExclusive(true);
    for (AppLanguage language : allAppLanguages()) {
        QAction* action = addAction(title(language));
        action->setCheckable(true);
        action->setData(rawValue(language));
        // triggered comes from the user's pick, not from setChecked(), so sync() can set the
        // checks without writing the choice back.
        connect(action, &QAction::triggered, this,
                [language] { Lang::shared().setChoice(language); });
    }
    connect(&Lang::shared(), &Lang::choiceChanged, this, &LanguageChoices::sync);
    sync();
}

// Pairs actions with languages by position, so both must keep the order in which the constructor
// added them.
void LanguageChoices::sync() {
    const QList<QAction*> list = actions();
    const QList<AppLanguage> languages = allAppLanguages();
    for (qsizetype i = 0; i < list.size(); ++i) {
        list[i]->setText(title(languages[i]));
        list[i]->setChecked(languages[i] == Lang::shared().choice());
    }
}

LanguageSubmenu::LanguageSubmenu(QWidget* parent) : QMenu(parent) {
    setObjectName(QStringLiteral("languageSubmenu"));
    // addActions() takes no ownership; the group owns the actions and, as a child of the menu,
    // lives as long as it does.
    addActions((new LanguageChoices(this))->actions());
    const auto retranslate = [this] { setTitle(L("Ngôn ngữ")); };
    connect(&Lang::shared(), &Lang::choiceChanged, this, retranslate);
    retranslate();
}

LanguageButton::LanguageButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("languageButton"));
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setIcon(Look::themedIcon(QStringLiteral("preferences-desktop-locale"), QStyle::SP_DesktopIcon,
                             this));

    auto* menu = new QMenu(this);
    menu->addActions((new LanguageChoices(menu))->actions());
    menu->addSeparator();
    // An inert line of text: a disabled item reads as a note.
    note_ = menu->addAction(QString());
    note_->setEnabled(false);
    setMenu(menu);

    connect(&Lang::shared(), &Lang::choiceChanged, this, &LanguageButton::retranslate);
    // Must come last, as it writes to note_.
    retranslate();
}

void LanguageButton::retranslate() {
    // The language in effect, not the choice: following a Vietnamese system
    // reads "Tiếng Việt".
    setText(Lang::shared().code() == QLatin1String("vi") ? QStringLiteral("Tiếng Việt")
                                                         : QStringLiteral("English"));
    setToolTip(L("Ngôn ngữ"));
    setAccessibleName(L("Ngôn ngữ"));
    setAccessibleDescription(text());
    note_->setText(L("Hộp thoại chọn file của hệ thống dùng ngôn ngữ của hệ thống."));
}
