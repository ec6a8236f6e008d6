// The values UpdateChecker derives from its information dictionary. Nothing
// is cached: each read looks at the dictionary again.
#include "UpdateChecker.h"

#include "UpdateInfo.h"

#include <QUrlQuery>

#include <charconv>

namespace {

std::optional<QString> textValue(const QVariantMap& info, const QString& key) {
    const QVariant value = info.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// The host exactly as the text writes it. QUrl reads "127.1", "0x7f.0.0.1"
// and "2130706433" as 127.0.0.1, but only the dotted form itself may pass
// the plain-http rule, so the host is taken from the text.
QString writtenHost(const QString& text) {
    const qsizetype start = text.indexOf(QLatin1String("://"));
    if (start < 0)
        return {};
    QString authority = text.mid(start + 3);
    for (qsizetype i = 0; i < authority.size(); ++i) {
        if (authority[i] == u'/' || authority[i] == u'?' || authority[i] == u'#') {
            authority.truncate(i);
            break;
        }
    }
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority.remove(0, at + 1);
    if (authority.startsWith(u'['))
        return authority;  // an IPv6 literal never passes
    const qsizetype colon = authority.lastIndexOf(u':');
    if (colon >= 0)
        authority.truncate(colon);
    return authority;
}

}  // namespace

QString UpdateChecker::appName() const {
    return textValue(info_, kInfoBundleName).value_or(QStringLiteral("Tov"));
}

QString UpdateChecker::appID() const {
    return appName().toLower();
}

QString UpdateChecker::currentVersion() const {
    return textValue(info_, kInfoShortVersion).value_or(QStringLiteral("0"));
}

qint64 UpdateChecker::currentBuild() const {
    const QString text = textValue(info_, kInfoBuild).value_or(QString());
    QString digits = text;
    bool negative = false;
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
        negative = digits.startsWith(u'-');
        digits.remove(0, 1);
    }
    if (digits.isEmpty())
        return 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return 0;
    }
    const QByteArray number = (negative ? QByteArray("-") : QByteArray()) + digits.toLatin1();
    qint64 value = 0;
    const auto [end, error] =
        std::from_chars(number.constData(), number.constData() + number.size(), value);
    if (error != std::errc() || end != number.constData() + number.size())
        return 0;
    return value;
}

std::optional<QUrl> UpdateChecker::feedURL() const {
    const QString text = textValue(info_, kInfoFeedURL).value_or(QString());
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return url;
    if (scheme == QLatin1String("http")) {
        const QString host = writtenHost(text).toLower();
        if (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1"))
            return url;
    }
    return std::nullopt;
}

std::optional<QUrl> UpdateChecker::downloadPageURL() const {
    const std::optional<QUrl> feed = feedURL();
    if (!feed)
        return std::nullopt;
    QUrl page = *feed;
    // Drop the last path component (the feed's file name, or a last folder
    // written with a trailing slash) and keep the folder it lies in.
    QString path = page.path(QUrl::FullyDecoded);
    if (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    path.truncate(path.lastIndexOf(u'/') + 1);
    if (path.isEmpty())
        path = QStringLiteral("/");
    const QString id = appID();
    page.setPath(path + QStringLiteral("apps/") + id + u'/', QUrl::DecodedMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("installed"), id + u':' + currentVersion());
    page.setQuery(query);
    if (!page.isValid())
        return std::nullopt;
    return page;
}
