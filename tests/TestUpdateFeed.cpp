// The update feed's pieces that need no network: the strict Base64 of keys
// and signatures, Ed25519 against the RFC 8032 vectors, the strict decoding
// of the feed document, the choice of the newest build and of the notes, and
// the publisher's tool tovira-feed run as a program.
#include "FeedSignature.h"
#include "UpdateFeed.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// fromHex skips characters that are not hex digits instead of failing, so a mistyped vector would
// show up only as a mismatch in the comparisons.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// A feed with one app "tovira" and one version whose "build" is written as
// given, so rows can try spellings that QJsonDocument would smooth over.
QByteArray feedWithBuild(const QByteArray& build) {
    // The text goes in without quotes of its own: 12 yields "build":12, a number, while a caller
    // passing "12" with its quotes yields a JSON string.
    return R"({"apps":[{"id":"tovira","versions":[{"version":"1.0","build":)" + build + "}]}]}";
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name without the suffix, which then runs once per row.
class TestUpdateFeed : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void base64Text_data();
    void base64Text();
    void base64BodyMustBeUtf8();
    void rfc8032Vectors_data();
    void rfc8032Vectors();
    void signAndVerify();
    void decode_data();
    void decode();
    void buildIsExact_data();
    void buildIsExact();
    void newestVersion_data();
    void newestVersion();
    void notesByLanguage_data();
    void notesByLanguage();
    void feedTool();
};

void TestUpdateFeed::base64Text_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");

    // Four characters carry 6 bits each, 24 bits in all, so a group without padding gives three
    // bytes.
    QTest::newRow("plain") << u"QUJD"_s << true << QByteArray("ABC");
    QTest::newRow("one pad") << u"QUI="_s << true << QByteArray("AB");
    QTest::newRow("two pads") << u"QQ=="_s << true << QByteArray("A");
    QTest::newRow("trailing line break") << u"QUJDRA==\n"_s << true << QByteArray("ABCD");
    QTest::newRow("CRLF and spaces around") << u"  \tQUJDRA==\r\n"_s << true << QByteArray("ABCD");
    // Empty text is a success holding no bytes, which is not the same result as the empty optional
    // that reports failure.
    QTest::newRow("empty") << u""_s << true << QByteArray();
    // White space is dropped at the ends only. The same characters without the break decode to
    // "ABCD" in the rows above.
    QTest::newRow("line break inside") << u"QUJD\nRA=="_s << false << QByteArray();
    QTest::newRow("space inside") << u"QUJD RA=="_s << false << QByteArray();
    QTest::newRow("missing padding") << u"QUI"_s << false << QByteArray();
    QTest::newRow("missing both pads") << u"QQ"_s << false << QByteArray();
    QTest::newRow("one of two pads") << u"QQ="_s << false << QByteArray();
    // Eight characters are a multiple of four, so a check of the length alone would let this pass;
    // the second group holds nothing but padding.
    QTest::newRow("too much padding") << u"QUJD===="_s << false << QByteArray();
    QTest::newRow("pad inside") << u"QU=D"_s << false << QByteArray();
    // Each half decodes to "A" by itself, but padding may only end the whole text.
    QTest::newRow("padded twice") << u"QQ==QQ=="_s << false << QByteArray();
    // The URL-safe variant writes - and _ where the standard alphabet has + and /. The length is
    // right, so only the alphabet can refuse it.
    QTest::newRow("url-safe alphabet") << u"-_-_"_s << false << QByteArray();
    QTest::newRow("non-ASCII") << u"QUJé"_s << false << QByteArray();
}

void TestUpdateFeed::base64Text() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);

    const std::optional<QByteArray> decoded = decodeBase64Text(text);
    // QCOMPARE returns from the slot when it fails, so the dereference below is reached only when
    // a value is present.
    QCOMPARE(decoded.has_value(), valid);
    if (valid)
        QCOMPARE(*decoded, bytes);
}

void TestUpdateFeed::base64BodyMustBeUtf8() {
    QCOMPARE(decodeBase64Body("QUJD\n"), std::optional<QByteArray>("ABC"));
    // The byte 0xFF cannot occur in UTF-8. A decoder that skipped unknown bytes would still find
    // "ABC" here.
    QVERIFY(!decodeBase64Body("QUJD\xff\n").has_value());
}

