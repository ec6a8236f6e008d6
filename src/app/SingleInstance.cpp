/*
 * Turns command-line arguments into local file URLs and passes them between processes over a local
 * socket. start() first tries forward(), the client side; only when that fails does it listen on
 * the same path as the server. From then on accept() collects each connection's bytes up to the
 * empty line, answers OK and emits filesReceived. Both sides build on the same greeting,
 * newline-separated encoded URLs and closing empty line, so change them together.
 */
#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <memory>

namespace {

const QByteArray kGreeting = QByteArrayLiteral("TOVIRA 1");
// A later launch sends a few file names; anything far larger is no launch.
constexpr qsizetype kMaxMessage = 16 * 1024 * 1024;

}  // namespace

QList<QUrl> urlsFromArguments(const QStringList& arguments, const QString& workingDirectory) {
    QList<QUrl> urls;
    const QDir base(workingDirectory);
    bool options = true;
    for (const QString& argument : arguments) {
        if (options && argument == QLatin1String("--")) {
            options = false;
            continue;
        }
        // An empty argument would otherwise resolve to the working directory itself and add that
        // whole folder.
        if (argument.isEmpty() || (options && argument.startsWith(u'-')))
            continue;
        if (argument.contains(QLatin1String("://")) ||
            argument.startsWith(QLatin1String("file:"))) {
            const QUrl url(argument, QUrl::StrictMode);
            if (url.isValid() && url.isLocalFile())
                urls << url;
            continue;
        }
        // With the working directory /home/u/pics, "../a.png" becomes /home/u/a.png. The file need
        // not exist.
        urls << QUrl::fromLocalFile(QDir::cleanPath(base.absoluteFilePath(argument)));
    }
    return urls;
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

QString SingleInstance::defaultSocketPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/tovira.socket");
}

SingleInstance::Role SingleInstance::start(const QList<QUrl>& urls) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (forward(socketPath_, urls))
            return Role::forwarded;
        if (server_.listen(socketPath_))
            return Role::primary;
        if (server_.serverError() != QAbstractSocket::AddressInUseError)
            break;
        // Something holds the name: an instance that is starting right now,
        // or the socket of one that died. Give the first a moment, then
        // take the name over.
        QThread::msleep(100);
        if (attempt >= 1)
            QLocalServer::removeServer(socketPath_);
    }
    // Without the socket the window still works, only not as the one
    // instance.
    return Role::primary;
}

bool SingleInstance::forward(const QString& socketPath, const QList<QUrl>& urls, int timeoutMs) {
    // One deadline covers connecting, writing and reading, so the steps share timeoutMs instead of
    // each getting it anew.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;

    QByteArray message = kGreeting + '\n';
    for (const QUrl& url : urls)
        message += url.toEncoded() + '\n';
    message += '\n';
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }

    QByteArray reply;
    while (!reply.contains('\n')) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
        reply += socket.readAll();
    }
    return reply.startsWith("OK\n");
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Shared by the copies of the handler, so each connection gathers its own partial message
        // across several readyRead signals.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            // Compares only what has arrived: "TOV" is still a valid start and waits for more,
            // while a wrong first byte ends the connection at once.
            if (buffer->size() > kMaxMessage ||
                !(kGreeting + '\n').startsWith(buffer->left(kGreeting.size() + 1))) {
                socket->abort();
                return;
            }
            // Without files the greeting's own newline and the closing one form this pair, so the
            // list comes out empty and is still emitted.
            const qsizetype end = buffer->indexOf("\n\n");
            if (end < 0)
                return;
            QList<QUrl> urls;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QUrl url = QUrl::fromEncoded(lines[i], QUrl::StrictMode);
                if (url.isValid() && url.isLocalFile())
                    urls << url;
            }
            buffer->clear();
            socket->write("OK\n");
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT filesReceived(urls);
        });
    }
}
