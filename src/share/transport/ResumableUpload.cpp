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

// One PATCH of `chunk` at `offset`.
api::HttpRequest chunkRequest(
    const QUrl &uploadURL, api::HttpBody chunk, std::int64_t offset, std::chrono::milliseconds timeout)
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
    return request;
}

// The offset the server holds after the PATCH of `length` bytes at `offset` that
// `response` answers: its "Upload-Offset" when that is an integer, else offset + length.
// A reply that is no success throws.
std::int64_t heldAfterChunk(const api::HttpResponse &response, std::int64_t offset, std::int64_t length)
{
    if (!response.isHttp())
        throw RemoteAPIError::invalidResponse();
    if (!response.isSuccess())
        throw RemoteAPIError::http(response.status,
            detail::utf8Text(response.body).value_or(QStringLiteral("Resumable upload chunk failed.")));
    if (const std::optional<std::int64_t> held = parseUploadOffset(response.header("Upload-Offset")))
        return *held;
    return offset + length;
}

// One PATCH of `length` bytes at `offset`, held in memory.
QCoro::Task<std::int64_t> sendChunk(QNetworkAccessManager &network, api::HttpBody chunk, std::int64_t length,
    QUrl uploadURL, std::int64_t offset, std::chrono::milliseconds timeout, std::stop_token stop,
    std::function<void(std::int64_t sent)> sentBytes)
{
    api::HttpRequest request = chunkRequest(uploadURL, std::move(chunk), offset, timeout);
    if (sentBytes)
        request.uploadProgress = [sentBytes](qint64 sent, qint64) { sentBytes(sent); };
    api::HttpResponse response;
    try {
        auto sending = api::sendHttp(network, std::move(request), stop);
        response = co_await std::move(sending);
    } catch (...) {
        detail::rethrowStopAware(std::current_exception(), stop);
    }
    co_return heldAfterChunk(response, offset, length);
}

// Where the chunks of one upload stand. While a series of chunks is on its way it is
// changed on the uploads' thread only, and read here once the series has ended.
struct ChunkPosition {
    std::int64_t size = 0; // of the file
    std::int64_t offset = 0; // what the server holds: the next chunk starts here
    std::int64_t highestHeld = 0;
    int retries = 0; // failed chunks in a row since the server last held more than ever
    bool lastReplyTaken = false; // the series' last reply moved `offset` already

    std::int64_t chunkLength() const { return std::min(size - offset, kResumableChunkBytes); }
    // The server holds `held`; a count of retries starts again only when that is more
    // than it ever held, so a server that keeps going back cannot loop for ever.
    void hold(std::int64_t held)
    {
        offset = held;
        if (offset > highestHeld) {
            highestHeld = offset;
            retries = 0;
        }
    }
};

// The chunk at `position`'s offset, read from the file as it goes out, off this thread.
api::HttpRequest nextChunk(
    const ChunkPosition &position, const QString &path, const QUrl &uploadURL, std::chrono::milliseconds timeout)
{
    return chunkRequest(
        uploadURL, api::HttpBody::fileRange(path, position.offset, position.chunkLength()), position.offset, timeout);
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

    // Chunks, each retried from the offset the server confirms. They go as one pipelined
    // series: each chunk is written right behind the one before, from the uploads'
    // thread, as if the server takes that one whole, and goes on as long as it does; any
    // other answer ends the series (the chunk written ahead is dropped unanswered) and is
    // judged here.
    auto position = std::make_shared<ChunkPosition>();
    position->size = size;
    if (sentBytes)
        sentBytes(0);
    while (position->offset < size) {
        const std::int64_t seriesStart = position->offset;
        position->lastReplyTaken = false;
        std::exception_ptr failure;
        try {
            api::HttpRequest first = nextChunk(*position, path, uploadURL, options.requestTimeout);
            if (sentBytes)
                first.uploadProgress = [sentBytes, seriesStart](qint64 sent, qint64) { sentBytes(seriesStart + sent); };
            api::HttpSeries series;
            series.expectedBytes = size - seriesStart;
            series.next = [position, path, uploadURL, timeout = options.requestTimeout](const api::HttpRequest &,
                              const api::HttpResponse &reply) -> std::optional<api::HttpRequest> {
                position->lastReplyTaken = false;
                if (!reply.isSuccess())
                    return std::nullopt;
                const std::int64_t end = position->offset + position->chunkLength();
                const std::optional<std::int64_t> held = parseUploadOffset(reply.header("Upload-Offset"));
                if (held.value_or(end) != end)
                    return std::nullopt;
                position->hold(end);
                position->lastReplyTaken = true;
                if (end >= position->size)
                    return std::nullopt;
                return nextChunk(*position, path, uploadURL, timeout);
            };
            // Before the reply of the chunk at the offset the server confirmed last: the
            // chunk after it.
            series.ahead = [position, path, uploadURL, timeout = options.requestTimeout](
                               const api::HttpRequest &) -> std::optional<api::HttpRequest> {
                ChunkPosition planned = *position;
                planned.offset += planned.chunkLength();
                if (planned.offset >= planned.size)
                    return std::nullopt;
                return nextChunk(planned, path, uploadURL, timeout);
            };
            api::HttpSeriesEnd ended;
            try {
                auto sending = api::sendHttpSeries(network, std::move(first), std::move(series), stop);
                ended = co_await std::move(sending);
            } catch (...) {
                detail::rethrowStopAware(std::current_exception(), stop);
            }
            if (!position->lastReplyTaken) {
                const std::int64_t start = position->offset;
                const std::int64_t held = heldAfterChunk(ended.response, start, position->chunkLength());
                // An answer that does not move past the chunk's start, or lies outside the
                // file, would send the same bytes for ever: it counts as a failed chunk.
                if (held <= start || held > size)
                    throw RemoteAPIError::invalidResponse();
                position->hold(held);
            }
            if (sentBytes)
                sentBytes(position->offset);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            continue;
        if (detail::isStopError(failure, stop))
            throw exporting::ExportError(exporting::ExportError::Kind::cancelled);
        if (position->retries >= kRetriesPerPosition || isUnreadableFile(failure))
            std::rethrow_exception(failure);
        auto waiting
            = detail::waitUnlessStopped(clock, std::chrono::seconds(kRetryDelaySeconds[position->retries]), stop);
        co_await std::move(waiting);
        std::exception_ptr queryFailure;
        try {
            auto asking = fetchResumableOffset(network, uploadURL, options.offsetQueryTimeout, stop);
            const std::int64_t held = co_await std::move(asking);
            if (held >= 0 && held <= size)
                position->offset = held;
        } catch (...) {
            queryFailure = std::current_exception();
        }
        // A failed query is dropped: the chunk is sent again from where it started.
        if (queryFailure && detail::isStopError(queryFailure, stop))
            throw exporting::ExportError(exporting::ExportError::Kind::cancelled);
        ++position->retries;
    }
}

} // namespace ombrix::share