void TestUpdateFeed::rfc8032Vectors_data() {
    QTest::addColumn<QByteArray>("seed");
    QTest::addColumn<QByteArray>("publicKey");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("signature");

    // RFC 8032, section 7.1, tests 1 and 2.
    QTest::newRow("test 1")
        << hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
        << hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a") << QByteArray()
        << hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61"
               "e"
               "39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    // This message is the single byte 0x72, while test 1 signs an empty message, so both an empty
    // and a non-empty input are covered.
    QTest::newRow("test 2")
        << hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb")
        << hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c") << hex("72")
        << hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458"
               "f"
               "3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
}

void TestUpdateFeed::rfc8032Vectors() {
    QFETCH(QByteArray, seed);
    QFETCH(QByteArray, publicKey);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, signature);

    const std::optional<FeedKeyPair> pair = feedKeyPairFromSeed(seed);
    QVERIFY(pair.has_value());
    QCOMPARE(pair->publicKey, publicKey);
    // Ed25519 signatures are deterministic: the same seed and message give the same bytes each
    // time, so the result can be compared with the published one directly.
    QCOMPARE(signFeed(seed, message), signature);
    QVERIFY(verifyFeedSignature(publicKey, message, signature));

    // Appending works for the empty message of test 1 too, where there is no byte to alter.
    QByteArray otherMessage = message + 'x';
    QVERIFY(!verifyFeedSignature(publicKey, otherMessage, signature));
    QByteArray flipped = signature;
    // XOR with 1 changes the byte whatever its value, for example e2 to e3 in test 1, so the
    // flipped signature is sure to differ.
    flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
    QVERIFY(!verifyFeedSignature(publicKey, message, flipped));
}

void TestUpdateFeed::signAndVerify() {
    const FeedKeyPair pair = generateFeedKeyPair();
    const FeedKeyPair other = generateFeedKeyPair();
    QCOMPARE(pair.seed.size(), kFeedSeedSize);
    QCOMPARE(pair.publicKey.size(), kFeedPublicKeySize);
    // Two calls must not return the same seed; with random 32-byte seeds a chance collision is
    // negligible.
    QVERIFY(pair.seed != other.seed);

    const QByteArray feed = feedWithBuild("3");
    const QByteArray signature = signFeed(pair.seed, feed);
    QCOMPARE(signature.size(), kFeedSignatureSize);
    QVERIFY(verifyFeedSignature(pair.publicKey, feed, signature));
    QVERIFY(!verifyFeedSignature(other.publicKey, feed, signature));
    // Wrong lengths simply do not verify.
    QVERIFY(!verifyFeedSignature(pair.publicKey.left(31), feed, signature));
    // QByteArray counts a zero byte like any other, so this is 65 bytes. A check that read just
    // the first 64 would accept it.
    QVERIFY(!verifyFeedSignature(pair.publicKey, feed, signature + '\0'));
    QVERIFY(!verifyFeedSignature(pair.publicKey, feed, signature.left(63)));
    // signFeed reports a seed of the wrong length by an empty array, not by an optional, so its
    // callers have to test for emptiness.
    QVERIFY(signFeed(pair.seed.left(31), feed).isEmpty());
}

