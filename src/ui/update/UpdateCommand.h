// The menu command "Kiểm tra cập nhật…", which starts a check that the user
// asked for. The result shows up as the banner (a newer build) or in the
// update alert (anything else); the command itself waits for nothing.
#pragma once

class QAction;
class QMenu;
class UpdateChecker;

// Adds the command to `menu`, right after the menu's "about" item (an action
// with QAction::AboutRole) when there is one, else at the end. No keyboard
// shortcut. Its title follows the interface language. The action belongs to
// the menu.
QAction* installUpdateCommand(QMenu* menu, UpdateChecker& checker);
