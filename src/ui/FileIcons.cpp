/*
 * Turns a path's lower-cased suffix into an icon: the cache first, then the theme's icons for the
 * MIME type, then the style's plain file icon.
 */
#include "FileIcons.h"

#include <QApplication>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStyle>

QIcon FileIcons::forPath(const QString& path) {
    // Only the last suffix counts, so photo.tar.GZ is cached under gz and shares its icon with
    // a.gz.
    const QString extension = QFileInfo(path).suffix().toLower();
    const auto cached = byExtension_.constFind(extension);
    if (cached != byExtension_.cend())
        return *cached;

    static const QMimeDatabase database;
    const QMimeType type =
        database.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    QIcon icon;
    for (const QString& name : {type.iconName(), type.genericIconName()}) {
        if (!name.isEmpty() && QIcon::hasThemeIcon(name)) {
            icon = QIcon::fromTheme(name);
            break;
        }
    }
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    byExtension_.insert(extension, icon);
    return icon;
}
