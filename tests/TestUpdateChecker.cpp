// UpdateChecker: the values derived from the information dictionary, and
// whole checks against an HTTP server of the test's own on 127.0.0.1 that
// serves feeds and signatures made with keys generated here.
#include "UpdateChecker.h"

#include "FeedSignature.h"
#include "Lang.h"
#include "SettingsStore.h"
#include "UpdateInfo.h"
#include "update/LocalHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Drives UpdateChecker from the outside in two ways. The first tests build it from a hand-made
// information map and compare the values it derives, without any network. The later ones publish a
// feed and its signature on a local server, run a check to its checkFinished signal, then compare
// the available update, the message and the requests the server counted. Keys are generated per
// test, so a signature is valid just for the feed bytes and key pair it was made with. The
// installed build is 10 throughout these checks, so a feed with build 11 is an update and one with
// build 10 is not.
const QString kFeedPath = u"/feed.json"_s;
const QString kSignaturePath = u"/feed.json.sig"_s;
// These texts are compared word for word, so they hold only while the interface language is
// Vietnamese; initTestCase and cleanup see to that.
const QString kUntrusted = u"Thông tin cập nhật không có chữ ký hợp lệ nên bị bỏ qua."_s;
// The reason follows the prefix directly, which is why it ends in a space.
const QString kFailedPrefix = u"Không kiểm tra được cập nhật: "_s;
const QString kUpToDate = u"Bạn đang dùng bản mới nhất (1.0)."_s;
const QString kNoEntry = u"Không tìm thấy thông tin phiên bản."_s;
const QString kNotConfigured = u"Chưa cấu hình địa chỉ kiểm tra cập nhật."_s;

// The installed program of these tests: Tovira 1.0, build 10.
QVariantMap infoFor(const QString& feedURL, const QVariant& publicKey) {
    QVariantMap info{{kInfoBundleName, u"Tovira"_s},
                     {kInfoShortVersion, u"1.0"_s},
                     {kInfoBuild, u"10"_s},
                     {kInfoFeedURL, feedURL}};
    // An invalid QVariant leaves the entry out of the map altogether, which is a different case
    // from an entry with empty text.
    if (publicKey.isValid())
        info.insert(kInfoPublicKey, publicKey);
    return info;
}

QByteArray feedJson(qint64 build, const QByteArray& id = "tovira",
                    const QByteArray& notes = R"("notes":["Nhanh hơn"],"notes_en":["Faster"])") {
    // Build 1 comes first and the requested build second, so a checker that looked at just the
    // first version would find no update. notes is pasted in after a comma as raw JSON members and
    // must therefore not be empty.
    return R"({"apps":[{"id":")" + id + R"(","versions":[{"version":"0.9","build":1},)" +
           R"({"version":"2.0","build":)" + QByteArray::number(build) + "," + notes + "}]}]}";
}

QByteArray signatureFor(const FeedKeyPair& keys, const QByteArray& feed) {
    // The signature covers the exact feed bytes and is sent as Base64 with a line feed at its end,
    // which the checker has to tolerate.
    return signFeed(keys.seed, feed).toBase64() + "\n";
}

void publish(LocalHttpServer& server, const FeedKeyPair& keys, const QByteArray& feed,
             const QString& path = kFeedPath) {
    // Replaces feed and signature together, so that they match at every call. The signature lies
    // at the feed's path plus ".sig".
    server.serve(path, feed);
    server.serve(path + u".sig"_s, signatureFor(keys, feed));
}

// Runs one check and waits until it has reported.
[[nodiscard]] bool runCheck(UpdateChecker& checker, bool manual) {
    // The spy has to exist before check() is called, since a check may report before that call
    // returns.
    QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
    checker.check(manual);
    // wait() counts just signals that arrive after it starts. Without the isEmpty() test, a check
    // that had already reported would sit out the 20 seconds and count as failed.
    return !finished.isEmpty() || finished.wait(20000);
}

// A server, the test's own network access and key pair, and a checker for
// Tovira 1.0 (build 10) whose feed lies on that server.
struct Fixture {
    LocalHttpServer server;
    QNetworkAccessManager network;
    FeedKeyPair keys = generateFeedKeyPair();
    // Declared last so that it is destroyed first: it was given a pointer to network, which must
    // outlive it.
    std::unique_ptr<UpdateChecker> checker;

    // Listening comes first because the checker's feed address is built from the running server.
    // On false the checker is still null, so callers must stop there, as QVERIFY does.
    [[nodiscard]] bool make(const QString& feedPath = kFeedPath) {
        if (!server.listen())
            return false;
        // Keeps a proxy configured for the machine from taking requests meant for 127.0.0.1.
        network.setProxy(QNetworkProxy::NoProxy);
        const QString key = QString::fromLatin1(keys.publicKey.toBase64());
        checker = std::make_unique<UpdateChecker>(infoFor(server.url(feedPath), key), &network);
        return true;
    }
};

}  // namespace

