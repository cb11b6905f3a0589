#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

namespace ombrix::media {

// SHA-256 digests of media files, for cache keys and upload manifests. A file is read
// in chunks of 1 MiB; digests are written as 64 lower-case hexadecimal digits.
namespace AssetHasher {

constexpr qint64 kChunkSize = 1048576;

// The 32 digest bytes as lower-case hex, two digits per byte in byte order.
QString hexString(const QByteArray &digest);

// Blocking. Throws MediaError(Io) when the file cannot be opened or read.
QString sha256Hex(const QString &path);

// The same on a worker thread; the error is rethrown in the awaiting coroutine.
QCoro::Task<QString> sha256HexAsync(QString path);

// Every file at once, on worker threads: path -> digest. The first failure ends the
// call with its error and no map.
QCoro::Task<QHash<QString, QString>> hashes(QStringList paths);

} // namespace AssetHasher
} // namespace ombrix::media
