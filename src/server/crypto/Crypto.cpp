/*
 * Wraps libsodium and Qt's Base64 to supply random bytes and tokens, SHA-256 digests, keyed MACs
 * and a comparison for secret values. Functions that start work in libsodium call
 * ensureInitialised first, so callers need no setup step. Sha256Stream hashes data piece by piece:
 * construct it, call update for each piece in order, then finishHex once.
 */
#include "server/crypto/Crypto.h"

#include <sodium.h>

#include <mutex>
#include <stdexcept>

namespace ombrix::server::crypto {

void ensureInitialised()
{
    static std::once_flag once;
    static bool ready = false;
    // sodium_init returns 1 when the library is already set up, so only a negative result is
    // failure. A failure isn't retried: the flag is spent, and each later call throws too.
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}

QByteArray randomBytes(int byteCount)
{
    ensureInitialised();
    QByteArray bytes(byteCount, Qt::Uninitialized);
    randombytes_buf(bytes.data(), static_cast<size_t>(bytes.size()));
    return bytes;
}

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray fromBase64Url(const QString &text, bool *ok)
{
    // Without the abort option Qt skips invalid characters, and several texts would decode to the
    // same bytes.
    const auto result = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (ok)
        *ok = static_cast<bool>(result);
    // Empty text and a failed decode both return an empty array; only `ok` tells them apart.
    return result ? *result : QByteArray();
}

QString randomToken(int byteCount)
{
    // 32 bytes become 43 characters, as the padding is dropped.
    return base64Url(randomBytes(byteCount));
}

QByteArray sha256(const QByteArray &data)
{
    ensureInitialised();
    QByteArray digest(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    crypto_hash_sha256(reinterpret_cast<unsigned char *>(digest.data()),
        reinterpret_cast<const unsigned char *>(data.constData()), static_cast<unsigned long long>(data.size()));
    return digest;
}

QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(sha256(data).toHex());
}

struct Sha256Stream::State {
    crypto_hash_sha256_state hash;
};

Sha256Stream::Sha256Stream()
    : m_state(std::make_unique<State>())
{
    ensureInitialised();
    crypto_hash_sha256_init(&m_state->hash);
}

// Defined where State is complete, which unique_ptr needs to delete it.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(const char *data, std::size_t size)
{
    crypto_hash_sha256_update(
        &m_state->hash, reinterpret_cast<const unsigned char *>(data), static_cast<unsigned long long>(size));
}

QString Sha256Stream::finishHex()
{
    QByteArray digest(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    // Finalising ends the state, and nothing here initialises it again.
    crypto_hash_sha256_final(&m_state->hash, reinterpret_cast<unsigned char *>(digest.data()));
    return QString::fromLatin1(digest.toHex());
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &data)
{
    ensureInitialised();
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(
        &state, reinterpret_cast<const unsigned char *>(key.constData()), static_cast<size_t>(key.size()));
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(data.constData()),
        static_cast<unsigned long long>(data.size()));
    QByteArray mac(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char *>(mac.data()));
    // The state is derived from the key, so it's wiped before the stack is reused.
    sodium_memzero(&state, sizeof state);
    return mac;
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    ensureInitialised();
    // Compare digests, so the time does not even depend on where a shorter input ends.
    const QByteArray da = sha256(a);
    const QByteArray db = sha256(b);
    // sodium_memcmp needs equal lengths, which two 32-byte digests always have, even for inputs of
    // 5 and 40 bytes.
    return sodium_memcmp(da.constData(), db.constData(), static_cast<size_t>(da.size())) == 0 && a.size() == b.size();
}

} // namespace ombrix::server::crypto