// Qt Test runs the slots in the order declared here and calls a function once for each row of its
// _data partner. initTestCase runs once before them, cleanup after each test. The test of the
// shared checker comes last, because that object stays alive for the rest of the process.
class TestUpdateChecker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void feedURL_data();
    void feedURL();
    void currentBuild_data();
    void currentBuild();
    void appNameAndVersion_data();
    void appNameAndVersion();
    void downloadPageURL_data();
    void downloadPageURL();
    void openDownloadPage();

    void manualCheck_data();
    void manualCheck();
    void afterAnUpdateWasFound_data();
    void afterAnUpdateWasFound();
    void publicKey_data();
    void publicKey();
    void notesFollowTheInterfaceLanguage_data();
    void notesFollowTheInterfaceLanguage();
    void unacceptableFeedURL_data();
    void unacceptableFeedURL();
    void redirects_data();
    void redirects();
    void startRunsOneLoop();
    void loopChecksAgainAfterTheInterval();
    void sharedCheckerReadsBuiltInInfo();
};

void TestUpdateChecker::initTestCase() {
    // The settings are replaced before Lang::shared() is first used, so the language choice below
    // cannot end up in the user's own store.
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    Lang::shared().setChoice(AppLanguage::vi);
    // Needed by the rows of redirects() that talk to the server over https; without it the TLS
    // handshake would be refused.
    LocalHttpServer::trustCertificate();
}

void TestUpdateChecker::cleanup() {
    // A failed QVERIFY leaves a test at once, so resetting the language here rather than in the
    // test keeps English from leaking into later message comparisons.
    Lang::shared().setChoice(AppLanguage::vi);
}

void TestUpdateChecker::feedURL_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");  // empty: no feed URL

    auto row = [](const char* name, const QVariant& value, const QString& expected) {
        QTest::newRow(name) << value << expected;
    };
    const QString https = u"https://updates.example.com/tovira/feed.json"_s;
    row("https, any host", https, https);
    // QUrl turns scheme and host into lower case, so the expected text differs from the input here
    // and in the LocalHost row.
    row("https, upper-case scheme", u"HTTPS://updates.example.com/feed.json"_s,
        u"https://updates.example.com/feed.json"_s);
    row("http to localhost", u"http://localhost:8080/feed.json"_s,
        u"http://localhost:8080/feed.json"_s);
    row("http to LocalHost", u"http://LocalHost/feed.json"_s, u"http://localhost/feed.json"_s);
    row("http to 127.0.0.1", u"http://127.0.0.1:9/f.json"_s, u"http://127.0.0.1:9/f.json"_s);
    row("http to localhost with user", u"http://me@localhost/f.json"_s,
        u"http://me@localhost/f.json"_s);
    row("http to a remote host", u"http://updates.example.com/feed.json"_s, u""_s);
    row("http to another loopback address", u"http://127.0.0.2/feed.json"_s, u""_s);
    row("http to a short loopback form", u"http://127.1/feed.json"_s, u""_s);
    row("http to a numeric loopback form", u"http://2130706433/feed.json"_s, u""_s);
    row("http to the IPv6 loopback", u"http://[::1]/feed.json"_s, u""_s);
    row("http to a name under localhost", u"http://localhost.example.com/f"_s, u""_s);
    // The part before the @ is a user name; the host that would be contacted is example.com.
    row("http with localhost as user only", u"http://localhost@example.com/f"_s, u""_s);
    row("ftp", u"ftp://updates.example.com/feed.json"_s, u""_s);
    row("file", u"file:///srv/feed.json"_s, u""_s);
    // Without the two slashes feed.json is a path and the URL has no host.
    row("no host", u"https:feed.json"_s, u""_s);
    row("empty host", u"https:///feed.json"_s, u""_s);
    row("no scheme", u"updates.example.com/feed.json"_s, u""_s);
    row("does not parse", u"https://exa mple.com/feed.json"_s, u""_s);
    row("empty", u""_s, u""_s);
    // Qt would convert a QByteArray to QString without complaint, so this row demands a check of
    // the stored type, not just of the converted text.
    row("not text", QVariant(QByteArray("https://updates.example.com/feed.json")), u""_s);
    row("missing", QVariant(), u""_s);
}

void TestUpdateChecker::feedURL() {
    QFETCH(QVariant, value);
    QFETCH(QString, expected);

    QVariantMap info;
    // The row with an invalid value tests a map that lacks the key.
    if (value.isValid())
        info.insert(kInfoFeedURL, value);
    const UpdateChecker checker(info);
    const std::optional<QUrl> url = checker.feedURL();
    QCOMPARE(url.has_value(), !expected.isEmpty());
    if (url)
        QCOMPARE(url->toString(), expected);
    // The download page is derived from the feed URL, so one exists exactly when the other does.
    QCOMPARE(checker.downloadPageURL().has_value(), url.has_value());
}

