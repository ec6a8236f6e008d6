// A small HTTP server on 127.0.0.1 for the update tests: canned answers by
// path, optionally over TLS with a self-signed certificate for 127.0.0.1
// that the tests trust for the run. It records every request path, so tests
// can tell which addresses the checker asked for.
#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

class LocalHttpServer {
public:
    struct Route {
        enum class Behaviour {
            answer,  // status, headers and body, then close
            drop,    // close the connection without a word
            hang,    // keep the connection open and never answer
        };
        Behaviour behaviour = Behaviour::answer;
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    // A self-signed certificate for 127.0.0.1 and localhost, valid from 2000
    // to 2100, with its key; for tests only.
    static QSslCertificate certificate() {
        return QSslCertificate(QByteArrayLiteral(R"(-----BEGIN CERTIFICATE-----
MIIBaDCCAQ2gAwIBAgIBATAKBggqhkjOPQQDAjAUMRIwEAYDVQQDDAkxMjcuMC4w
LjEwIBcNMDAwMTAxMDAwMDAwWhgPMjEwMDAxMDEwMDAwMDBaMBQxEjAQBgNVBAMM
CTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABN/V4e9Am0Ti59Lz
3Q2yalwJP3SY1nyXvy8RIFmbFJt85fxMkjmM90T6UVttLRhKLNBYNqy7WO+YVUUd
1RqM3VujTjBMMA8GA1UdEwEB/wQFMAMBAf8wGgYDVR0RBBMwEYcEfwAAAYIJbG9j
YWxob3N0MB0GA1UdDgQWBBR5sTArkOYpWjK/WnkisG2HiBsTqTAKBggqhkjOPQQD
AgNJADBGAiEA8ayKBNJcFoLtihX9RGbU7PO0OeAipVI/23XINpU26ocCIQDp3y3t
F5izptWVpS7KJ4+GcUkmgqjbWBkLgaMldS4Zow==
-----END CERTIFICATE-----)"));
    }
    static QSslKey privateKey() {
        return QSslKey(QByteArrayLiteral(R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgZQSz6lhamaLteo7E
Z1zwTtPwJzdMf9LEJt/EoZaZVmihRANCAATf1eHvQJtE4ufS890NsmpcCT90mNZ8
l78vESBZmxSbfOX8TJI5jPdE+lFbbS0YSizQWDasu1jvmFVFHdUajN1b
-----END PRIVATE KEY-----)"),
                       QSsl::Ec);
    }
    // Makes the certificate trusted by every TLS connection made afterwards
    // in this process.
    static void trustCertificate() {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(certificate());
        QSslConfiguration::setDefaultConfiguration(config);
    }

    explicit LocalHttpServer(bool tls = false) {
        if (tls) {
            auto server = std::make_unique<QSslServer>();
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(certificate());
            config.setPrivateKey(privateKey());
            server->setSslConfiguration(config);
            server_ = std::move(server);
        } else {
            server_ = std::make_unique<QTcpServer>();
        }
        QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(),
                         [this] { acceptAll(); });
    }

    [[nodiscard]] bool listen() { return server_->listen(QHostAddress::LocalHost); }
    quint16 port() const { return server_->serverPort(); }
    // "http://127.0.0.1:<port><path>", or https for a TLS server.
    QString url(const QString& path) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(tls() ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(port())
            .arg(path);
    }
    // Stops accepting; later connections are refused.
    void close() { server_->close(); }

    void route(const QString& path, Route route) { routes_.insert(path, std::move(route)); }
    void serve(const QString& path, const QByteArray& body, int status = 200) {
        route(path, Route{Route::Behaviour::answer, status, body, {}});
    }
    void drop(const QString& path) { route(path, Route{Route::Behaviour::drop, 0, {}, {}}); }
    void hang(const QString& path) { route(path, Route{Route::Behaviour::hang, 0, {}, {}}); }
    void redirect(const QString& path, const QString& location) {
        route(path, Route{Route::Behaviour::answer, 302, {}, {{"Location", location.toUtf8()}}});
    }

    // Request targets (path and query) in the order they arrived.
    const QStringList& requests() const { return requests_; }
    qsizetype count(const QString& path) const {
        qsizetype n = 0;
        for (const QString& target : requests_) {
            if (QUrl(target).path() == path)
                ++n;
        }
        return n;
    }

private:
    bool tls() const { return dynamic_cast<QSslServer*>(server_.get()) != nullptr; }

    void acceptAll() {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                if (buffer->contains("\r\n\r\n"))
                    respond(socket, *buffer);
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void respond(QTcpSocket* socket, const QByteArray& request) {
        const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        const QString target = words.size() > 1 ? QString::fromUtf8(words[1]) : QString();
        requests_.append(target);
        const Route route =
            routes_.value(QUrl(target).path(), Route{Route::Behaviour::answer, 404, {}, {}});
        switch (route.behaviour) {
            case Route::Behaviour::drop:
                socket->abort();
                socket->deleteLater();
                return;
            case Route::Behaviour::hang:
                return;
            case Route::Behaviour::answer:
                break;
        }
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(route.status) + " Canned\r\n";
        answer += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
        answer += "Connection: close\r\n";
        for (const auto& [name, value] : route.headers)
            answer += name + ": " + value + "\r\n";
        answer += "\r\n" + route.body;
        socket->write(answer);
        socket->disconnectFromHost();
    }

    std::unique_ptr<QTcpServer> server_;
    QHash<QString, Route> routes_;
    QStringList requests_;
};
