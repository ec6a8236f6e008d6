// UpdateChecker: the one object that knows whether a newer build exists.
//
// It reads its configuration from an information dictionary (UpdateInfo.h),
// fetches the signed feed (UpdateFeed.h, FeedSignature.h) and publishes two
// observable values: `available`, the newer build found by the last check
// that found one, and `message`, the translated result of a check that the
// user asked for, which the update alert shows and then clears. Automatic
// checks never set `message`.
//
// Everything here runs on the interface thread; network waits do not block
// it. Two checks may overlap (a manual one during the periodic one); the one
// that finishes last writes last.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QTimer;

class UpdateChecker : public QObject {
    Q_OBJECT

public:
    struct Available {
        QString version;
        qint64 build = 0;
        QStringList notes;  // chosen by the interface language of the check
        bool operator==(const Available&) const = default;
    };

    // Bodies larger than these fail the check.
    static constexpr qint64 kMaxFeedBytes = 1024 * 1024;
    static constexpr qint64 kMaxSignatureBytes = 4 * 1024;

    // The process-wide checker on builtInInfo(), made on first use on the
    // interface thread. With no feed URL configured it never opens a
    // network connection.
    static UpdateChecker& shared();

    // A checker on its own dictionary. `network` is used for every request
    // when given (not owned; it must outlive the checker); otherwise the
    // checker makes its own when it first needs one.
    explicit UpdateChecker(QVariantMap info, QNetworkAccessManager* network = nullptr,
                           QObject* parent = nullptr);
    ~UpdateChecker() override;

    const std::optional<Available>& available() const { return available_; }
    const std::optional<QString>& message() const { return message_; }
    // Sets `message` to none; the alert does this when it is dismissed.
    void clearMessage();

    // Values derived from the dictionary each time they are read.
    // CFBundleName when it is text, else "Tov".
    QString appName() const;
    // appName in lower case, independent of the locale; accents stay.
    QString appID() const;
    // CFBundleShortVersionString when it is text, else "0".
    QString currentVersion() const;
    // CFBundleVersion when it is text that is wholly a base-10 integer with
    // an optional sign and fits 64 bits; else 0.
    qint64 currentBuild() const;
    // TovUpdateFeedURL when it parses with a scheme and a host, and the
    // scheme is https, or http to exactly "localhost" (any case) or
    // "127.0.0.1".
    std::optional<QUrl> feedURL() const;
    // The feed's folder + "apps/<appID>/", with the query replaced by
    // installed=<appID>:<currentVersion>.
    std::optional<QUrl> downloadPageURL() const;

    // Starts the periodic check: one at once, then six hours after each one
    // ends. Later calls, and calls without a feed URL, do nothing.
    void start();
    // One check; it reports only through `available` and `message` (the
    // latter only when `manual`) and then emits checkFinished().
    void check(bool manual);
    // Opens downloadPageURL() in the default browser; nothing without one.
    void openDownloadPage();

    // Seams for tests; the defaults are those of the program.
    void setTransferTimeout(std::chrono::milliseconds timeout);  // 15 s
    void setCheckInterval(std::chrono::milliseconds interval);   // 6 h
    using UrlOpener = std::function<void(const QUrl&)>;
    void setUrlOpener(UrlOpener opener);  // QDesktopServices::openUrl

Q_SIGNALS:
    // Emitted at every assignment, even of an equal value.
    void availableChanged();
    void messageChanged();
    // A check has ended and written what it had to write.
    void checkFinished(bool manual);

private:
    enum class Trust { trusted, untrusted, failed };

    void runCheck(bool manual, std::function<void()> then);
    void isTrusted(const QByteArray& feed, const QUrl& feedURL,
                   std::function<void(Trust, const QString& error)> done);
    QNetworkAccessManager& network();
    void setAvailable(std::optional<Available> value);
    void report(bool manual, const QString& text);

    std::optional<Available> available_;
    std::optional<QString> message_;
    const QVariantMap info_;
    QTimer* loop_ = nullptr;

    QNetworkAccessManager* network_ = nullptr;
    std::chrono::milliseconds transferTimeout_;
    std::chrono::milliseconds checkInterval_;
    UrlOpener urlOpener_;
};
