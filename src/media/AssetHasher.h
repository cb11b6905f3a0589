#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

namespace ombrix::media {

// SHA-256 digests of media files, for cache keys and upload manifests. A file is read
// in chunks of 1 MiB; digests are written as 64 lower-case hexadecimal digits.
namespace AssetHasher {

constexpr qint64 kChunkSize = 1048576;

// The 32 digest bytes as lower-case hex, two digits per byte in byte order.
QString hexString(const QByteArray &digest);

// A SHA-256 digest fed piece by piece, through the crypto library, which uses the
// processor's own SHA instructions where it has them (about ten times the speed of
// QCryptographicHash's). Throws MediaError(Other) when the library cannot make one.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(QByteArrayView bytes);
    // The 32 digest bytes of everything added; the digest then starts again, empty.
    QByteArray result();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// The digest of `bytes` as 64 lower-case hexadecimal digits.
QString sha256HexOfBytes(QByteArrayView bytes);

// Blocking. Throws MediaError(Io) when the file cannot be opened or read.
QString sha256Hex(const QString &path);

// The same on a worker thread; the error is rethrown in the awaiting coroutine.
QCoro::Task<QString> sha256HexAsync(QString path);

// Every file at once, on worker threads: path -> digest. The first failure ends the
// call with its error and no map.
QCoro::Task<QHash<QString, QString>> hashes(QStringList paths);

} // namespace AssetHasher
} // namespace ombrix::media
