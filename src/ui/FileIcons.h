// The icon the file manager would show for a file, found by name only.
//
// Looking the type up by extension never opens the file, and the icons are
// cached per extension, so painting thousands of rows stays cheap.
#pragma once

#include <QHash>
#include <QIcon>
#include <QString>

class FileIcons {
public:
    QIcon forPath(const QString& path);

private:
    QHash<QString, QIcon> byExtension_;
};
