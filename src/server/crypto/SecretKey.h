#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The service's own secret: 32 random bytes that every instance on one database shares
// (the configuration reads or makes its key file). It keys the
// HMAC of signed storage targets and the authenticated encryption of what the service
// must keep readable (outside accounts' tokens, a rotated session within its reuse
// window). The bytes never reach a log or an error message.
namespace ombrix::server::crypto {

class SecretKey {
public:
    static constexpr int kSize = 32;

    static SecretKey fromBytes(const QByteArray &bytes); // exactly kSize bytes
    static SecretKey generate();

    // HMAC-SHA-256 of `data` under a key derived from this one for `purpose` (so one
    // purpose's signatures never pass as another's).
    QByteArray sign(const QByteArray &purpose, const QByteArray &data) const;
    bool verify(const QByteArray &purpose, const QByteArray &data, const QByteArray &mac) const;

    // XChaCha20-Poly1305: a random nonce followed by the sealed text. `context` is
    // authenticated but not stored (what the text belongs to: a row's id, a token's
    // hash), so a sealed text moved to another row does not open. `keyContext` joins
    // the key: a sealed text opens only for who also holds it (a token the database
    // keeps only as a hash), so neither the database nor this key alone open it.
    QByteArray seal(const QByteArray &plainText, const QByteArray &context, const QByteArray &keyContext = {}) const;
    std::optional<QByteArray> open(
        const QByteArray &sealed, const QByteArray &context, const QByteArray &keyContext = {}) const;

private:
    explicit SecretKey(QByteArray bytes);
    QByteArray subkey(const QByteArray &purpose) const;
    QByteArray m_bytes;
};

} // namespace ombrix::server::crypto
