#include "share/transport/ResumableUpload.h"

#include "api/Configuration.h"
#include "api/HttpTransfer.h"
#include "api/RemoteAPIError.h"
#include "api/TransportError.h"
#include "foundation/Async.h"
#include "render/ExportError.h"
#include "share/transport/ShareTemporaryFiles.h"
#include "share/transport/StorageRequestSupport.h"

#include <algorithm>
#include <array>
#include <limits>

namespace ombrix::share {

using api::RemoteAPIError;

namespace {

const QByteArray kTusVersion = QByteArrayLiteral("1.0.0");
const QString kResumablePath = QStringLiteral("/storage/v1/upload/resumable");
constexpr std::array<int, 5> kRetryDelaySeconds { 0, 3, 5, 10, 20 };
constexpr int kRetriesPerPosition = 5;
// Replies of these requests are a few bytes of headers or a short error text.
constexpr qint64 kMaxReplyBytes = 1024 * 1024;

QString localPath(const QUrl &fileURL)
{
    return fileURL.isLocalFile() ? fileURL.toLocalFile() : fileURL.path();
}

// The local file could not be read for a chunk: no retry can mend that.
bool isUnreadableFile(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const api::TransportError &error) {
        return error.networkError() == api::TransportError::unreadableBody().networkError();
    } catch (...) {
        return false;
    }
}

} // namespace

QUrl resumableUploadEndpoint(
    const QUrl &signedURL, const QString &projectDomainSuffix, const QString &storageDomainSuffix)
{
    if (!signedURL.isValid() || signedURL.isRelative())
        return signedURL;
    QUrl endpoint = signedURL;
    QString host = endpoint.host();
    if (!projectDomainSuffix.isEmpty() && !storageDomainSuffix.isEmpty()
        && host.endsWith(projectDomainSuffix, Qt::CaseInsensitive)
        && !host.endsWith(storageDomainSuffix, Qt::CaseInsensitive)) {
        host.replace(projectDomainSuffix, storageDomainSuffix, Qt::CaseInsensitive);
        endpoint.setHost(host);
    }
    endpoint.setPath(kResumablePath);
    endpoint.setQuery(QString());
    return endpoint.isValid() ? endpoint : signedURL;
}

QUrl resumableUploadEndpoint(const QUrl &signedURL)
{
    return resumableUploadEndpoint(signedURL,
        api::infoPlistString(QString::fromLatin1(kSupabaseProjectDomainKey), QStringLiteral(".supabase.co")),
        api::infoPlistString(QString::fromLatin1(kSupabaseStorageDomainKey), QStringLiteral(".storage.supabase.co")));
}

QStringList resumableUploadMetadata(const QMap<QString, QString> &entries)
{
    QStringList metadata;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
        metadata.append(it.key() + QLatin1Char(' ') + QString::fromLatin1(it.value().toUtf8().toBase64()));
    return metadata;
}

std::optional<std::int64_t> parseUploadOffset(const QByteArray &value)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    if (i == value.size())
        return std::nullopt;
    // Accumulated as a negative number, which reaches INT64_MIN.
    std::int64_t result = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < value.size(); ++i) {
        const char c = value[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        if (result < (kMin + digit) / 10)
            return std::nullopt;
        result = result * 10 - digit;
    }
    if (!negative) {
        if (result == kMin)
            return std::nullopt;
        return -result;
    }
    return result;
}

namespace {

// One PATCH of `length` bytes at `offset`: the bytes in memory, or a range of the file
// read as it is sent.
QCoro::Task<std::int64_t> sendChunk(QNetworkAccessManager &network, api::HttpBody chunk, std::int64_t length,
    QUrl uploadURL, std::int64_t offset, std::chrono::milliseconds timeout, std::stop_token stop,
    std::function<void(std::int64_t sent)> sentBytes)
{
    api::HttpRequest request;
    request.method = "PATCH";
    request.url = uploadURL;
    request.headers = {
        { "Tus-Resumable", kTusVersion },
        { "Upload-Offset", QByteArray::number(offset) },
        { "Content-Type", "application/offset+octet-stream" },
    };
    request.body = std::move(chunk);
    request.transferTimeout = timeout;
    request.credentialed = true; // the upload URL is the upload's key
    request.maxReplyBytes = kMaxReplyBytes;
    if (sentBytes)
        request.uploadProgress = [sentBytes](qint64 sent, qint64) { sentBytes(sent); };
    api::HttpResponse response;
    try {
        auto sending = api::sendHttp(network, std::move(request), stop);
        response = co_await std::move(sending);
    } catch (...) {
        detail::rethrowStopAware(std::current_exception(), stop);
    }
    if (!response.isHttp())
        throw RemoteAPIError::invalidResponse();
    if (!response.isSuccess())
        throw RemoteAPIError::http(response.status,
            detail::utf8Text(response.body).value_or(QStringLiteral("Resumable upload chunk failed.")));
    if (const std::optional<std::int64_t> held = parseUploadOffset(response.header("Upload-Offset")))
        co_return *held;
    co_return offset + length;
}

} // namespace

QCoro::Task<std::int64_t> sendResumableChunk(QNetworkAccessManager &network, QByteArray chunk, QUrl uploadURL,
    std::int64_t offset, std::chrono::milliseconds timeout, std::stop_token stop,
    std::function<void(std::int64_t sent)> sentBytes)
{
    const std::int64_t length = chunk.size();
    auto sending = sendChunk(network, api::HttpBody::bytes(std::move(chunk)), length, std::move(uploadURL), offset,
        timeout, std::move(stop), std::move(sentBytes));
    co_return co_await std::move(sending);
}

