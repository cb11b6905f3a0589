/*
 * Computes SHA-256 digests as hex text, for bytes in memory and for files read chunk by chunk. The
 * file functions build on one incremental hasher, and the asynchronous ones run the same blocking
 * file hash on worker threads. Failures surface as `MediaError` exceptions, which the batch
 * function holds back until every file is done.
 */
#include "media/AssetHasher.h"

#include "foundation/Async.h"
#include "foundation/WorkerPool.h"
#include "media/MediaError.h"

#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/evp.h>

#include <vector>

namespace ombrix::media::AssetHasher {

QString hexString(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex());
}

struct Sha256::Context {
    EVP_MD_CTX *context = nullptr;
    // Freeing null is allowed, so this also covers a context that could not be allocated.
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256()
    : m_context(std::make_unique<Context>())
{
    m_context->context = EVP_MD_CTX_new();
    if (!m_context->context || EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr) != 1)
        throw MediaError(MediaError::Kind::Other, QStringLiteral("SHA-256: the digest cannot be made"));
}

// Defaulted here, where `Context` is complete, as the owning pointer needs to delete it.
Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView bytes)
{
    if (!bytes.isEmpty() && EVP_DigestUpdate(m_context->context, bytes.data(), size_t(bytes.size())) != 1)
        throw MediaError(MediaError::Kind::Other, QStringLiteral("SHA-256: the digest cannot be fed"));
}

QByteArray Sha256::result()
{
    // Sized for the largest digest OpenSSL makes, then cut to the length reported, 32 bytes for
    // SHA-256.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    // Finishing ends the context's use for that message; the second init readies the same object
    // for the next one.
    if (EVP_DigestFinal_ex(m_context->context, reinterpret_cast<unsigned char *>(digest.data()), &length) != 1
        || EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr) != 1)
        throw MediaError(MediaError::Kind::Other, QStringLiteral("SHA-256: the digest cannot be finished"));
    digest.truncate(int(length));
    return digest;
}

QString sha256HexOfBytes(QByteArrayView bytes)
{
    Sha256 hash;
    hash.addData(bytes);
    return hexString(hash.result());
}

QString sha256Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw MediaError(MediaError::Kind::Io, QStringLiteral("open %1: %2").arg(path, file.errorString()));
    Sha256 hash;
    QByteArray chunk(kChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), kChunkSize);
        if (got < 0)
            throw MediaError(MediaError::Kind::Io, QStringLiteral("read %1: %2").arg(path, file.errorString()));
        if (got == 0)
            break;
        // Only the bytes just read count, since a read may fill less than the chunk.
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
                // Kept as a value so that one failing file does not end the waiting loop early.
                outcome.error = std::current_exception();
            }
            return outcome;
        }));
    }
    QHash<QString, QString> result;
    std::exception_ptr firstError;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        Outcome outcome = co_await running[size_t(i)];
        // First in list order, not in time: if the second and third paths fail, the second's error
        // is thrown.
        if (outcome.error && !firstError)
            firstError = outcome.error;
        result.insert(paths[i], outcome.digest);
    }
    // Any failure discards the whole result, including the digests that succeeded.
    if (firstError)
        std::rethrow_exception(firstError);
    co_return result;
}

} // namespace ombrix::media::AssetHasher
