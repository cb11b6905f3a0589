/*
 * Derives a separate key for each purpose from one 32-byte secret, then signs or encrypts with the
 * derived key, not with the secret itself. Signing goes through subkey and HMAC. Sealing adds a
 * second HMAC step that mixes in the key context, and opening repeats the same derivation, so both
 * sides must be given identical contexts.
 */
#include "server/crypto/SecretKey.h"

#include "server/crypto/Crypto.h"

#include <sodium.h>

#include <stdexcept>

namespace ombrix::server::crypto {

SecretKey::SecretKey(QByteArray bytes)
    : m_bytes(std::move(bytes))
{
}

SecretKey SecretKey::fromBytes(const QByteArray &bytes)
{
    // The private constructor checks nothing, so this is where the length of bytes from outside is
    // enforced.
    if (bytes.size() != kSize)
        throw std::runtime_error("a secret key holds exactly 32 bytes");
    return SecretKey(bytes);
}

SecretKey SecretKey::generate()
{
    return SecretKey(randomBytes(kSize));
}

QByteArray SecretKey::subkey(const QByteArray &purpose) const
{
    // The stored bytes are the HMAC key and the prefixed purpose is the message. Changing the
    // prefix would invalidate every signature and sealed text made so far.
    return hmacSha256(m_bytes, QByteArrayLiteral("ombrix-subkey:") + purpose);
}

QByteArray SecretKey::sign(const QByteArray &purpose, const QByteArray &data) const
{
    return hmacSha256(subkey(purpose), data);
}

bool SecretKey::verify(const QByteArray &purpose, const QByteArray &data, const QByteArray &mac) const
{
    return constantTimeEquals(sign(purpose, data), mac);
}

QByteArray SecretKey::seal(const QByteArray &plainText, const QByteArray &context, const QByteArray &keyContext) const
{
    ensureInitialised();
    // An empty keyContext still passes through the HMAC, so the key has the 32 bytes XChaCha20
    // needs in either case.
    const QByteArray key = hmacSha256(subkey(QByteArrayLiteral("seal")), keyContext);
    // Layout: 24 bytes of nonce, the encrypted text, 16 bytes of tag. A 10-byte text gives 50
    // bytes.
    QByteArray out(
        crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plainText.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES,
        Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(out.data());
    // Drawn anew for each call: repeating a nonce under one key would break the encryption. At 24
    // bytes, random choice needs no counter.
    randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &written,
        reinterpret_cast<const unsigned char *>(plainText.constData()),
        static_cast<unsigned long long>(plainText.size()), reinterpret_cast<const unsigned char *>(context.constData()),
        static_cast<unsigned long long>(context.size()), nullptr, nonce,
        reinterpret_cast<const unsigned char *>(key.constData()));
    // The count written covers text and tag but not the nonce in front.
    out.resize(static_cast<qsizetype>(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + written));
    return out;
}

std::optional<QByteArray> SecretKey::open(
    const QByteArray &sealed, const QByteArray &context, const QByteArray &keyContext) const
{
    ensureInitialised();
    constexpr auto overhead = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
    // Keeps the size computed below from going negative. Exactly 40 bytes can still open, to an
    // empty text, which differs from nullopt.
    if (sealed.size() < static_cast<qsizetype>(overhead))
        return std::nullopt;
    const QByteArray key = hmacSha256(subkey(QByteArrayLiteral("seal")), keyContext);
    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.constData());
    QByteArray plain(sealed.size() - static_cast<qsizetype>(overhead), Qt::Uninitialized);
    unsigned long long written = 0;
    // The tag check covers the text and the context; a changed byte, another context or another
    // key all end in the same nullopt.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char *>(plain.data()), &written, nullptr,
            nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            static_cast<unsigned long long>(sealed.size()) - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            reinterpret_cast<const unsigned char *>(context.constData()),
            static_cast<unsigned long long>(context.size()), nonce,
            reinterpret_cast<const unsigned char *>(key.constData()))
        != 0)
        return std::nullopt;
    plain.resize(static_cast<qsizetype>(written));
    return plain;
}

} // namespace ombrix::server::crypto