QCoro::Task<std::int64_t> fetchResumableOffset(
    QNetworkAccessManager &network, QUrl uploadURL, std::chrono::milliseconds timeout, std::stop_token stop)
{
    api::HttpRequest request;
    request.method = "HEAD";
    request.url = uploadURL;
    request.headers = { { "Tus-Resumable", kTusVersion } };
    request.transferTimeout = timeout;
    request.credentialed = true;
    request.maxReplyBytes = kMaxReplyBytes;
    api::HttpResponse response;
    try {
        auto asking = api::sendHttp(network, std::move(request), stop);
        response = co_await std::move(asking);
    } catch (...) {
        detail::rethrowStopAware(std::current_exception(), stop);
    }
    if (!response.isHttp())
        throw RemoteAPIError::invalidResponse();
    if (!response.isSuccess())
        throw RemoteAPIError::http(response.status, QStringLiteral("Could not resume upload."));
    co_return parseUploadOffset(response.header("Upload-Offset")).value_or(0);
}

QCoro::Task<void> uploadFileResumable(QNetworkAccessManager &network, QUrl fileURL, QUrl signedURL,
    HostedSignedUploadTarget target, StorageUploadOptions options, std::stop_token stop,
    std::function<void(std::int64_t sent)> sentBytes)
{
    exporting::throwIfCancelled(stop);
    const QString path = localPath(fileURL);
    const std::int64_t size = localFileSize(path);
    if (size <= 0)
        throw RemoteAPIError::invalidURL();
    const QUrl endpoint = resumableUploadEndpoint(signedURL);
    if (!detail::isAllowedUploadAddress(endpoint))
        throw RemoteAPIError::invalidURL();
    Clock &clock = options.clock ? *options.clock : Clock::system();

    // Creation.
    QStringList metadata = resumableUploadMetadata({
        { QStringLiteral("bucketName"), QStringLiteral("kova-exports") },
        { QStringLiteral("objectName"), target.path },
        { QStringLiteral("contentType"), target.contentType },
        { QStringLiteral("cacheControl"), QStringLiteral("3600") },
    });
    metadata.sort();
    api::HttpRequest creation;
    creation.method = "POST";
    creation.url = endpoint;
    creation.headers = {
        { "Tus-Resumable", kTusVersion },
        { "Upload-Length", QByteArray::number(size) },
        { "x-signature", target.token.toUtf8() },
        { "Upload-Metadata", metadata.join(QLatin1Char(',')).toUtf8() },
    };
    creation.transferTimeout = options.requestTimeout;
    creation.credentialed = true;
    creation.maxReplyBytes = kMaxReplyBytes;
    api::HttpResponse created;
    try {
        auto creating = api::sendHttp(network, std::move(creation), stop);
        created = co_await std::move(creating);
    } catch (...) {
        detail::rethrowStopAware(std::current_exception(), stop);
    }
    if (!created.isHttp())
        throw RemoteAPIError::invalidResponse();
    QUrl uploadURL;
    const QByteArray location = created.header("Location");
    if (!location.isEmpty()) {
        const QUrl reference = QUrl::fromEncoded(location, QUrl::StrictMode);
        if (reference.isValid())
            uploadURL = endpoint.resolved(reference);
    }
    // The upload URL is the upload's key: it may not lead to a plain-http outside host.
    if (!created.isSuccess() || !uploadURL.isValid() || !detail::isAllowedUploadAddress(uploadURL))
        throw RemoteAPIError::http(created.status,
            detail::utf8Text(created.body).value_or(QStringLiteral("Could not create resumable upload.")));

    // Chunks, each retried from the offset the server confirms.
    std::int64_t offset = 0;
    std::int64_t highestHeld = 0;
    int retries = 0;
    if (sentBytes)
        sentBytes(0);
    while (offset < size) {
        const std::int64_t start = offset;
        const std::int64_t length = std::min(size - start, kResumableChunkBytes);

        std::exception_ptr failure;
        try {
            std::function<void(std::int64_t)> chunkProgress;
            if (sentBytes)
                chunkProgress = [sentBytes, start](std::int64_t sent) { sentBytes(start + sent); };
            // The chunk is read from the file as it goes out, off this thread.
            auto sending = sendChunk(network, api::HttpBody::fileRange(path, start, length), length, uploadURL, start,
                options.requestTimeout, stop, std::move(chunkProgress));
            const std::int64_t held = co_await std::move(sending);
            // An answer that does not move past the chunk's start, or lies outside the
            // file, would send the same bytes for ever: it counts as a failed chunk.
            if (held <= start || held > size)
                throw RemoteAPIError::invalidResponse();
            offset = held;
            if (offset > highestHeld) {
                highestHeld = offset;
                retries = 0;
            }
            if (sentBytes)
                sentBytes(offset);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            continue;
        if (detail::isStopError(failure, stop))
            throw exporting::ExportError(exporting::ExportError::Kind::cancelled);
        if (retries >= kRetriesPerPosition || isUnreadableFile(failure))
            std::rethrow_exception(failure);
        auto waiting = detail::waitUnlessStopped(clock, std::chrono::seconds(kRetryDelaySeconds[retries]), stop);
        co_await std::move(waiting);
        std::exception_ptr queryFailure;
        try {
            auto asking = fetchResumableOffset(network, uploadURL, options.offsetQueryTimeout, stop);
            const std::int64_t held = co_await std::move(asking);
            if (held >= 0 && held <= size)
                offset = held;
        } catch (...) {
            queryFailure = std::current_exception();
        }
        // A failed query is dropped: the chunk is sent again from where it started.
        if (queryFailure && detail::isStopError(queryFailure, stop))
            throw exporting::ExportError(exporting::ExportError::Kind::cancelled);
        ++retries;
    }
}

} // namespace ombrix::share
