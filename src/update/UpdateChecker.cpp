// The check itself and the periodic loop. A check is a chain of callbacks:
// fetch the feed, fetch and verify its signature, decode, compare builds.
// Each step is bound to the checker, so a checker that goes away takes its
// pending steps with it.
#include "UpdateChecker.h"

#include "FeedFetch.h"
#include "FeedSignature.h"
#include "Lang.h"
#include "UpdateFeed.h"
#include "UpdateInfo.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QTimer>

using namespace std::chrono_literals;

UpdateChecker& UpdateChecker::shared() {
    // Kept until the process ends, like the other shared instances.
    static UpdateChecker* instance = new UpdateChecker(builtInInfo());
    return *instance;
}

UpdateChecker::UpdateChecker(QVariantMap info, QNetworkAccessManager* network, QObject* parent)
    : QObject(parent),
      info_(std::move(info)),
      network_(network),
      transferTimeout_(15s),
      checkInterval_(6h),
      urlOpener_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {}

UpdateChecker::~UpdateChecker() = default;

void UpdateChecker::clearMessage() {
    message_.reset();
    Q_EMIT messageChanged();
}

void UpdateChecker::setTransferTimeout(std::chrono::milliseconds timeout) {
    transferTimeout_ = timeout;
}

void UpdateChecker::setCheckInterval(std::chrono::milliseconds interval) {
    checkInterval_ = interval;
}

void UpdateChecker::setUrlOpener(UrlOpener opener) {
    urlOpener_ = std::move(opener);
}

void UpdateChecker::openDownloadPage() {
    if (const std::optional<QUrl> url = downloadPageURL(); url && urlOpener_)
        urlOpener_(*url);
}

QNetworkAccessManager& UpdateChecker::network() {
    if (!network_)
        network_ = new QNetworkAccessManager(this);
    return *network_;
}

void UpdateChecker::setAvailable(std::optional<Available> value) {
    available_ = std::move(value);
    Q_EMIT availableChanged();
}

void UpdateChecker::report(bool manual, const QString& text) {
    if (!manual)
        return;
    message_ = text;
    Q_EMIT messageChanged();
}

void UpdateChecker::start() {
    if (loop_ || !feedURL())
        return;
    // One single-shot timer serves as the loop: it fires at once, and each
    // automatic check re-arms it when it ends, so the interval runs from the
    // end of one check to the start of the next.
    loop_ = new QTimer(this);
    loop_->setSingleShot(true);
    connect(loop_, &QTimer::timeout, this,
            [this] { runCheck(false, [this] { loop_->start(checkInterval_); }); });
    loop_->start(0);
}

void UpdateChecker::check(bool manual) {
    runCheck(manual, {});
}

void UpdateChecker::runCheck(bool manual, std::function<void()> then) {
    auto finish = [this, manual, then] {
        Q_EMIT checkFinished(manual);
        if (then)
            then();
    };
    auto fail = [this, manual, finish](const QString& description) {
        report(manual, L("Không kiểm tra được cập nhật: %@", description));
        finish();
    };

    const std::optional<QUrl> url = feedURL();
    if (!url) {
        report(manual, L("Chưa cấu hình địa chỉ kiểm tra cập nhật."));
        finish();
        return;
    }

    fetchFeedResource(
        network(), *url, kMaxFeedBytes, transferTimeout_, this,
        [this, manual, url, finish, fail](const FetchResult& feed) {
            if (!feed.answered)
                return fail(feed.error);
            if (feed.status != 200)
                return fail(L("Máy chủ trả lời không hợp lệ (mã HTTP %d).", feed.status));
            isTrusted(feed.body, *url, [=, this](Trust trust, const QString& error) {
                if (trust == Trust::failed)
                    return fail(error);
                if (trust == Trust::untrusted) {
                    setAvailable(std::nullopt);
                    report(manual, L("Thông tin cập nhật không có chữ ký hợp lệ nên bị bỏ qua."));
                    return finish();
                }
                const std::optional<UpdateFeed> decoded = decodeUpdateFeed(feed.body);
                if (!decoded)
                    return fail(L("Thông tin cập nhật không đúng định dạng."));
                const std::optional<UpdateFeed::Version> newest = newestVersion(*decoded, appID());
                if (!newest) {
                    report(manual, L("Không tìm thấy thông tin phiên bản."));
                    return finish();
                }
                if (currentBuild() < newest->build) {
                    setAvailable(Available{newest->version, newest->build,
                                           notesFor(*newest, Lang::shared().code())});
                } else {
                    setAvailable(std::nullopt);
                    report(manual, L("Bạn đang dùng bản mới nhất (%@).", currentVersion()));
                }
                finish();
            });
        });
}

void UpdateChecker::isTrusted(const QByteArray& feed, const QUrl& feedURL,
                              std::function<void(Trust, const QString&)> done) {
    // The key is read anew at every check. Without a usable key the
    // signature is not even requested.
    const QVariant keyValue = info_.value(kInfoPublicKey);
    if (keyValue.typeId() != QMetaType::QString)
        return done(Trust::untrusted, {});
    const std::optional<QByteArray> key = decodeBase64Text(keyValue.toString());
    if (!key || key->size() != kFeedPublicKeySize)
        return done(Trust::untrusted, {});

    // The signature lies beside the feed: same scheme, host and query, with
    // ".sig" added to the last path component.
    QUrl signatureURL = feedURL;
    QString path = feedURL.path(QUrl::FullyEncoded);
    const bool folder = path.size() > 1 && path.endsWith(u'/');
    if (folder)
        path.chop(1);
    path += QStringLiteral(".sig");
    if (folder)
        path += u'/';
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    signatureURL.setPath(path, QUrl::TolerantMode);

    fetchFeedResource(network(), signatureURL, kMaxSignatureBytes, transferTimeout_, this,
                      [feed, key = *key, done = std::move(done)](const FetchResult& result) {
                          if (!result.answered)
                              return done(Trust::failed, result.error);
                          if (result.status != 200)
                              return done(Trust::untrusted, {});
                          const std::optional<QByteArray> signature = decodeBase64Body(result.body);
                          const bool valid =
                              signature && verifyFeedSignature(key, feed, *signature);
                          done(valid ? Trust::trusted : Trust::untrusted, {});
                      });
}
