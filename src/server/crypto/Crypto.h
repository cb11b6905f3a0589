#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>

// libsodium's primitives as the service uses them. Every function may run on any
// thread; sodium is initialised on first use.
namespace ombrix::server::crypto {

// Fills the process's first call with sodium_init; throws std::runtime_error when the
// library cannot start (no entropy source).
void ensureInitialised();

// `byteCount` random bytes, URL-safe base64 without padding (A-Z a-z 0-9 - _).
QString randomToken(int byteCount = 32);
QByteArray randomBytes(int byteCount);

QByteArray sha256(const QByteArray &data);
// Lower-case hexadecimal of the SHA-256 of `data`.
QString sha256Hex(const QByteArray &data);
// The SHA-256 of bytes that come in pieces (a stored file read or received piece by
// piece).
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream &) = delete;
    Sha256Stream &operator=(const Sha256Stream &) = delete;
    void update(const char *data, std::size_t size);
    // Lower-case hexadecimal of the digest; the stream is used up.
    QString finishHex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// HMAC-SHA-256 of `data` under `key` (any length).
QByteArray hmacSha256(const QByteArray &key, const QByteArray &data);

// Whether `a` and `b` hold the same bytes, in time that depends on their length only.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

QString base64Url(const QByteArray &bytes);
// Unpadded or padded URL-safe base64; nullopt-like empty result with ok=false on bad input.
QByteArray fromBase64Url(const QString &text, bool *ok = nullptr);

} // namespace ombrix::server::crypto