// The text must be a complete decimal number with at most one sign, within the range of qint64;
// anything else gives 0.
void TestUpdateChecker::currentBuild_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<qint64>("build");

    QTest::newRow("42") << QVariant(u"42"_s) << qint64(42);
    QTest::newRow("+42") << QVariant(u"+42"_s) << qint64(42);
    QTest::newRow("-7") << QVariant(u"-7"_s) << qint64(-7);
    QTest::newRow("largest") << QVariant(u"9223372036854775807"_s)
                             << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest") << QVariant(u"-9223372036854775808"_s)
                              << std::numeric_limits<qint64>::min();
    // One above the largest qint64: the result is 0, neither clamped nor wrapped to a negative
    // build.
    QTest::newRow("too large") << QVariant(u"9223372036854775808"_s) << qint64(0);
    QTest::newRow("dotted") << QVariant(u"1.2.3"_s) << qint64(0);
    // QString::toLongLong would skip the surrounding spaces, so that call alone would return 42
    // for this row and the next.
    QTest::newRow("leading space") << QVariant(u" 42"_s) << qint64(0);
    QTest::newRow("trailing space") << QVariant(u"42 "_s) << qint64(0);
    QTest::newRow("empty") << QVariant(u""_s) << qint64(0);
    QTest::newRow("sign only") << QVariant(u"+"_s) << qint64(0);
    QTest::newRow("two signs") << QVariant(u"+-5"_s) << qint64(0);
    QTest::newRow("other digits") << QVariant(u"٤٢"_s) << qint64(0);
    // An integer is refused although it would convert: the entry has to be text.
    QTest::newRow("a number, not text") << QVariant(42) << qint64(0);
    QTest::newRow("missing") << QVariant() << qint64(0);
}

void TestUpdateChecker::currentBuild() {
    QFETCH(QVariant, value);
    QFETCH(qint64, build);

    QVariantMap info;
    if (value.isValid())
        info.insert(kInfoBuild, value);
    QCOMPARE(UpdateChecker(info).currentBuild(), build);
}

// The ID is the name in lower case. A missing or non-text name falls back to "Tov", a version to
// "0".
void TestUpdateChecker::appNameAndVersion_data() {
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<QVariant>("version");
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QString>("appID");
    QTest::addColumn<QString>("currentVersion");

    QTest::newRow("Tovira 1.2") << QVariant(u"Tovira"_s) << QVariant(u"1.2"_s) << u"Tovira"_s
                                << u"tovira"_s << u"1.2"_s;
    // Lower-casing goes by Unicode and changes nothing else: the marks and the space stay in the
    // ID.
    QTest::newRow("accents stay") << QVariant(u"ĐỔI Ảnh"_s) << QVariant(u"2"_s) << u"ĐỔI Ảnh"_s
                                  << u"đổi ảnh"_s << u"2"_s;
    QTest::newRow("dotted capital I")
        << QVariant(u"TİTAN"_s) << QVariant() << u"TİTAN"_s << u"ti̇tan"_s << u"0"_s;
    QTest::newRow("missing") << QVariant() << QVariant() << u"Tov"_s << u"tov"_s << u"0"_s;
    // 1.5 would convert to the text "1.5", yet the version is "0", as just text entries count.
    QTest::newRow("not text") << QVariant(7) << QVariant(1.5) << u"Tov"_s << u"tov"_s << u"0"_s;
}

void TestUpdateChecker::appNameAndVersion() {
    QFETCH(QVariant, name);
    QFETCH(QVariant, version);
    QFETCH(QString, appName);
    QFETCH(QString, appID);
    QFETCH(QString, currentVersion);

    QVariantMap info;
    if (name.isValid())
        info.insert(kInfoBundleName, name);
    if (version.isValid())
        info.insert(kInfoShortVersion, version);
    const UpdateChecker checker(info);
    QCOMPARE(checker.appName(), appName);
    QCOMPARE(checker.appID(), appID);
    QCOMPARE(checker.currentVersion(), currentVersion);
}

void TestUpdateChecker::downloadPageURL_data() {
    QTest::addColumn<QString>("feed");
    QTest::addColumn<QString>("page");

    // The last path part and the query go, then apps/, the ID and the installed version are
    // appended: /updates/feed.json?x=1 becomes /updates/apps/tovira/?installed=tovira:1.0.
    QTest::newRow("query replaced")
        << u"https://example.com/updates/feed.json?x=1"_s
        << u"https://example.com/updates/apps/tovira/?installed=tovira:1.0"_s;
    QTest::newRow("feed at the root") << u"https://example.com/feed.json"_s
                                      << u"https://example.com/apps/tovira/?installed=tovira:1.0"_s;
    QTest::newRow("port and loopback")
        << u"http://127.0.0.1:8080/a/b/feed.json"_s
        << u"http://127.0.0.1:8080/a/b/apps/tovira/?installed=tovira:1.0"_s;
}

void TestUpdateChecker::downloadPageURL() {
    QFETCH(QString, feed);
    QFETCH(QString, page);

    // Built without a public key: the page address depends on the feed URL, name and version
    // alone.
    const UpdateChecker checker(infoFor(feed, QVariant()));
    const std::optional<QUrl> url = checker.downloadPageURL();
    QVERIFY(url.has_value());
    QCOMPARE(url->toString(), page);
    // Reading the query back shows that the old x=1 is gone and that the value with its colon
    // arrives as a single item.
    QCOMPARE(QUrlQuery(*url).queryItems(),
             (QList<QPair<QString, QString>>{{u"installed"_s, u"tovira:1.0"_s}}));
}

