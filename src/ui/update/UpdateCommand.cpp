/*
 * Builds the menu action that starts a user's update check and places it in the menu.
 */
#include "UpdateCommand.h"

#include "Lang.h"
#include "UpdateChecker.h"

#include <QAction>
#include <QMenu>

QAction* installUpdateCommand(QMenu* menu, UpdateChecker& checker) {
    auto* action = new QAction(L("Kiểm tra cập nhật…"), menu);
    action->setObjectName(QStringLiteral("checkForUpdates"));
    // NoRole stops Qt on macOS from moving the item by guessing from its text.
    action->setMenuRole(QAction::NoRole);

    QAction* before = nullptr;
    const QList<QAction*> actions = menu->actions();
    for (qsizetype i = 0; i < actions.size(); ++i) {
        if (actions[i]->menuRole() == QAction::AboutRole) {
            // With "about" at index 2 of 5, the action goes before index 3. A null position makes
            // insertAction() append.
            before = i + 1 < actions.size() ? actions[i + 1] : nullptr;
            break;
        }
    }
    menu->insertAction(before, action);

    QObject::connect(action, &QAction::triggered, &checker, [&checker] { checker.check(true); });
    QObject::connect(&Lang::shared(), &Lang::choiceChanged, action,
                     [action] { action->setText(L("Kiểm tra cập nhật…")); });
    return action;
}
