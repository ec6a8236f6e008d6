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

// A window-modal dialog that answers through its signals and deletes itself
// when closed: opening it returns at once, with no event loop of its own.
QFileDialog* openDialog() {
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setSupportedSchemes({QStringLiteral("file")});
    return dialog;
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
    for (const QString& extension :
         imageExtensionsBeyondMimeDatabase() + videoExtensionsBeyondMimeDatabase())
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    patterns.sort();
    return L("Ảnh, PDF và video") + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

void QtFilePanels::chooseFiles(std::function<void(const QList<QUrl>&)> chosen) {
    auto* dialog = openDialog();
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilters({supportedFilter(), L("Tất cả file") + QStringLiteral(" (*)")});
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, chosen = std::move(chosen)] {
        if (const QList<QUrl> urls = dialog->selectedUrls(); !urls.isEmpty())
            chosen(urls);
    });
    dialog->open();
}

void QtFilePanels::chooseFolder(const QString& prompt, std::function<void(const QUrl&)> chosen) {
    auto* dialog = openDialog();
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // On Linux this ends in the desktop's (portal) dialog, which takes the
    // label as its accept label.
    dialog->setLabelText(QFileDialog::Accept, prompt);
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, chosen = std::move(chosen)] {
        if (const QList<QUrl> urls = dialog->selectedUrls(); !urls.isEmpty())
            chosen(urls.first());
    });
    dialog->open();
}