void TestUpdateChecker::openDownloadPage() {
    QList<QUrl> opened;
    UpdateChecker configured(infoFor(u"https://example.com/u/feed.json"_s, QVariant()));
    // The opener takes the place of the desktop's browser, so the test sees the URL and nothing
    // opens.
    configured.setUrlOpener([&opened](const QUrl& url) { opened.append(url); });
    configured.openDownloadPage();
    QCOMPARE(opened, QList<QUrl>{*configured.downloadPageURL()});

    UpdateChecker unconfigured{QVariantMap()};
    unconfigured.setUrlOpener([&opened](const QUrl& url) { opened.append(url); });
    unconfigured.openDownloadPage();
    // Still the one URL from the configured checker: with no feed URL there is no page, and the
    // opener is not called.
    QCOMPARE(opened.size(), 1);
}

namespace {
// The forms in which manualCheck() serves the signature. In all but missing and otherKey it is the
// correct signature for the feed, altered at most in its wrapping.
enum class Sig { valid, bare, spaced, lineBreakInside, missing, otherKey, notUtf8, oversize };
}
// The macro specialises a Qt template and so has to stand at global scope, which is why the
// unnamed namespace is closed first. QTest needs the metatype to keep the enum in a table column.
Q_DECLARE_METATYPE(Sig)

void TestUpdateChecker::manualCheck_data() {
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<QByteArray>("served");  // empty: the signed bytes
    QTest::addColumn<Sig>("sig");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("update");
    QTest::addColumn<QString>("message");  // empty: none

    const QByteArray newer = feedJson(11);
    // The JSON means the same but its bytes differ, so the signature made for newer no longer
    // fits.
    const QByteArray reindented = QByteArray(newer).replace(",", ", ").replace("{", "{\n  ");
    QTest::newRow("newer build") << newer << QByteArray() << Sig::valid << 200 << true << u""_s;
    // Build 10 is the installed one; an update needs a strictly greater build.
    QTest::newRow("equal build") << feedJson(10) << QByteArray() << Sig::valid << 200 << false
                                 << kUpToDate;
    QTest::newRow("older build") << feedJson(9) << QByteArray() << Sig::valid << 200 << false
                                 << kUpToDate;
    // IDs are compared with case: "Tovira" is no entry for "tovira", although the build would be
    // newer.
    QTest::newRow("capitalised app id")
        << feedJson(11, "Tovira") << QByteArray() << Sig::valid << 200 << false << kNoEntry;
    // An app without versions gives the same message as an app that is not listed.
    QTest::newRow("empty versions") << QByteArray(R"({"apps":[{"id":"tovira","versions":[]}]})")
                                    << QByteArray() << Sig::valid << 200 << false << kNoEntry;
    // A number in quotes is not converted; the feed as a whole counts as malformed.
    QTest::newRow("build in quotes")
        << QByteArray(R"({"apps":[{"id":"tovira","versions":[{"version":"2.0","build":"11"}]}]})")
        << QByteArray() << Sig::valid << 200 << false
        << kFailedPrefix + u"Thông tin cập nhật không đúng định dạng."_s;
    QTest::newRow("signature without line break")
        << newer << QByteArray() << Sig::bare << 200 << true << u""_s;
    QTest::newRow("signature with spaces around")
        << newer << QByteArray() << Sig::spaced << 200 << true << u""_s;
    // Whitespace around the Base64 text is tolerated, inside it is not.
    QTest::newRow("line break inside signature")
        << newer << QByteArray() << Sig::lineBreakInside << 200 << false << kUntrusted;
    QTest::newRow("signature missing")
        << newer << QByteArray() << Sig::missing << 200 << false << kUntrusted;
    QTest::newRow("signed with another key")
        << newer << QByteArray() << Sig::otherKey << 200 << false << kUntrusted;
    QTest::newRow("signature not UTF-8")
        << newer << QByteArray() << Sig::notUtf8 << 200 << false << kUntrusted;
    QTest::newRow("feed re-indented after signing")
        << newer << reindented << Sig::valid << 200 << false << kUntrusted;
    QTest::newRow("feed status 500")
        << newer << QByteArray() << Sig::valid << 500 << false
        << kFailedPrefix + u"Máy chủ trả lời không hợp lệ (mã HTTP 500)."_s;
    QTest::newRow("feed status 404")
        << newer << QByteArray() << Sig::valid << 404 << false
        << kFailedPrefix + u"Máy chủ trả lời không hợp lệ (mã HTTP 404)."_s;
    // 204 is a success code in HTTP, yet just 200 is accepted for the feed.
    QTest::newRow("feed status 204")
        << newer << QByteArray() << Sig::valid << 204 << false
        << kFailedPrefix + u"Máy chủ trả lời không hợp lệ (mã HTTP 204)."_s;
    const QString tooMuch = kFailedPrefix + u"Máy chủ gửi nhiều dữ liệu hơn mức cho phép."_s;
    // The 5000 spaces alone exceed 4096 bytes. As spaces around a signature are otherwise ignored,
    // the size is the one reason for refusal.
    QTest::newRow("signature over 4 KiB")
        << newer << QByteArray() << Sig::oversize << 200 << false << tooMuch;
    QByteArray huge = newer;
    // The padding goes in right after the opening brace, so the feed stays valid JSON and is
    // signed as it is. With kMaxFeedBytes characters in one member, the whole must exceed the
    // limit.
    huge.insert(1, R"("padding":")" + QByteArray(UpdateChecker::kMaxFeedBytes, 'x') + R"(",)");
    QTest::newRow("feed over 1 MiB")
        << huge << QByteArray() << Sig::valid << 200 << false << tooMuch;
}

