#include "QtFilePanels.h"

#include "Lang.h"
#include "Types.h"

#include <QApplication>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QSet>

namespace {

bool taken(const QMimeType& type) {
    return type.name().startsWith(QLatin1String("image/")) ||
           type.name().startsWith(QLatin1String("video/")) ||
           type.inherits(QStringLiteral("application/pdf"));
}

}  // namespace

QString QtFilePanels::supportedFilter() {
    QStringList patterns;
    QSet<QString> seen;
    const QList<QMimeType> types = QMimeDatabase().allMimeTypes();
    for (const QMimeType& type : types) {
        if (!taken(type))
            continue;
        for (const QString& pattern : type.globPatterns()) {
            // Plain extension patterns only; some dialogs match case-
            // sensitively, so upper case is listed too.
            if (!pattern.startsWith(QLatin1String("*.")) || pattern.mid(2).contains(u'*'))
                continue;
            for (const QString& variant : {pattern.toLower(), pattern.toUpper()}) {
                if (!seen.contains(variant)) {
                    seen.insert(variant);
                    patterns << variant;
                }
            }
        }
    }
    for (const QString& extension : imageExtensionsBeyondMimeDatabase())
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    patterns.sort();
    return L("Ảnh, PDF và video") + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

std::optional<QList<QUrl>> QtFilePanels::chooseFiles() {
    const QString filters =
        supportedFilter() + QStringLiteral(";;") + L("Tất cả file") + QStringLiteral(" (*)");
    const QList<QUrl> urls =
        QFileDialog::getOpenFileUrls(QApplication::activeWindow(), QString(), QUrl(), filters,
                                     nullptr, QFileDialog::Options(), {QStringLiteral("file")});
    if (urls.isEmpty())
        return std::nullopt;
    return urls;
}

std::optional<QUrl> QtFilePanels::chooseFolder(const QString& prompt) {
    // The static function cannot label the confirm button, so the dialog is
    // made here the way it makes it: on Linux both end in the same native
    // (portal) dialog, which takes the label as its accept label.
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setSupportedSchemes({QStringLiteral("file")});
    dialog.setLabelText(QFileDialog::Accept, prompt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return std::nullopt;
    return dialog.selectedUrls().first();
}
