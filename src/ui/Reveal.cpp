/*
 * Sends one ShowItems call over the session bus and falls back to opening the parent folder, both
 * when there is no bus and when the call ends in an error. The caller gets control back before the
 * reply, so a watcher carries the URL until then.
 */
#include "Reveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace {

void openContainingFolder(const QUrl& url) {
    const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace

void revealInFileManager(const QUrl& url) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openContainingFolder(url);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The argument types make up the D-Bus signature, a string array and then a string. Full
    // encoding turns a space into %20, as a URI requires.
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    // No file manager on the bus gives an error reply at once; a hung one
    // times out, and the folder is opened then.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // The watcher has no parent and must delete itself. The URL is captured by copy because the
    // caller's reference may be gone by then.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [url](QDBusPendingCallWatcher* self) {
                         if (self->isError())
                             openContainingFolder(url);
                         self->deleteLater();
                     });
}