void TestUpdateChecker::manualCheck() {
    QFETCH(QByteArray, feed);
    QFETCH(QByteArray, served);
    QFETCH(Sig, sig);
    QFETCH(int, status);
    QFETCH(bool, update);
    QFETCH(QString, message);

    Fixture f;
    QVERIFY(f.make());
    // An empty served column means that the signed bytes themselves go out.
    f.server.serve(kFeedPath, served.isEmpty() ? feed : served, status);
    // Made from feed, not from served: this is what breaks the match in the re-indented row.
    const QByteArray signature = signFeed(f.keys.seed, feed).toBase64();
    switch (sig) {
        case Sig::valid:
            f.server.serve(kSignaturePath, signature + "\n");
            break;
        case Sig::bare:
            f.server.serve(kSignaturePath, signature);
            break;
        case Sig::spaced:
            // Mixes spaces, a carriage return and line feeds, so more than a single trailing line
            // break has to be trimmed.
            f.server.serve(kSignaturePath, "  " + signature + " \r\n\n");
            break;
        case Sig::lineBreakInside:
            f.server.serve(kSignaturePath, signature.left(40) + "\n" + signature.mid(40) + "\n");
            break;
        case Sig::missing:
            break;  // the server answers 404
        case Sig::otherKey:
            f.server.serve(kSignaturePath, signatureFor(generateFeedKeyPair(), feed));
            break;
        case Sig::notUtf8:
            // The byte 0xff cannot occur in UTF-8, so the text fails before its Base64 is of
            // interest.
            f.server.serve(kSignaturePath, signature + "\xff\n");
            break;
        case Sig::oversize:
            f.server.serve(kSignaturePath, signature + QByteArray(5000, ' '));
            break;
    }

    QVERIFY(runCheck(*f.checker, true));
    QCOMPARE(f.checker->available().has_value(), update);
    if (update) {
        // The feed has notes in both languages; the Vietnamese ones are expected because that is
        // the current interface language.
        QCOMPARE(*f.checker->available(),
                 (UpdateChecker::Available{u"2.0"_s, 11, QStringList{u"Nhanh hơn"_s}}));
    }
    // An empty message column stands for no message at all, which is not the same as an empty
    // text.
    QCOMPARE(f.checker->message(), message.isEmpty() ? std::nullopt : std::optional(message));
    // The signature is asked for only after the whole feed came back with 200.
    const bool feedArrived = status == 200 && feed.size() <= UpdateChecker::kMaxFeedBytes;
    QCOMPARE(f.server.count(kSignaturePath) > 0, feedArrived);
}

namespace {
// What happens to the server between a first check that found build 11 and the checks that follow.
enum class Change {
    signatureMissing,
    signatureUnreachable,
    feedStatus500,
    feedUndecodable,
    noEntry,
    timeout,
    serverGone,
    upToDate,
    newerAgain,
};
}
Q_DECLARE_METATYPE(Change)

void TestUpdateChecker::afterAnUpdateWasFound_data() {
    QTest::addColumn<Change>("change");
    QTest::addColumn<qint64>("availableBuild");  // 0: none
    QTest::addColumn<QString>("manualMessage");  // a prefix; empty: none

    // An earlier find is dropped when the feed comes without a signature or says that the program
    // is up to date. It survives failures that say nothing about the versions: lost connections,
    // error codes, time-outs, unreadable feeds and feeds without an entry.
    QTest::newRow("signature missing clears")
        << Change::signatureMissing << qint64(0) << kUntrusted;
    // A dropped connection differs from a 404: the server gave no answer about the signature, so
    // the check counts as failed, not as untrusted.
    QTest::newRow("signature unreachable keeps")
        << Change::signatureUnreachable << qint64(11) << kFailedPrefix;
    QTest::newRow("feed status 500 keeps") << Change::feedStatus500 << qint64(11) << kFailedPrefix;
    QTest::newRow("undecodable feed keeps")
        << Change::feedUndecodable << qint64(11) << kFailedPrefix;
    QTest::newRow("no entry keeps") << Change::noEntry << qint64(11) << kNoEntry;
    QTest::newRow("time-out keeps")
        << Change::timeout << qint64(11) << kFailedPrefix + u"Máy chủ không trả lời kịp."_s;
    QTest::newRow("server gone keeps") << Change::serverGone << qint64(11) << kFailedPrefix;
    QTest::newRow("up to date clears") << Change::upToDate << qint64(0) << kUpToDate;
    QTest::newRow("newer build replaces") << Change::newerAgain << qint64(12) << u""_s;
}

