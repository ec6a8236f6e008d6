// One GET of the update checker: no local cache, an idle time-out, redirects
// only to equally safe schemes, and a cap on the body size.
//
// The outcome keeps apart what the caller must treat differently: the
// server answered (with any HTTP status) or the transfer failed (no
// connection, time-out, a refused redirect, a body over the cap).
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QObject;

struct FetchResult {
    bool answered = false;  // false: the transfer failed, see `error`
    int status = 0;         // the HTTP status, when answered
    QByteArray body;        // the complete body, when answered
    QString error;          // a short description for the user, when not answered
};

// Starts the request and returns at once; `done` runs later on the calling
// thread, unless `context` is destroyed first (the request is then dropped).
void fetchFeedResource(QNetworkAccessManager& network, const QUrl& url, qint64 maxBytes,
                       std::chrono::milliseconds timeout, QObject* context,
                       std::function<void(const FetchResult&)> done);