void TestUpdateFeed::decode_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodes");

    auto row = [](const char* name, const QByteArray& json, bool decodes) {
        QTest::newRow(name) << json << decodes;
    };
    row("minimal", feedWithBuild("12"), true);
    row("no apps", R"({"apps":[]})", true);
    row("empty versions", R"({"apps":[{"id":"tovira","versions":[]}]})", true);
    row("notes absent, null and given",
        R"({"apps":[{"id":"a","versions":[{"version":"1","build":1},)"
        R"({"version":"2","build":2,"notes":null,"notes_en":null},)"
        R"({"version":"3","build":3,"notes":["x"],"notes_en":[]}]}]})",
        true);
    // The exact-integer rule binds "build" alone: fractions and exponents are fine under keys the
    // decoder does not use, as long as the JSON is well formed.
    row("unknown keys ignored",
        R"({"apps":[{"id":"a","url":{"deep":[1,2.5,true,null]},"versions":[]}],"x":1e9})", true);
    row("escapes", R"({"apps":[{"id":"tr\u00e0 \ud83d\ude00 \"\\\/\n","versions":[]}]})", true);
    row("byte order mark", "\xEF\xBB\xBF" + feedWithBuild("1"), true);
    row("white space everywhere", " \n{ \"apps\" :\t[ ] }\r\n", true);

    row("build in quotes", feedWithBuild(R"("12")"), false);
    row("build with fraction", feedWithBuild("12.5"), false);
    // Equal to 12 in value but refused for its spelling. A parser that turns numbers into doubles
    // could not tell the two apart.
    row("build written as 12.0", feedWithBuild("12.0"), false);
    row("build with exponent", feedWithBuild("1e1"), false);
    // One more than the largest qint64, which buildIsExact accepts. This value would still fit an
    // unsigned 64-bit integer; the next row fits neither.
    row("build beyond 64 bits", feedWithBuild("9223372036854775808"), false);
    row("build far beyond 64 bits", feedWithBuild("99999999999999999999999"), false);
    row("build null", feedWithBuild("null"), false);
    // JSON's own grammar forbids a leading zero and a plus sign, so here the whole document is
    // malformed, not just the field.
    row("build with leading zero", feedWithBuild("012"), false);
    row("build with plus", feedWithBuild("+12"), false);
    row("build missing", R"({"apps":[{"id":"a","versions":[{"version":"1"}]}]})", false);
    row("version missing", R"({"apps":[{"id":"a","versions":[{"build":1}]}]})", false);
    row("version a number", R"({"apps":[{"id":"a","versions":[{"version":1,"build":1}]}]})", false);
    row("notes a string",
        R"({"apps":[{"id":"a","versions":[{"version":"1","build":1,"notes":"x"}]}]})", false);
    // One bad line in the notes rejects the whole document; it is not dropped to save the rest.
    row("notes with a number",
        R"({"apps":[{"id":"a","versions":[{"version":"1","build":1,"notes":["x",2]}]}]})", false);
    // null may stand for the whole list, as in the accepted row above, but not for a line within
    // it.
    row("notes_en with null line",
        R"({"apps":[{"id":"a","versions":[{"version":"1","build":1,"notes_en":[null]}]}]})", false);
    row("id missing", R"({"apps":[{"versions":[]}]})", false);
    row("id a number", R"({"apps":[{"id":1,"versions":[]}]})", false);
    row("versions missing", R"({"apps":[{"id":"a"}]})", false);
    row("versions null", R"({"apps":[{"id":"a","versions":null}]})", false);
    row("version not an object", R"({"apps":[{"id":"a","versions":[1]}]})", false);
    row("app not an object", R"({"apps":["a"]})", false);
    // Keys are matched with their case, so "Apps" counts as an unknown key and the required "apps"
    // is absent.
    row("apps missing", R"({"Apps":[]})", false);
    row("apps an object", R"({"apps":{}})", false);
    row("top level an array", R"([{"apps":[]}])", false);
    row("empty body", "", false);
    row("trailing comma", R"({"apps":[],})", false);
    row("comment", R"({"apps":[] /* none */})", false);
    row("garbage after", R"({"apps":[]} x)", false);
    row("two documents", R"({"apps":[]}{"apps":[]})", false);
    row("truncated", R"({"apps":[{"id":"a","versions":[)", false);
    row("single quotes", R"({'apps':[]})", false);
    // 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and cannot continue it.
    row("bad UTF-8 in a string", "{\"apps\":[{\"id\":\"\xC3\x28\",\"versions\":[]}]}", false);
    row("lone surrogate", R"({"apps":[{"id":"\ud83d","versions":[]}]})", false);
    // This literal is not raw, so \t is a real tab byte, which JSON allows in a string only in
    // escaped form.
    row("control character in a string", "{\"apps\":[{\"id\":\"a\tb\",\"versions\":[]}]}", false);
    row("bad escape", R"({"apps":[{"id":"\x41","versions":[]}]})", false);
    // The 200 brackets are balanced and sit under an unknown key, so depth is the only ground for
    // refusal: ignored values count towards the limit too.
    row("too deep", R"({"apps":[],"x":)" + QByteArray(200, '[') + QByteArray(200, ']') + "}",
        false);
}