void TestUpdateChecker::afterAnUpdateWasFound() {
    QFETCH(Change, change);
    QFETCH(qint64, availableBuild);
    QFETCH(QString, manualMessage);

    Fixture f;
    QVERIFY(f.make());
    // Each row starts from the same state, build 11 found and no message, so whatever differs
    // later comes from the change.
    publish(f.server, f.keys, feedJson(11));
    QVERIFY(runCheck(*f.checker, true));
    QVERIFY(f.checker->available().has_value());
    QVERIFY(!f.checker->message().has_value());

    switch (change) {
        case Change::signatureMissing:
            // The feed stays in place and is served as before; just its signature now answers 404.
            f.server.serve(kSignaturePath, "Not Found", 404);
            break;
        case Change::signatureUnreachable:
            f.server.drop(kSignaturePath);
            break;
        case Change::feedStatus500:
            f.server.serve(kFeedPath, "oops", 500);
            break;
        case Change::feedUndecodable:
            // Properly signed but without a "version", so the check gets past the signature and
            // fails in decoding.
            publish(f.server, f.keys, R"({"apps":[{"id":"tovira","versions":[{"build":12}]}]})");
            break;
        case Change::noEntry:
            publish(f.server, f.keys, feedJson(12, "other"));
            break;
        case Change::timeout:
            // The short time-out ends the wait for the hanging feed long before the 20 seconds in
            // runCheck().
            f.checker->setTransferTimeout(300ms);
            f.server.hang(kFeedPath);
            break;
        case Change::serverGone:
            f.server.close();
            break;
        case Change::upToDate:
            publish(f.server, f.keys, feedJson(10));
            break;
        case Change::newerAgain:
            publish(f.server, f.keys, feedJson(12));
            break;
    }

    // Created after the first check, so it records changes from the automatic check alone.
    QSignalSpy messages(f.checker.get(), &UpdateChecker::messageChanged);
    QVERIFY(runCheck(*f.checker, false));
    // 0 in the table stands for no update, since the builds published here are all above it.
    QCOMPARE(f.checker->available().has_value(), availableBuild != 0);
    if (availableBuild != 0)
        QCOMPARE(f.checker->available()->build, availableBuild);
    QVERIFY2(messages.isEmpty(), "an automatic check never writes the message");
    QVERIFY(!f.checker->message().has_value());

    // The same situation again by hand: the available update must come out as in the automatic
    // check, while the outcome may now be shown as a message.
    QVERIFY(runCheck(*f.checker, true));
    QCOMPARE(f.checker->available().has_value(), availableBuild != 0);
    if (manualMessage.isEmpty()) {
        QVERIFY(!f.checker->message().has_value());
    } else {
        QVERIFY(f.checker->message().has_value());
        // Compared as a prefix because some reasons come from the network layer and their wording
        // is not fixed.
        QVERIFY2(f.checker->message()->startsWith(manualMessage),
                 qPrintable(*f.checker->message()));
        // Makes sure that a reason follows the prefix. It applies to the fixed messages as well,
        // so each of those has to be longer than kFailedPrefix.
        QVERIFY(f.checker->message()->size() > kFailedPrefix.size());
    }
}

void TestUpdateChecker::publicKey_data() {
    QTest::addColumn<QVariant>("key");  // "%KEY%" stands for the right key
    QTest::addColumn<bool>("trusted");

    // Keys are generated when the test runs, so the table holds placeholders that publicKey()
    // fills in.
    QTest::newRow("right key") << QVariant(u"%KEY%"_s) << true;
    QTest::newRow("right key with line break and spaces") << QVariant(u" %KEY%\n"_s) << true;
    QTest::newRow("missing") << QVariant() << false;
    QTest::newRow("not text") << QVariant(QByteArray("%KEY%")) << false;
    QTest::newRow("empty") << QVariant(u""_s) << false;
    QTest::newRow("not Base64") << QVariant(u"not a key!"_s) << false;
    // The first 20 characters, a line break, then the rest: the complete key, but with whitespace
    // inside it.
    QTest::newRow("line break inside") << QVariant(u"%KEY:20%\n%KEY:20-%"_s) << false;
    // Well-formed Base64, so the length of the decoded key is the one thing wrong.
    QTest::newRow("31 bytes") << QVariant(QString::fromLatin1(QByteArray(31, 'k').toBase64()))
                              << false;
}

