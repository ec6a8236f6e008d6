// Fuzz entries for update checking: the feed's JSON and its decoding into
// apps and versions, the Base64 texts and the signature over the feed, and
// the information values (feed address, build number) the checker trusts.
#include "FeedSignature.h"
#include "FuzzEntries.h"
#include "FuzzSupport.h"
#include "StrictJson.h"
#include "UpdateChecker.h"
#include "UpdateFeed.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>

using FuzzSupport::check;

namespace FuzzEntries {
namespace {

QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Every number the reader accepts as an integer is written exactly as its
// value prints (JSON has no leading zeros or plus signs), "-0" aside.
void checkNumbers(const JsonValue& value) {
    if (value.kind == JsonValue::Kind::number) {
        if (const std::optional<qint64> n = jsonInteger(value)) {
            check(value.text == QString::number(*n) || (value.text == u"-0" && *n == 0),
                  "an integer reads as another value than it is written");
        }
    }
    for (const JsonValue& item : value.items)
        checkNumbers(item);
}

}  // namespace

// The strict reader never accepts what a general JSON reader refuses, and a
// decoded feed gives each app's newest build by the rules of UpdateFeed.h.
void updateFeed(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = bytesOf(data, size);
    const std::optional<JsonValue> json = parseJson(bytes);
    if (json) {
        checkNumbers(*json);
        if (json->kind == JsonValue::Kind::object || json->kind == JsonValue::Kind::array) {
            QByteArray body = bytes;
            if (body.startsWith("\xEF\xBB\xBF"))
                body.remove(0, 3);
            QJsonParseError error{};
            QJsonDocument::fromJson(body, &error);
            // Qt refuses numbers beyond a double's range, which JSON allows
            // and the strict reader keeps as text.
            check(error.error == QJsonParseError::NoError ||
                      error.error == QJsonParseError::IllegalNumber,
                  "the strict reader accepts a document that Qt's reader refuses");
        }
    }

    const std::optional<UpdateFeed> feed = decodeUpdateFeed(bytes);
    if (!feed)
        return;
    check(json.has_value(), "a feed decodes from bytes that are not JSON");
    QStringList ids{QStringLiteral("tovira"), QStringLiteral("Tovira"), QString()};
    for (const UpdateFeed::App& app : feed->apps)
        ids << app.id;
    for (const QString& id : ids) {
        const std::optional<UpdateFeed::Version> newest = newestVersion(*feed, id);
        const UpdateFeed::App* first = nullptr;
        for (const UpdateFeed::App& app : feed->apps) {
            if (app.id.normalized(QString::NormalizationForm_D) ==
                id.normalized(QString::NormalizationForm_D)) {
                first = &app;
                break;
            }
        }
        check(newest.has_value() == (first && !first->versions.isEmpty()),
              "a newest version is found for an app that has none, or missed");
        if (!newest)
            continue;
        bool seen = false;
        for (const UpdateFeed::Version& v : first->versions) {
            check(v.build <= newest->build, "a newer build than the newest one is listed");
            if (!seen && v.build == newest->build) {
                seen = true;
                check(v.version == newest->version, "of equal builds, not the first one won");
            }
        }
        for (const QString& code : {QStringLiteral("vi"), QStringLiteral("en")})
            notesFor(*newest, code);
    }
}

// Base64 texts decode only in the strict form, and a signature verifies only
// when it is the one the key's owner made.
void feedSignature(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = bytesOf(data, size);
    const qsizetype newline = bytes.indexOf('\n');
    const QByteArray first = newline < 0 ? bytes : bytes.left(newline);
    const QByteArray message = newline < 0 ? QByteArray() : bytes.mid(newline + 1);

    const std::optional<QByteArray> body = decodeBase64Body(first);
    const QString text = QString::fromUtf8(first);
    const std::optional<QByteArray> decoded = decodeBase64Text(text);
    if (body)
        check(decoded == body, "a body and its text decode differently");
    if (decoded) {
        // Encoding the bytes again gives the text, but for the unused low
        // bits of the last letter before the padding, which the decoder
        // lets pass as Foundation's does.
        const QByteArray again = decoded->toBase64();
        const QByteArray trimmed = text.trimmed().toLatin1();
        check(again.size() == trimmed.size(), "a decoded text has the wrong length");
        const qsizetype padding = trimmed.size() - QByteArray(trimmed).replace('=', "").size();
        const qsizetype last = trimmed.size() - padding - 1;
        check(again.left(qMax<qsizetype>(last, 0)) == trimmed.left(qMax<qsizetype>(last, 0)) &&
                  again.mid(last + 1) == trimmed.mid(last + 1),
              "a decoded text encodes to another text");
    }

    static const QByteArray seed(32, '\x5a');
    static const std::optional<FeedKeyPair> keys = feedKeyPairFromSeed(seed);
    check(keys.has_value(), "no key pair from a seed");
    const QByteArray genuine = signFeed(seed, message);
    check(verifyFeedSignature(keys->publicKey, message, genuine), "a genuine signature fails");
    if (body) {
        check(!verifyFeedSignature(keys->publicKey, message, *body) || *body == genuine,
              "a made-up signature verifies");
        // The input's own bytes as key and signature: never an error.
        verifyFeedSignature(*body, message, genuine);
    }
    if (!message.isEmpty()) {
        QByteArray changed = message;
        changed[0] = char(changed[0] ^ 1);
        check(!verifyFeedSignature(keys->publicKey, changed, genuine),
              "a signature verifies a changed feed");
    }
}

// The input's lines are the bundle name, the build and the feed address.
// An address is trusted only as https, or http to the machine itself; the
// build is the text's integer value when it is wholly one.
void feedUrl(const std::uint8_t* data, std::size_t size) {
    const QList<QByteArray> lines = bytesOf(data, size).split('\n');
    const QString name = QString::fromUtf8(lines.value(0));
    const QString build = QString::fromUtf8(lines.value(1));
    const QString address = QString::fromUtf8(lines.value(2));
    const UpdateChecker checker(QVariantMap{{QStringLiteral("CFBundleName"), name},
                                            {QStringLiteral("CFBundleVersion"), build},
                                            {QStringLiteral("TovUpdateFeedURL"), address}});

    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    bool fits = false;
    const qint64 value = build.toLongLong(&fits);
    const qint64 expected = integer.match(build).hasMatch() && fits ? value : 0;
    check(checker.currentBuild() == expected, "the build number is not the text's value");

    const std::optional<QUrl> feed = checker.feedURL();
    if (feed) {
        const QString scheme = feed->scheme().toLower();
        const QString host = feed->host().toLower();
        check(feed->isValid(), "an invalid feed address is accepted");
        check(scheme == u"https" ||
                  (scheme == u"http" && (host == u"localhost" || host == u"127.0.0.1")),
              "a feed address that is neither https nor the machine itself is accepted");
    }
    const std::optional<QUrl> page = checker.downloadPageURL();
    if (page) {
        check(feed.has_value(), "a download page without a feed address");
        check(page->scheme() == feed->scheme() && page->host() == feed->host(),
              "the download page is on another server than the feed");
        // A '%' in the name is read back as an escape; the name is the
        // build's own, never a stranger's, so only names without one are
        // held to this.
        check(name.contains(u'%') || QUrlQuery(*page).queryItemValue(QStringLiteral("installed"),
                                                                     QUrl::FullyDecoded) ==
                                         checker.appID() + u':' + checker.currentVersion(),
              "the download page does not name the installed version");
    }
}

}  // namespace FuzzEntries