void TestUpdateFeed::decode() {
    QFETCH(QByteArray, json);
    QFETCH(bool, decodes);
    QCOMPARE(decodeUpdateFeed(json).has_value(), decodes);
}

void TestUpdateFeed::buildIsExact_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("build");

    QTest::newRow("small") << QByteArray("12") << qint64(12);
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    // JSON permits -0, and an integer has no negative zero, so it has to come out as plain 0.
    QTest::newRow("minus zero") << QByteArray("-0") << qint64(0);
    QTest::newRow("negative") << QByteArray("-3") << qint64(-3);
    // Doubles cannot hold these exactly.
    QTest::newRow("2^53 + 1") << QByteArray("9007199254740993") << qint64(9007199254740993);
    // As a double this would round up to 2^63, which is outside the range of qint64.
    QTest::newRow("largest") << QByteArray("9223372036854775807")
                             << std::numeric_limits<qint64>::max();
    // The magnitude 2^63 does not fit a positive qint64, so reading the digits first and negating
    // afterwards would overflow.
    QTest::newRow("smallest") << QByteArray("-9223372036854775808")
                              << std::numeric_limits<qint64>::min();
}

void TestUpdateFeed::buildIsExact() {
    QFETCH(QByteArray, text);
    QFETCH(qint64, build);

    const std::optional<UpdateFeed> feed = decodeUpdateFeed(feedWithBuild(text));
    // The optional must be checked before it is dereferenced, and the sizes below before each
    // index; a failed check leaves the slot at once.
    QVERIFY(feed.has_value());
    QCOMPARE(feed->apps.size(), 1);
    QCOMPARE(feed->apps[0].id, u"tovira"_s);
    QCOMPARE(feed->apps[0].versions.size(), 1);
    QCOMPARE(feed->apps[0].versions[0].version, u"1.0"_s);
    QCOMPARE(feed->apps[0].versions[0].build, build);
}

void TestUpdateFeed::newestVersion_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("appID");
    QTest::addColumn<QString>("version");  // empty: none found

    // Build 13 stands between 11 and 12, so taking the first or the last version of the entry
    // would give the wrong answer.
    const QByteArray twoApps = R"({"apps":[
        {"id":"other","versions":[{"version":"9","build":900}]},
        {"id":"tovira","versions":[{"version":"1.1","build":11},{"version":"1.3","build":13},
                                   {"version":"1.2","build":12}]},
        {"id":"tovira","versions":[{"version":"2.0","build":20}]}]})";
    // The second "tovira" entry, with a greater build, is never looked at.
    QTest::newRow("greatest build of the first match") << twoApps << u"tovira"_s << u"1.3"_s;
    QTest::newRow("other app") << twoApps << u"other"_s << u"9"_s;
    QTest::newRow("no such app") << twoApps << u"nothing"_s << u""_s;
    QTest::newRow("capitalised id never matches")
        << QByteArray(R"({"apps":[{"id":"Tovira","versions":[{"version":"1","build":1}]}]})")
        << u"tovira"_s << u""_s;
    // A later version replaces the choice only if its build is strictly greater: b with 7 beats a
    // with 5, then c with 7 leaves b in place.
    QTest::newRow("equal greatest builds: first listed")
        << QByteArray(R"({"apps":[{"id":"tovira","versions":[{"version":"a","build":5},)"
                      R"({"version":"b","build":7},{"version":"c","build":7}]}]})")
        << u"tovira"_s << u"b"_s;
    QTest::newRow("version text plays no part")
        << QByteArray(R"({"apps":[{"id":"tovira","versions":[{"version":"9.9","build":1},)"
                      R"({"version":"1.0","build":2}]}]})")
        << u"tovira"_s << u"1.0"_s;
    // -2 is greater than -5. A search that started from 0 as the greatest build so far would find
    // nothing here.
    QTest::newRow("negative builds")
        << QByteArray(R"({"apps":[{"id":"tovira","versions":[{"version":"a","build":-5},)"
                      R"({"version":"b","build":-2}]}]})")
        << u"tovira"_s << u"b"_s;
    // The first entry with the id settles the answer even when it has no versions; there is no
    // falling back to the next one.
    QTest::newRow("empty versions, later entry ignored")
        << QByteArray(R"({"apps":[{"id":"tovira","versions":[]},)"
                      R"({"id":"tovira","versions":[{"version":"1","build":1}]}]})")
        << u"tovira"_s << u""_s;
    // "trà" with a precomposed "à" in the feed, a combining grave in the id.
    QTest::newRow("canonically equivalent id")
        << QByteArray(R"({"apps":[{"id":"tr\u00e0","versions":[{"version":"1","build":1}]}]})")
        << u"tra\u0300"_s << u"1"_s;
}

