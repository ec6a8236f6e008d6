// One Tovira window per user. The first instance listens on a local socket
// in the user's runtime folder; a later launch hands its files to it and
// exits, and the running window adds them as a drop would.
//
// The exchange is one line of text per file URL after a greeting line, ended
// by an empty line; the running instance answers "OK" once it has taken the
// files, so a launch that gets no answer never loses them silently.
#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QUrl>

// The file locations among command-line arguments: paths (relative ones
// against `workingDirectory`) and file:// URLs, in order. Other URLs and
// options are left out.
QList<QUrl> urlsFromArguments(const QStringList& arguments, const QString& workingDirectory);

class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        primary,    // this process shows the window and listens
        forwarded,  // a running instance took the files; exit
    };

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);

    // $XDG_RUNTIME_DIR/tovira.socket, or the fallback runtime folder Qt
    // makes for the user.
    static QString defaultSocketPath();

    // Hands the files to a running instance, or becomes the running instance.
    // A socket left behind by an instance that died is taken over. Blocks for
    // at most a few seconds; call before the event loop runs.
    Role start(const QList<QUrl>& urls);

    // Sends the files to the instance listening at the path; true once it has
    // confirmed them. Blocking, with a timeout.
    static bool forward(const QString& socketPath, const QList<QUrl>& urls, int timeoutMs = 3000);

Q_SIGNALS:
    // Files from a later launch, in its order; empty when it had none (the
    // window should come to the front all the same).
    void filesReceived(const QList<QUrl>& urls);

private:
    void accept();

    QString socketPath_;
    QLocalServer server_;
};
