#include "media/AssetHasher.h"

#include "foundation/Async.h"
#include "foundation/WorkerPool.h"
#include "media/MediaError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <vector>

namespace ombrix::media::AssetHasher {

QString hexString(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex());
}

QString sha256Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw MediaError(MediaError::Kind::Io, QStringLiteral("open %1: %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(kChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), kChunkSize);
        if (got < 0)
            throw MediaError(MediaError::Kind::Io, QStringLiteral("read %1: %2").arg(path, file.errorString()));
        if (got == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), got));
    }
    return hexString(hash.result());
}

QCoro::Task<QString> sha256HexAsync(QString path)
{
    return runOnWorker([path = std::move(path)] { return sha256Hex(path); });
}

QCoro::Task<QHash<QString, QString>> hashes(QStringList paths)
{
    struct Outcome {
        QString digest;
        std::exception_ptr error;
    };
    std::vector<QFuture<Outcome>> running;
    running.reserve(size_t(paths.size()));
    for (const QString &path : paths) {
        running.push_back(QtConcurrent::run(workerPool(), [path] {
            Outcome outcome;
            try {
                outcome.digest = sha256Hex(path);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        }));
    }
    QHash<QString, QString> result;
    std::exception_ptr firstError;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        Outcome outcome = co_await running[size_t(i)];
        if (outcome.error && !firstError)
            firstError = outcome.error;
        result.insert(paths[i], outcome.digest);
    }
    if (firstError)
        std::rethrow_exception(firstError);
    co_return result;
}

} // namespace ombrix::media::AssetHasher
