// tovira-feed: the publisher's tool for Tovira's signed update feed.
//
//   tovira-feed keygen SECRET_FILE   new key pair; the secret goes to a new
//                                    file that only its owner can read, the
//                                    public key (Base64) to standard output
//   tovira-feed sign SECRET_FILE FEED      writes FEED.sig
//   tovira-feed verify PUBLIC_KEY FEED     exit 0 when FEED.sig verifies,
//                                          1 when it does not
//
// The secret file holds the 32-byte Ed25519 seed of RFC 8032 in Base64 on one
// line; it is never printed. Signatures are plain Ed25519 over the feed file's
// exact bytes, written in Base64 with a final line break, so any standard
// tool can check them. Exit status 2: wrong use or a file that cannot be read
// or written.
#include "FeedSignature.h"
#include "UpdateChecker.h"
#include "UpdateFeed.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <cstdio>

namespace {

constexpr int kVerified = 0;
constexpr int kNotVerified = 1;
constexpr int kFailed = 2;

void say(FILE* stream, const QString& text) {
    std::fputs(qPrintable(text + u'\n'), stream);
}

int usage() {
    say(stderr, QStringLiteral("usage: tovira-feed keygen SECRET_FILE\n"
                               "       tovira-feed sign SECRET_FILE FEED\n"
                               "       tovira-feed verify PUBLIC_KEY FEED"));
    return kFailed;
}

// Wipes the secret's bytes when it goes out of scope.
struct Secret {
    QByteArray bytes;
    ~Secret() { bytes.fill('\0'); }
};

std::optional<QByteArray> readFile(const QString& path, qint64 limit = -1) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        say(stderr, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    return limit < 0 ? file.readAll() : file.read(limit + 1);
}

int keygen(const QString& secretPath) {
    FeedKeyPair pair = generateFeedKeyPair();
    const Secret seed{pair.seed};
    pair.seed.clear();
    const Secret secret{seed.bytes.toBase64() + '\n'};
    if (seed.bytes.isEmpty()) {
        say(stderr, QStringLiteral("no source of random numbers"));
        return kFailed;
    }
    // NewOnly: an existing key is never overwritten. The permissions apply
    // at creation, so the secret is never readable by others, not even
    // for a moment.
    QFile file(secretPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        say(stderr, QStringLiteral("cannot create %1: %2").arg(secretPath, file.errorString()));
        return kFailed;
    }
    if (file.write(secret.bytes) != secret.bytes.size() || !file.flush()) {
        say(stderr, QStringLiteral("cannot write %1: %2").arg(secretPath, file.errorString()));
        file.close();
        file.remove();
        return kFailed;
    }
    file.close();
    say(stdout, QString::fromLatin1(pair.publicKey.toBase64()));
    return kVerified;
}

int sign(const QString& secretPath, const QString& feedPath) {
    QFile secretFile(secretPath);
    if (secretFile.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
        say(stderr, QStringLiteral("warning: %1 can be read by other users").arg(secretPath));
    const std::optional<QByteArray> secretText = readFile(secretPath, 1024);
    if (!secretText)
        return kFailed;
    Secret text{*secretText};
    Secret seed{decodeBase64Body(text.bytes).value_or(QByteArray())};
    if (seed.bytes.size() != kFeedSeedSize) {
        say(stderr, QStringLiteral("%1 does not hold a secret key").arg(secretPath));
        return kFailed;
    }

    const std::optional<QByteArray> feed = readFile(feedPath);
    if (!feed)
        return kFailed;
    // Signing a feed that the program would reject helps nobody.
    if (feed->size() > UpdateChecker::kMaxFeedBytes) {
        say(stderr, QStringLiteral("%1 is larger than the %2 bytes Tovira reads")
                        .arg(feedPath)
                        .arg(UpdateChecker::kMaxFeedBytes));
        return kFailed;
    }
    if (!decodeUpdateFeed(*feed)) {
        say(stderr, QStringLiteral("%1 is not a valid update feed").arg(feedPath));
        return kFailed;
    }

    const QByteArray signature = signFeed(seed.bytes, *feed);
    const QString signaturePath = feedPath + QStringLiteral(".sig");
    QSaveFile out(signaturePath);
    if (signature.isEmpty() || !out.open(QIODevice::WriteOnly) ||
        out.write(signature.toBase64() + '\n') < 0 || !out.commit()) {
        say(stderr, QStringLiteral("cannot write %1: %2").arg(signaturePath, out.errorString()));
        return kFailed;
    }
    say(stdout, QStringLiteral("wrote %1").arg(signaturePath));
    return kVerified;
}

int verify(const QString& publicKeyText, const QString& feedPath) {
    const std::optional<QByteArray> feed = readFile(feedPath);
    if (!feed)
        return kFailed;
    const std::optional<QByteArray> key = decodeBase64Text(publicKeyText);
    if (!key || key->size() != kFeedPublicKeySize) {
        say(stderr, QStringLiteral("not a Base64 Ed25519 public key"));
        return kNotVerified;
    }
    const QString signaturePath = feedPath + QStringLiteral(".sig");
    QFile signatureFile(signaturePath);
    if (!signatureFile.open(QIODevice::ReadOnly)) {
        say(stderr,
            QStringLiteral("cannot read %1: %2").arg(signaturePath, signatureFile.errorString()));
        return kNotVerified;
    }
    const QByteArray body = signatureFile.read(UpdateChecker::kMaxSignatureBytes + 1);
    const std::optional<QByteArray> signature =
        body.size() > UpdateChecker::kMaxSignatureBytes ? std::nullopt : decodeBase64Body(body);
    if (!signature || !verifyFeedSignature(*key, *feed, *signature)) {
        say(stderr, QStringLiteral("%1 does not verify").arg(signaturePath));
        return kNotVerified;
    }
    if (!decodeUpdateFeed(*feed))
        say(stderr, QStringLiteral("warning: the signature verifies, but Tovira cannot read %1")
                        .arg(feedPath));
    say(stdout, QStringLiteral("%1 verifies").arg(signaturePath));
    return kVerified;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    if (args.size() == 2 && args[0] == QLatin1String("keygen"))
        return keygen(args[1]);
    if (args.size() == 3 && args[0] == QLatin1String("sign"))
        return sign(args[1], args[2]);
    if (args.size() == 3 && args[0] == QLatin1String("verify"))
        return verify(args[1], args[2]);
    return usage();
}