void TestUpdateFeed::newestVersion() {
    QFETCH(QByteArray, json);
    QFETCH(QString, appID);
    QFETCH(QString, version);

    const std::optional<UpdateFeed> feed = decodeUpdateFeed(json);
    QVERIFY(feed.has_value());
    // The leading :: is required, because inside this slot the plain name means the slot itself
    // and hides the free function.
    const std::optional<UpdateFeed::Version> newest = ::newestVersion(*feed, appID);
    // An empty expected text stands for no result, so a row cannot expect a version whose text is
    // empty.
    QCOMPARE(newest.has_value(), !version.isEmpty());
    if (newest)
        QCOMPARE(newest->version, version);
}

void TestUpdateFeed::notesByLanguage_data() {
    QTest::addColumn<QByteArray>("notesJson");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("notes");

    const QStringList vi{u"Sửa lỗi"_s, u"Nhanh hơn"_s};
    const QStringList en{u"Fixes"_s};
    const QByteArray both = R"("notes":["Sửa lỗi","Nhanh hơn"],"notes_en":["Fixes"])";
    QTest::newRow("vi with both") << both << u"vi"_s << vi;
    QTest::newRow("en with both") << both << u"en"_s << en;
    // For English, null counts as not given, just like an absent key, and the Vietnamese lines are
    // used instead.
    QTest::newRow("en, notes_en null")
        << QByteArray(R"("notes":["Sửa lỗi","Nhanh hơn"],"notes_en":null)") << u"en"_s << vi;
    QTest::newRow("en, notes_en absent")
        << QByteArray(R"("notes":["Sửa lỗi","Nhanh hơn"])") << u"en"_s << vi;
    // An empty list does count as given, so it is returned as it is and "notes" is not consulted.
    QTest::newRow("en, notes_en empty")
        << QByteArray(R"("notes":["Sửa lỗi"],"notes_en":[])") << u"en"_s << QStringList();
    // The fallback goes one way: Vietnamese readers are not shown the English lines.
    QTest::newRow("vi, only notes_en")
        << QByteArray(R"("notes_en":["Fixes"])") << u"vi"_s << QStringList();
    QTest::newRow("none at all") << QByteArray() << u"en"_s << QStringList();
}

void TestUpdateFeed::notesByLanguage() {
    QFETCH(QByteArray, notesJson);
    QFETCH(QString, code);
    QFETCH(QStringList, notes);

    // The version object is left open after "build":1 so that the row's keys can be added. The
    // comma comes only with them, since the decoder refuses a trailing comma.
    QByteArray json = R"({"apps":[{"id":"tovira","versions":[{"version":"1","build":1)";
    if (!notesJson.isEmpty())
        json += "," + notesJson;
    json += "}]}]}";
    const std::optional<UpdateFeed> feed = decodeUpdateFeed(json);
    QVERIFY(feed.has_value());
    QCOMPARE(notesFor(feed->apps[0].versions[0], code), notes);
}