void TestUpdateChecker::publicKey() {
    QFETCH(QVariant, key);
    QFETCH(bool, trusted);

    Fixture f;
    // Set up by hand, because Fixture::make() would build a checker that has the right key.
    QVERIFY(f.server.listen());
    f.network.setProxy(QNetworkProxy::NoProxy);
    const QString right = QString::fromLatin1(f.keys.publicKey.toBase64());
    if (key.typeId() == QMetaType::QString) {
        key = key.toString()
                  .replace(u"%KEY:20%"_s, right.left(20))
                  .replace(u"%KEY:20-%"_s, right.mid(20))
                  .replace(u"%KEY%"_s, right);
    } else if (key.typeId() == QMetaType::QByteArray) {
        // The right key, but left as a byte array, so it can be refused for its type alone. An
        // invalid variant matches neither branch and infoFor() then leaves the entry out.
        key = right.toLatin1();
    }
    UpdateChecker checker(infoFor(f.server.url(kFeedPath), key), &f.network);
    publish(f.server, f.keys, feedJson(11));

    QVERIFY(runCheck(checker, true));
    QCOMPARE(checker.available().has_value(), trusted);
    QCOMPARE(checker.message(), trusted ? std::nullopt : std::optional(kUntrusted));
    // Without a usable key the signature is not even asked for.
    QCOMPARE(f.server.count(kSignaturePath), trusted ? 1 : 0);
}

// English falls back to the Vietnamese notes when notes_en is null, but Vietnamese does not fall
// back to English: with notes_en alone the list is empty and the update is still offered.
void TestUpdateChecker::notesFollowTheInterfaceLanguage_data() {
    QTest::addColumn<AppLanguage>("language");
    QTest::addColumn<QByteArray>("notes");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("English, notes_en null")
        << AppLanguage::en << QByteArray(R"("notes":["Nhanh hơn"],"notes_en":null)")
        << QStringList{u"Nhanh hơn"_s};
    QTest::newRow("English, both")
        << AppLanguage::en << QByteArray(R"("notes":["Nhanh hơn"],"notes_en":["Faster"])")
        << QStringList{u"Faster"_s};
    QTest::newRow("Vietnamese, only notes_en")
        << AppLanguage::vi << QByteArray(R"("notes_en":["Faster"])") << QStringList();
}

void TestUpdateChecker::notesFollowTheInterfaceLanguage() {
    QFETCH(AppLanguage, language);
    QFETCH(QByteArray, notes);
    QFETCH(QStringList, expected);

    Fixture f;
    QVERIFY(f.make());
    publish(f.server, f.keys, feedJson(11, "tovira", notes));
    // Set before the check, so the notes are in this language by the time the result is compared;
    // cleanup() sets it back.
    Lang::shared().setChoice(language);
    QVERIFY(runCheck(*f.checker, false));
    QVERIFY(f.checker->available().has_value());
    QCOMPARE(f.checker->available()->notes, expected);
}

void TestUpdateChecker::unacceptableFeedURL_data() {
    QTest::addColumn<QString>("feedURL");  // %PORT% is the server's port

    QTest::newRow("missing") << u""_s;
    // Each of these would reach the test's server if it were accepted.
    QTest::newRow("short loopback form") << u"http://127.1:%PORT%/feed.json"_s;
    QTest::newRow("numeric loopback form") << u"http://2130706433:%PORT%/feed.json"_s;
    QTest::newRow("other scheme") << u"ftp://127.0.0.1:%PORT%/feed.json"_s;
}

void TestUpdateChecker::unacceptableFeedURL() {
    QFETCH(QString, feedURL);

    Fixture f;
    QVERIFY(f.server.listen());
    f.network.setProxy(QNetworkProxy::NoProxy);
    // A valid newer feed is waiting, so an address accepted by mistake would show up as an update
    // and as a request.
    publish(f.server, f.keys, feedJson(11));
    const QString key = QString::fromLatin1(f.keys.publicKey.toBase64());
    // The port is known only once the server listens, so it is filled in here rather than in the
    // table.
    UpdateChecker checker(
        infoFor(QString(feedURL).replace(u"%PORT%"_s, QString::number(f.server.port())), key),
        &f.network);
    QSignalSpy finished(&checker, &UpdateChecker::checkFinished);

    checker.start();
    // Gives anything that start() might have queued a chance to run before the spy is read.
    QCoreApplication::processEvents();
    QVERIFY2(finished.isEmpty(), "start() without a feed URL starts nothing");

    QVERIFY(runCheck(checker, true));
    QCOMPARE(checker.message(), std::optional(kNotConfigured));
    QVERIFY(!checker.available().has_value());
    QVERIFY(!checker.downloadPageURL().has_value());
    // The refusal has to come before any connection, not from a request that failed.
    QVERIFY(f.server.requests().isEmpty());
}

namespace {
enum class Redirect { httpToHttp, httpsDirect, httpsToHttp };
}
Q_DECLARE_METATYPE(Redirect)

void TestUpdateChecker::redirects_data() {
    QTest::addColumn<Redirect>("kind");
    QTest::newRow("http to http is followed") << Redirect::httpToHttp;
    QTest::newRow("https without redirect") << Redirect::httpsDirect;
    QTest::newRow("https to http is refused") << Redirect::httpsToHttp;
}

