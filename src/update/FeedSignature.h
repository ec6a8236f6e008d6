// Ed25519 signatures over the update feed (RFC 8032: no pre-hash, no
// context), and the strict Base64 text in which keys and signatures travel.
//
// The checker only verifies; tovira-feed also makes keys and signs. The
// secret side is the 32-byte seed of RFC 8032, so keys can be moved to and
// from any standard Ed25519 tool. libsodium stays behind this header.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

inline constexpr qsizetype kFeedPublicKeySize = 32;
inline constexpr qsizetype kFeedSeedSize = 32;
inline constexpr qsizetype kFeedSignatureSize = 64;

// Removes white space and line breaks around `text`, then decodes the rest as
// standard Base64: only the 64-character alphabet, padded with "=" to a
// multiple of four. Anything else (a line break inside, missing or extra
// padding, the URL-safe alphabet) gives nothing. The empty text decodes to
// no bytes.
std::optional<QByteArray> decodeBase64Text(const QString& text);

// The same for a file body: the bytes must be valid UTF-8 first.
std::optional<QByteArray> decodeBase64Body(const QByteArray& body);

// True only when `signature` is a valid signature of `message` under
// `publicKey`. Keys and signatures of the wrong length do not verify.
bool verifyFeedSignature(const QByteArray& publicKey, const QByteArray& message,
                         const QByteArray& signature);

struct FeedKeyPair {
    QByteArray seed;  // secret
    QByteArray publicKey;
};

// A new key pair from the system's random source; both fields empty when
// there is none.
FeedKeyPair generateFeedKeyPair();
// The pair that belongs to a 32-byte seed; nothing for any other length.
std::optional<FeedKeyPair> feedKeyPairFromSeed(const QByteArray& seed);
// The 64-byte signature of `message`; empty for a seed of the wrong length.
QByteArray signFeed(const QByteArray& seed, const QByteArray& message);