// The steps build on each other: keygen writes the secret, sign uses it to write the .sig file,
// and verify checks that file. The exit codes expected are 0 for success, 1 when a signature does
// not match and 2 when the tool refuses the job.
void TestUpdateFeed::feedTool() {
    // An unset variable gives an empty path, which does not exist, so the test fails rather than
    // being skipped.
    const QString tool = qEnvironmentVariable("TOVIRA_FEED_TOOL");
    QVERIFY2(QFile::exists(tool), "TOVIRA_FEED_TOOL must name the tovira-feed program");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Returns the exit code, or -1 if the program did not start, ran past 30 seconds or crashed.
    // No call below expects -1, so each of these cases fails the test.
    auto run = [&](const QStringList& args, QByteArray* out = nullptr) {
        QProcess process;
        process.start(tool, args);
        if (!process.waitForFinished(30000))
            return -1;
        if (out)
            *out = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };

    const QString secret = dir.filePath(u"secret.key"_s);
    QByteArray printed;
    QCOMPARE(run({u"keygen"_s, secret}, &printed), 0);
    QFile secretFile(secret);
    // The User flags describe the rights of whoever runs the test and would repeat the owner's, so
    // they are masked out. What remains must be owner read and write exactly; a group or other bit
    // fails the comparison.
    QCOMPARE(secretFile.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(secretFile.open(QIODevice::ReadOnly));
    const QByteArray secretText = secretFile.readAll().trimmed();
    secretFile.close();
    // The printed line is the public key of the stored seed, and nothing of
    // the seed is printed.
    const std::optional<QByteArray> seed = decodeBase64Body(secretText);
    QVERIFY(seed.has_value());
    const std::optional<FeedKeyPair> pair = feedKeyPairFromSeed(*seed);
    QVERIFY(pair.has_value());
    const QString publicKey = QString::fromLatin1(printed.trimmed());
    QCOMPARE(decodeBase64Text(publicKey), std::optional<QByteArray>(pair->publicKey));
    QVERIFY(!printed.contains(secretText));
    // An existing key is never overwritten.
    QCOMPARE(run({u"keygen"_s, secret}), 2);
    // Opening the file again reads it from the start, which shows that the refused keygen left the
    // content as it was.
    QVERIFY(secretFile.open(QIODevice::ReadOnly));
    QCOMPARE(secretFile.readAll().trimmed(), secretText);
    secretFile.close();

    const QString feedPath = dir.filePath(u"feed.json"_s);
    QFile feed(feedPath);
    QVERIFY(feed.open(QIODevice::WriteOnly));
    // The signature covers the raw bytes of the file, so the final line break must be part of the
    // body verified below.
    const QByteArray body = feedWithBuild("7") + "\n";
    feed.write(body);
    // Closing flushes the buffered bytes to disk; before that the tool could read an incomplete
    // file.
    feed.close();
    QCOMPARE(run({u"sign"_s, secret, feedPath}), 0);
    QFile signatureFile(feedPath + u".sig"_s);
    QVERIFY(signatureFile.open(QIODevice::ReadOnly));
    const std::optional<QByteArray> signature = decodeBase64Body(signatureFile.readAll());
    signatureFile.close();
    QVERIFY(signature.has_value());
    // Checks the tool's output with the library directly, so a mistake shared by the tool's sign
    // and verify commands would not go unnoticed.
    QVERIFY(verifyFeedSignature(pair->publicKey, body, *signature));

    QCOMPARE(run({u"verify"_s, publicKey, feedPath}), 0);
    // A well-formed key of the right length that belongs to another seed, so the tool must answer
    // 1 for a mismatch, not 2.
    const QString otherKey = QString::fromLatin1(generateFeedKeyPair().publicKey.toBase64());
    QCOMPARE(run({u"verify"_s, otherKey, feedPath}), 1);
    // One more space leaves the JSON valid and its meaning unchanged, yet the old signature no
    // longer fits, as it is bound to the bytes.
    QVERIFY(feed.open(QIODevice::Append));
    feed.write(" ");
    feed.close();
    QCOMPARE(run({u"verify"_s, publicKey, feedPath}), 1);

    // A feed the program could not read is not signed.
    const QString broken = dir.filePath(u"broken.json"_s);
    QFile brokenFile(broken);
    QVERIFY(brokenFile.open(QIODevice::WriteOnly));
    // The inner quotes make the build a string, which decodeUpdateFeed rejects, although the file
    // is valid JSON.
    brokenFile.write(feedWithBuild(R"("7")"));
    brokenFile.close();
    QCOMPARE(run({u"sign"_s, secret, broken}), 2);
    QVERIFY(!QFile::exists(broken + u".sig"_s));
}

// Runs the slots under QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestUpdateFeed)
#include "TestUpdateFeed.moc"
