// QNetworkReply reports HTTP error statuses (404, 500) as errors too; those
// are answers of the server, so they come back as `answered` with their
// status. Only errors of the transfer itself, and our own aborts, are
// failures.
#include "FeedFetch.h"

#include "Lang.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace {

// Errors that say nothing about the server's answer: the connection, TLS,
// proxies, time-outs and redirects all fail the transfer as a whole.
bool isTransferError(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::NoError:
            return false;
        case QNetworkReply::ContentAccessDenied:
        case QNetworkReply::ContentOperationNotPermittedError:
        case QNetworkReply::ContentNotFoundError:
        case QNetworkReply::AuthenticationRequiredError:
        case QNetworkReply::ContentReSendError:
        case QNetworkReply::ContentConflictError:
        case QNetworkReply::ContentGoneError:
        case QNetworkReply::UnknownContentError:
        case QNetworkReply::InternalServerError:
        case QNetworkReply::OperationNotImplementedError:
        case QNetworkReply::ServiceUnavailableError:
        case QNetworkReply::UnknownServerError:
        case QNetworkReply::ProtocolInvalidOperationError:
            return false;
        default:
            return true;
    }
}

}  // namespace

void fetchFeedResource(QNetworkAccessManager& network, const QUrl& url, qint64 maxBytes,
                       std::chrono::milliseconds timeout, QObject* context,
                       std::function<void(const FetchResult&)> done) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(timeout.count()));

    QNetworkReply* reply = network.get(request);
    // Set when the body outgrew the cap and the reply was aborted for it.
    auto tooLarge = std::make_shared<bool>(false);

    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, maxBytes, tooLarge](qint64 received, qint64 total) {
                         if (received > maxBytes || total > maxBytes) {
                             *tooLarge = true;
                             reply->abort();
                         }
                     });
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    const QMetaObject::Connection delivery = QObject::connect(
        reply, &QNetworkReply::finished, context,
        [reply, maxBytes, tooLarge, done = std::move(done)] {
            FetchResult result;
            const QNetworkReply::NetworkError error = reply->error();
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (*tooLarge || reply->bytesAvailable() > maxBytes) {
                result.error = L("Máy chủ gửi nhiều dữ liệu hơn mức cho phép.");
            } else if (error == QNetworkReply::InsecureRedirectError) {
                result.error = L("Máy chủ chuyển sang một địa chỉ kém an toàn hơn.");
            } else if (error == QNetworkReply::TimeoutError ||
                       error == QNetworkReply::OperationCanceledError) {
                // Nothing but the transfer time-out cancels a reply that we
                // did not abort for its size.
                result.error = L("Máy chủ không trả lời kịp.");
            } else if (isTransferError(error) || !status.isValid()) {
                result.error = reply->errorString();
            } else {
                result.answered = true;
                result.status = status.toInt();
                if (result.status == 200)
                    result.body = reply->readAll();
            }
            done(result);
        });
    // A context that goes away drops its request. The delivery is cut first:
    // abort() finishes the reply at once, while the context is half destroyed.
    QObject::connect(context, &QObject::destroyed, reply, [reply, delivery] {
        QObject::disconnect(delivery);
        reply->abort();
    });
}
