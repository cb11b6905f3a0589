/*
 * Stores a share's files in a Supabase bucket and records the share as a row through the REST
 * interface. An upload checks the settings, the file and the address, then hands one prepared
 * request to a retry loop, which may ask the public address whether an earlier send got through.
 * The row insert is a separate call, and its record needs the public address and object path that
 * the upload returns. Both calls read the settings and options captured at construction and change
 * no member, so nothing is remembered between them.
 */
#include "share/clients/SupabaseShareClient.h"

#include "api/TransportError.h"
#include "share/transport/StorageRequestSupport.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>

#include <chrono>

namespace ombrix::share {

using exporting::ExportError;

namespace {

constexpr int kAttempts = 3;

// These replies can change when the same request is sent again: time-out, too many requests and
// server errors. Any other refusal goes back to the caller at once.
bool isRetryableStatus(int status)
{
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// A refusal because the object is already there: 409, or a 400 whose text says so (the
// storage words a duplicate as "The resource already exists").
bool saysAlreadyExists(const api::HttpResponse &response)
{
    if (response.status == 409)
        return true;
    if (response.status != 400)
        return false;
    // A body that isn't UTF-8 reads as empty text here, so such a 400 stays an ordinary refusal.
    const QString text = replyText(response.body).value_or(QString()).toLower();
    return text.contains(QLatin1String("already exists")) || text.contains(QLatin1String("duplicate"));
}

} // namespace

SupabaseShareClient::SupabaseShareClient(api::SupabaseShareConfig config, ShareClientOptions options)
    : m_config(std::move(config))
    , m_options(options)
{
}

std::int64_t SupabaseShareClient::maxUploadBytes() const
{
    return maxShareUploadBytes(m_options.defaultsInUse());
}

QString SupabaseShareClient::storageErrorMessage(const QByteArray &body, const QString &fallback)
{
    // Trimmed before the test, so a body of blanks or line breaks gives the fallback too.
    QString text = replyText(body).value_or(QString()).trimmed();
    if (text.isEmpty())
        return fallback;
    static const QRegularExpression vendor(QStringLiteral("supabase"), QRegularExpression::CaseInsensitiveOption);
    text.replace(vendor, QStringLiteral("storage"));
    return text;
}

QString SupabaseShareClient::contentType(const QString &filePath)
{
    const QString extension = QFileInfo(filePath).suffix().toLower();
    if (extension == QLatin1String("json"))
        return QStringLiteral("application/json");
    if (extension == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    return QStringLiteral("video/mp4");
}

void SupabaseShareClient::authorize(api::HttpRequest &request, const QString &anonKey)
{
    const QByteArray key = anonKey.toUtf8();
    request.setHeader("Authorization", "Bearer " + key);
    request.setHeader("apikey", key);
    request.credentialed = true;
}

std::optional<api::HttpRequest> SupabaseShareClient::recordDeletionRequest(
    const api::SupabaseShareConfig &config, const QString &shareID)
{
    const QString base = config.trimmedBaseURL();
    // An empty share id gives no request either, because the id is what limits the deletion to one
    // share.
    if (base.isEmpty() || config.anonKey.isEmpty() || config.metadataTable.isEmpty() || shareID.isEmpty())
        return std::nullopt;
    std::optional<QUrl> url = api::validURL(base + QStringLiteral("/rest/v1/") + config.metadataTable);
    if (!url)
        return std::nullopt;
    QUrlQuery query;
    // The REST interface reads "eq." as an equality filter: id "abc" gives "id=eq.abc". A DELETE
    // without a filter would address the table as a whole.
    query.addQueryItem(QStringLiteral("id"), QStringLiteral("eq.") + shareID);
    url->setQuery(query);
    api::HttpRequest request;
    request.method = "DELETE";
    request.url = *url;
    authorize(request, config.anonKey);
    request.transferTimeout = std::chrono::seconds(60);
    return request;
}

// Both the upload and the insert call this before they form an address, so missing settings end as
// shareNotConfigured and not as a network error.
void SupabaseShareClient::requireConfigured() const
{
    if (m_config.trimmedBaseURL().isEmpty() || m_config.anonKey.isEmpty())
        throw ExportError(ExportError::Kind::shareNotConfigured);
}

QCoro::Task<ShareUploadResult> SupabaseShareClient::upload(
    QString filePath, QString folderID, ShareProgress progress, std::stop_token stop)
{
    requireConfigured();
    // Read before anything is sent. The retry loop later compares this length with the stored
    // object's, so the file must not change while the upload runs.
    const std::int64_t size = uploadFileSize(filePath);
    const QString objectPath = QStringLiteral("exports/") + folderID + QLatin1Char('/') + uploadFileName(filePath);
    const std::optional<QUrl> target = m_config.storageObjectURL(objectPath);
    const std::optional<QUrl> publicURL = m_config.publicObjectURL(objectPath);
    if (!target || !publicURL)
        throw ExportError(ExportError::Kind::shareNotConfigured);
    // Must come before the request is sent, since the key travels in its headers.
    requireSecureForSecret(*target);

    api::HttpRequest request;
    request.method = "POST";
    request.url = *target;
    authorize(request, m_config.anonKey);
    request.setHeader("Content-Type", contentType(filePath).toLatin1());
    request.setHeader("cache-control", "3600");
    // The storage then refuses an existing object instead of replacing it. The retry loop relies
    // on that refusal to notice that an earlier send was stored.
    request.setHeader("x-upsert", "false");
    request.transferTimeout = m_options.uploadTimeout;
    request.body = api::HttpBody::file(filePath);
    if (progress) {
        request.uploadProgress = [progress](qint64 sent, qint64 total) {
            // Half of the bytes sent gives 0.45 + 0.4 x 0.5 = 0.65. An unknown or zero total is
            // skipped, which also avoids a division by zero.
            if (total > 0)
                progress(std::min(0.85, 0.45 + 0.4 * double(std::min(sent, total)) / double(total)));
        };
        progress(0.45);
    }

    QCoro::Task<api::HttpResponse> sending = uploadFileWithRetry(std::move(request), size, *publicURL, stop);
    const api::HttpResponse response = co_await std::move(sending);
    if (progress)
        progress(0.85);
    if (!response.isSuccess())
        throw replyFailure(response.status, storageErrorMessage(response.body, QStringLiteral("Upload failed.")));
    if (progress)
        progress(1.0);
    co_return ShareUploadResult { *publicURL, objectPath, std::nullopt };
}

// Sends the request until a reply is final, and returns that reply even when it is a refusal; the
// caller turns it into a failure. Transport errors are thrown only after the last attempt or on a
// stop.
QCoro::Task<api::HttpResponse> SupabaseShareClient::uploadFileWithRetry(
    api::HttpRequest request, std::int64_t size, QUrl publicURL, std::stop_token stop)
{
    // The loop has no end condition of its own: the third attempt always returns or throws in the
    // branches below.
    for (int attempt = 1;; ++attempt) {
        exporting::throwIfCancelled(stop);
        std::optional<api::HttpResponse> response;
        // C++ doesn't allow co_await inside a catch handler, so the exception is kept and dealt
        // with after it. The wait before the next attempt depends on this.
        std::exception_ptr failure;
        try {
            // The request is passed as a copy and not moved, because a later attempt needs it
            // again.
            QCoro::Task<api::HttpResponse> sending = api::sendHttp(*m_options.network, request, stop);
            response = co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A stop is tested before the attempt count, so a cancelled upload is never sent
            // again.
            if (detail::isStopError(failure, stop))
                detail::rethrowStopAware(failure, stop);
            if (attempt == kAttempts)
                std::rethrow_exception(failure);
        } else if (saysAlreadyExists(*response)) {
            // Only this upload writes this name in the share's fresh folder, so an object
            // of the file's length there is the one an earlier send stored: ours after a
            // lost reply, or, on the first attempt, the network stack's own resend of a
            // request whose connection closed before the reply.
            QCoro::Task<bool> checking = storedWhole(publicURL, size, stop);
            if (co_await std::move(checking)) {
                // Rewritten as a success so that the caller goes on to return the object's
                // address. When the check fails, the original refusal is returned unchanged and
                // nothing is retried.
                response->status = 200;
                response->body.clear();
            }
            co_return *response;
        } else if (!isRetryableStatus(response->status) || attempt == kAttempts) {
            co_return *response;
        }
        // The wait grows with the square of the attempt: 350 x 1 = 350 ms, then 350 x 4 = 1400 ms.
        // It ends early on a stop.
        QCoro::Task<void> waiting = detail::waitUnlessStopped(
            m_options.clockInUse(), std::chrono::milliseconds(350 * attempt * attempt), stop);
        co_await std::move(waiting);
    }
}

// Asks the public address without the key. A failed check counts as "not stored", so the refusal
// that led here stands.
QCoro::Task<bool> SupabaseShareClient::storedWhole(QUrl publicURL, std::int64_t size, std::stop_token stop)
{
    api::HttpRequest head;
    head.method = "HEAD";
    head.url = publicURL;
    head.transferTimeout = m_options.checkTimeout;
    std::optional<api::HttpResponse> response;
    std::exception_ptr failure;
    try {
        QCoro::Task<api::HttpResponse> sending = api::sendHttp(*m_options.network, std::move(head), stop);
        response = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A stop must leave as a cancellation; returned as false, it would show up as a refused
        // upload.
        if (detail::isStopError(failure, stop))
            detail::rethrowStopAware(failure, stop);
        co_return false;
    }
    bool ok = false;
    // A missing or unreadable header leaves ok false, so an unknown length never counts as a
    // match.
    const qint64 length = response->header("Content-Length").toLongLong(&ok);
    co_return response->status == 200 && ok &&length == size;
}

QCoro::Task<void> SupabaseShareClient::createShare(
    const ShareRecord::Input &input, const render::SceneRenderSnapshot &snapshot, std::stop_token stop)
{
    // This is a plain function, not a coroutine: the JSON is built before it returns, and the task
    // owns its copy. The input and the snapshot therefore needn't outlive the call.
    return insertRecord(ShareRecord::make(input, snapshot).toJson(), std::move(stop));
}

QCoro::Task<void> SupabaseShareClient::insertRecord(QJsonObject record, std::stop_token stop)
{
    // Tested before the settings, so a client without a table finishes here without an error even
    // when the URL or key is missing.
    if (m_config.metadataTable.isEmpty())
        co_return;
    requireConfigured();
    const std::optional<QUrl> url
        = api::validURL(m_config.trimmedBaseURL() + QStringLiteral("/rest/v1/") + m_config.metadataTable);
    if (!url)
        throw ExportError(ExportError::Kind::shareNotConfigured);
    requireSecureForSecret(*url);

    api::HttpRequest request;
    request.method = "POST";
    request.url = *url;
    authorize(request, m_config.anonKey);
    request.setHeader("Content-Type", "application/json");
    // Asks the service to leave the inserted row out of its reply; only the status is used on
    // success.
    request.setHeader("Prefer", "return=minimal");
    request.transferTimeout = m_options.uploadTimeout;
    request.body = api::HttpBody::bytes(QJsonDocument(record).toJson(QJsonDocument::Compact));
    api::HttpResponse response;
    try {
        QCoro::Task<api::HttpResponse> sending = api::sendHttp(*m_options.network, std::move(request), stop);
        response = co_await std::move(sending);
    } catch (...) {
        detail::rethrowStopAware(std::current_exception(), stop);
    }
    if (!response.isSuccess())
        throw replyFailure(0, storageErrorMessage(response.body, QStringLiteral("Metadata insert failed.")));
}

} // namespace ombrix::share