void TestUpdateChecker::redirects() {
    QFETCH(Redirect, kind);

    LocalHttpServer plain;
    // The argument makes this the https server; the other one speaks plain http.
    LocalHttpServer secure(true);
    QVERIFY(plain.listen());
    QVERIFY(secure.listen());
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    const FeedKeyPair keys = generateFeedKeyPair();
    const QByteArray feed = feedJson(11);
    QString feedURL;
    switch (kind) {
        case Redirect::httpToHttp:
            // The signature lies beside the address the checker asked for.
            plain.redirect(u"/old.json"_s, plain.url(kFeedPath));
            plain.serve(kFeedPath, feed);
            // There is no signature at /feed.json.sig. A checker that derived the address from the
            // redirect's target would get a 404 and report the feed as untrusted.
            plain.serve(u"/old.json.sig"_s, signatureFor(keys, feed));
            feedURL = plain.url(u"/old.json"_s);
            break;
        case Redirect::httpsDirect:
            publish(secure, keys, feed);
            feedURL = secure.url(kFeedPath);
            break;
        case Redirect::httpsToHttp:
            secure.redirect(kFeedPath, plain.url(kFeedPath));
            // The target offers a complete, correctly signed feed, so the step from https to http
            // is the sole reason for the check to fail.
            publish(plain, keys, feed);
            feedURL = secure.url(kFeedPath);
            break;
    }
    UpdateChecker checker(infoFor(feedURL, QString::fromLatin1(keys.publicKey.toBase64())),
                          &network);

    QVERIFY(runCheck(checker, true));
    if (kind == Redirect::httpsToHttp) {
        QCOMPARE(
            checker.message(),
            std::optional(kFailedPrefix + u"Máy chủ chuyển sang một địa chỉ kém an toàn hơn."_s));
        QVERIFY(!checker.available().has_value());
        // The redirect is refused before it is followed: the plain server was not asked even once.
        QCOMPARE(plain.count(kFeedPath), 0);
    } else {
        QCOMPARE(checker.message(), std::nullopt);
        QVERIFY(checker.available().has_value());
        QCOMPARE(checker.available()->build, qint64(11));
    }
}

void TestUpdateChecker::startRunsOneLoop() {
    Fixture f;
    QVERIFY(f.make());
    publish(f.server, f.keys, feedJson(10));
    QSignalSpy finished(f.checker.get(), &UpdateChecker::checkFinished);

    // The second call must not add a second loop; the request count below shows whether it did.
    f.checker->start();
    f.checker->start();
    QVERIFY(finished.wait(20000));
    // The signal carries the manual flag, false for a check made by the loop. takeFirst() removes
    // the entry, so the size below counts later checks only.
    QCOMPARE(finished.takeFirst(), QVariantList{false});
    // The up-to-date answer of an automatic check is not reported.
    QVERIFY(!f.checker->message().has_value());

    // A second loop's first check would have been asked for at the same
    // moment; by the time a later manual check is answered it would show.
    QVERIFY(runCheck(*f.checker, true));
    // One request from the loop and one from the manual check; a second loop would have made it
    // three.
    QCOMPARE(f.server.count(kFeedPath), 2);
    // runCheck() has a spy of its own, and this one hears the same signal.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.takeFirst(), QVariantList{true});
    QCOMPARE(f.checker->message(), std::optional(kUpToDate));
}

void TestUpdateChecker::loopChecksAgainAfterTheInterval() {
    Fixture f;
    QVERIFY(f.make());
    publish(f.server, f.keys, feedJson(11));
    // Shortened before start(), so the repeats come within the test's patience.
    f.checker->setCheckInterval(10ms);
    QSignalSpy finished(f.checker.get(), &UpdateChecker::checkFinished);

    f.checker->start();
    // Three finished checks need at least two waits of the interval, so this proves that the loop
    // goes on and does so after a check that found an update.
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 3, 20000);
    for (const QVariantList& args : finished)
        QCOMPARE(args, QVariantList{false});
    QVERIFY(f.checker->available().has_value());
    QVERIFY(!f.checker->message().has_value());
}

void TestUpdateChecker::sharedCheckerReadsBuiltInInfo() {
    UpdateChecker& shared = UpdateChecker::shared();
    // Each call must return the same object, as the rest of the test changes its state.
    QCOMPARE(&UpdateChecker::shared(), &shared);
    QCOMPARE(shared.appName(), u"Tovira"_s);
    QCOMPARE(shared.appID(), u"tovira"_s);
    // The version comes from the TOVIRA_VERSION macro set by the build, so this test needs no
    // change at a new release.
    QCOMPARE(shared.currentVersion(), QStringLiteral(TOVIRA_VERSION));
    QVERIFY(shared.currentBuild() > 0);
    // With a feed URL built in, the steps below would contact that server, so the test ends here.
    if (builtInInfo().contains(kInfoFeedURL))
        QSKIP("this build is configured with a feed URL");

    // An unconfigured build never makes a network connection.
    shared.start();
    QVERIFY(runCheck(shared, true));
    QCOMPARE(shared.message(), std::optional(kNotConfigured));
    // The shared checker was given no network access object, and having no child of that type
    // shows that none was created for the check either.
    QVERIFY(!shared.findChild<QNetworkAccessManager*>());
    // The shared object outlives this test, so the message is taken away again.
    shared.clearMessage();
}

// The checks rely on the event loop for signals, timers and network replies; a QCoreApplication
// provides it without a display.
QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "TestUpdateChecker.moc"
