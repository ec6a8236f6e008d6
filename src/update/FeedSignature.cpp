// libsodium's crypto_sign_* functions implement plain Ed25519; the secret key
// they use is the seed followed by the public key, rebuilt here from the seed
// for each signature and wiped afterwards.
#include "FeedSignature.h"

#include <QStringDecoder>

#include <sodium.h>

#include <array>

namespace {

// sodium_init is safe to call from several threads and more than once; it
// fails only when the system has no random source.
bool sodiumReady() {
    // The static runs sodium_init() once and keeps the outcome, even a failure, for the life of
    // the process. A result of 1 means it was already initialised, hence the test for >= 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool isBase64Letter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'+' || c == u'/';
}

const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

}  // namespace

// Whitespace is dropped at the ends only; a line break inside the text fails the letter check.
// Text that is blank after trimming yields an empty array and not nullopt, so callers must check
// the length they need.
std::optional<QByteArray> decodeBase64Text(const QString& text) {
    const QString trimmed = text.trimmed();
    // Qt's decoder accepts missing padding, so the shape is checked here.
    if (trimmed.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    // At most two padding signs are counted. In "A===" the third one falls to the letter loop
    // below, which rejects it.
    for (qsizetype i = trimmed.size(); i > 0 && trimmed[i - 1] == u'=' && padding < 2; --i)
        ++padding;
    for (qsizetype i = 0; i < trimmed.size() - padding; ++i) {
        if (!isBase64Letter(trimmed[i].unicode()))
            return std::nullopt;
    }
    const auto result = QByteArray::fromBase64Encoding(
        trimmed.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return result.decoded;
}

std::optional<QByteArray> decodeBase64Body(const QByteArray& body) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens as the result turns into a QString, so hasError() has to be asked after
    // this line. Stateless makes a sequence cut off at the end count as an error instead of
    // waiting for more input.
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return decodeBase64Text(text);
}

bool verifyFeedSignature(const QByteArray& publicKey, const QByteArray& message,
                         const QByteArray& signature) {
    // libsodium gets bare pointers for the key and signature and reads fixed lengths from them, so
    // a short array must be turned away before the call.
    if (publicKey.size() != kFeedPublicKeySize || signature.size() != kFeedSignatureSize ||
        !sodiumReady())
        return false;
    return crypto_sign_verify_detached(bytes(signature), bytes(message),
                                       static_cast<unsigned long long>(message.size()),
                                       bytes(publicKey)) == 0;
}

FeedKeyPair generateFeedKeyPair() {
    if (!sodiumReady())
        return {};
    QByteArray seed(kFeedSeedSize, Qt::Uninitialized);
    randombytes_buf(seed.data(), static_cast<size_t>(seed.size()));
    // The optional surely holds a pair here: the seed has the right size and sodiumReady() has
    // already returned true.
    FeedKeyPair pair = *feedKeyPairFromSeed(seed);
    sodium_memzero(seed.data(), static_cast<size_t>(seed.size()));
    return pair;
}

// The same seed gives the same pair every time, so the seed alone is enough to restore it. It is
// also returned inside the pair, which makes the whole result secret.
std::optional<FeedKeyPair> feedKeyPairFromSeed(const QByteArray& seed) {
    if (seed.size() != kFeedSeedSize || !sodiumReady())
        return std::nullopt;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
    QByteArray publicKey(kFeedPublicKeySize, Qt::Uninitialized);
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(publicKey.data()), secret.data(),
                             bytes(seed));
    // A plain memset on a buffer that is about to go away may be optimised out; sodium_memzero is
    // not.
    sodium_memzero(secret.data(), secret.size());
    return FeedKeyPair{seed, publicKey};
}

// An empty result means failure, and verifyFeedSignature() rejects it by its size. Ed25519 is
// deterministic, so signing the same bytes again gives the same signature.
QByteArray signFeed(const QByteArray& seed, const QByteArray& message) {
    if (seed.size() != kFeedSeedSize || !sodiumReady())
        return {};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    // The public key is filled only because the call demands a place for it; the signing below
    // needs just the secret key.
    crypto_sign_seed_keypair(publicKey.data(), secret.data(), bytes(seed));
    QByteArray signature(kFeedSignatureSize, Qt::Uninitialized);
    // The null pointer skips the length output, as a detached signature has a fixed size.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         bytes(message), static_cast<unsigned long long>(message.size()),
                         secret.data());
    sodium_memzero(secret.data(), secret.size());
    return signature;
}
