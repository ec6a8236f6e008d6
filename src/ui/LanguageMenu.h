// The two places where the user picks the interface language: the button at
// the right of the mode bar and the "Ngôn ngữ" submenu of the menu bar. Both
// edit Lang::shared().choice and show its check mark, so they always agree.
#pragma once

#include <QActionGroup>
#include <QMenu>
#include <QToolButton>

// The three checkable choices ("Theo hệ thống", "Tiếng Việt", "English").
class LanguageChoices : public QActionGroup {
    Q_OBJECT

public:
    explicit LanguageChoices(QObject* parent);

private:
    void sync();
};

// The "Ngôn ngữ" submenu of the menu bar.
class LanguageSubmenu : public QMenu {
    Q_OBJECT

public:
    explicit LanguageSubmenu(QWidget* parent = nullptr);
};

// The borderless button with the globe and the name of the language in
// effect; its menu holds the choices and a note on the system's dialogs.
class LanguageButton : public QToolButton {
    Q_OBJECT

public:
    explicit LanguageButton(QWidget* parent = nullptr);

private:
    void retranslate();

    QAction* note_;
};
