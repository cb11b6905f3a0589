/*
 * Replaces the content of an existing hosted share with a new export and returns the share's page.
 * The preferred way has three steps: announce the files, send them to the signed addresses
 * received, then complete the upload by its id. If the service doesn't know the first step, the
 * same files go in one multipart form instead. A separate query lists the names of assets an
 * editable share already holds. Both entry points check the service's origin before sending,
 * because the share token is part of each request's path.
 */
#include "share/flows/HostedShareRevision.h"

#include "api/Configuration.h"
#include "api/HttpTransfer.h"
#include "api/RemoteAPIClient.h"
#include "api/ShareBackendConfig.h"
#include "foundation/Json.h"
#include "render/ExportError.h"
#include "share/clients/ShareClientSupport.h"
#include "share/transport/HostedDirectUpload.h"
#include "share/transport/HostedShareUpload.h"
#include "share/transport/MultipartFileBody.h"
#include "share/transport/ShareTemporaryFiles.h"
#include "share/transport/SignedUploads.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <chrono>

namespace ombrix::share {

namespace {

using exporting::ExportError;

QString s(const char *text)
{
    return QString::fromLatin1(text);
}

// Thrown by the direct start when the service does not speak it (404, 405).
struct DirectRevisionUnavailable { };

// Appends encoded segments to the base address. A base path "/v1//" with "shares" and "abc" gives
// "/v1/shares/abc"; a query or fragment of the base is dropped.
QUrl revisionURL(const QUrl &base, const QStringList &segments)
{
    QUrl url = base;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    for (const QString &segment : segments)
        path += QLatin1Char('/') + api::RemoteAPIClient::pathSegment(segment);
    // Tolerant mode keeps percent escapes already present in the path. Decoded mode would encode
    // their percent signs a second time.
    url.setPath(path, QUrl::TolerantMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// The service's own text becomes the message, and the stock sentence stands in only for a body
// that isn't UTF-8.
QString replyMessage(const api::HttpResponse &response)
{
    const std::optional<QString> text = replyText(response.body);
    return text ? *text : s("Share revision failed.");
}

void report(const std::function<void(double)> &progress, double value)
{
    // Calling an empty std::function throws, so a revision without a progress callback has to be
    // caught here.
    if (progress)
        progress(value);
}

// Both ways of uploading end here. An unusable address fails the revision even though the service
// has accepted the files.
QUrl pageOf(const HostedShareResponse &response)
{
    const std::optional<QUrl> url = api::validURL(response.url);
    if (!url)
        throw ExportError::shareFailed(s("Share revision response did not include a valid URL."));
    return *url;
}

void requireHostedOrigin(const QUrl &base)
{
    if (!isHostedAPIOrigin(base))
        throw ExportError::shareFailed(s("Share updates can only go to the Ombrix hosted service."));
}

// POSTs `body` as JSON; a 404 or 405 is DirectRevisionUnavailable when `direct`.
template <typename T>
QCoro::Task<T> postRevisionJSON(
    QNetworkAccessManager &network, QUrl url, QJsonObject body, bool direct, std::stop_token stop)
{
    api::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.setHeader("Accept", "application/json");
    request.setHeader("Content-Type", "application/json");
    request.body = api::HttpBody::bytes(json::encode(body));
    request.transferTimeout = std::chrono::hours(1);
    // Redirects are followed only within the same origin, so the body and the token in the path
    // stay with the service checked at the start.
    request.redirects = api::HttpRedirects::SameOrigin;
    QCoro::Task<api::HttpResponse> sending = api::sendHttp(network, std::move(request), stop);
    const api::HttpResponse response = co_await std::move(sending);
    if (!response.isHttp())
        throw ExportError::shareFailed(s("Unexpected share revision response."));
    if (!response.isSuccess()) {
        // Only the first direct request passes `direct` as true. A 404 on completion is a real
        // failure: by then the files have been sent, and falling back would send them again.
        if (direct && (response.status == 404 || response.status == 405))
            throw DirectRevisionUnavailable {};
        throw ExportError::shareFailed(replyMessage(response));
    }
    // A successful status with a body that can't be parsed or decoded still fails, through the
    // exception of the JSON helpers.
    co_return json::decode<T>(json::parse(response.body));
}

QJsonObject fileFields(const QString &path)
{
    return { { s("filename"), QFileInfo(path).fileName() }, { s("content_type"), hostedUploadContentType(path) },
        { s("size_bytes"), qint64(localFileSize(path)) } };
}

// Needs a sidecar path, which is read without a test; the public function checks it first. The
// revision is a reference, so the caller must keep it alive until the task ends, as the awaiting
// coroutine does.
QCoro::Task<QUrl> uploadDirect(QNetworkAccessManager &network, const HostedRevision &revision, std::stop_token stop)
{
    const QUrl start
        = revisionURL(revision.apiBaseURL, { s("shares"), revision.shareToken, s("revision"), s("direct-upload") });
    QJsonObject body;
    body.insert(s("title"), revision.title);
    body.insert(s("duration_seconds"), revision.duration);
    // Sides are truncated to whole pixels, so 1919.6 is announced as 1919, the same as in the
    // multipart form.
    body.insert(s("width"), qint64(revision.profile.size.width()));
    body.insert(s("height"), qint64(revision.profile.size.height()));
    body.insert(s("frame_rate"), double(revision.profile.fps));
    body.insert(s("export_kind"), model::rawValue(revision.kind));
    body.insert(s("filename"), QFileInfo(revision.videoPath).fileName());
    body.insert(s("content_type"), hostedUploadContentType(revision.videoPath));
    body.insert(s("size_bytes"), qint64(localFileSize(revision.videoPath)));
    body.insert(s("sidecar_filename"), QFileInfo(*revision.sidecarPath).fileName());
    body.insert(s("sidecar_content_type"), s("application/json"));
    body.insert(s("sidecar_size_bytes"), qint64(localFileSize(*revision.sidecarPath)));
    QJsonArray assets;
    // The order matters: the reply's asset targets are matched to these paths by position.
    for (const QString &asset : revision.assetPaths)
        assets.append(fileFields(asset));
    body.insert(s("assets"), assets);

    QCoro::Task<HostedDirectUploadResponse> starting
        = postRevisionJSON<HostedDirectUploadResponse>(network, start, body, true, stop);
    // DirectRevisionUnavailable can only leave from here, before a file has been sent, so the
    // fallback starts from nothing.
    const HostedDirectUploadResponse targets = co_await std::move(starting);
    report(revision.progress, 0.05);
    // Checked before the first transfer, so a reply without this target fails without sending the
    // video.
    if (!targets.sidecar)
        throw ExportError::shareFailed(s("Direct share revision response did not include a sidecar upload URL."));

    // Each local file is paired with the signed target the service gave for it: video first, then
    // sidecar, then assets.
    QList<HostedSignedUploadItem> items { { QUrl::fromLocalFile(revision.videoPath), targets.video },
        { QUrl::fromLocalFile(*revision.sidecarPath), *targets.sidecar } };
    for (qsizetype i = 0; i < revision.assetPaths.size() && i < targets.assets.size(); ++i)
        items.append({ QUrl::fromLocalFile(revision.assetPaths.at(i)), targets.assets.at(i) });
    const std::function<void(double)> progress = revision.progress;
    // Counts whole items, not bytes: with 2 of 4 items done the value is 0.05 + 0.8 x 0.5 = 0.45,
    // and with all done it is 0.85. The rest is left for completion, and std::max keeps an empty
    // count from dividing by zero.
    QCoro::Task<void> storing = uploadSignedItems(
        network, items,
        [progress](int done, int total) { report(progress, 0.05 + 0.8 * double(done) / double(std::max(total, 1))); },
        {}, stop);
    co_await std::move(storing);

    // Reached only when every transfer has ended without an exception. The upload id ties this
    // request to the files announced in the first step.
    const QUrl complete = revisionURL(revision.apiBaseURL,
        { s("shares"), revision.shareToken, s("revision"), s("direct-upload"), targets.uploadId, s("complete") });
    QCoro::Task<HostedShareResponse> completing
        = postRevisionJSON<HostedShareResponse>(network, complete, QJsonObject(), false, stop);
    const HostedShareResponse response = co_await std::move(completing);
    report(revision.progress, 1.0);
    co_return pageOf(response);
}

// Sends the fields and files of the direct way in one form request. Progress moves only at 0.4,
// once the form is described, and at 1.0, once the reply is decoded.
QCoro::Task<QUrl> uploadMultipart(QNetworkAccessManager &network, const HostedRevision &revision, std::stop_token stop)
{
    using Part = MultipartFileBody::Part;
    QList<Part> parts { Part::field(s("title"), revision.title),
        Part::field(s("duration_seconds"), multipartNumber(revision.duration)),
        Part::field(s("width"), QString::number(qint64(revision.profile.size.width()))),
        Part::field(s("height"), QString::number(qint64(revision.profile.size.height()))),
        Part::field(s("frame_rate"), multipartNumber(double(revision.profile.fps))),
        Part::field(s("export_kind"), model::rawValue(revision.kind)),
        Part::file(s("file"), revision.videoPath, hostedUploadContentType(revision.videoPath)) };
    if (revision.sidecarPath)
        parts.append(Part::file(s("sidecar"), *revision.sidecarPath, s("application/json")));
    // Assets share one field name, repeated once per file, so the form carries them as a list.
    for (const QString &asset : revision.assetPaths)
        parts.append(Part::file(s("assets"), asset, hostedUploadContentType(asset)));

    // The form goes straight from the files: no copy of the video is written first.
    QCoro::Task<MultipartFileBody::Streamed> describing = MultipartFileBody::stream(std::move(parts), stop);
    MultipartFileBody::Streamed body = co_await std::move(describing);
    report(revision.progress, 0.4);
    api::HttpRequest request;
    request.method = "POST";
    request.url = revisionURL(revision.apiBaseURL, { s("shares"), revision.shareToken, s("revision") });
    request.setHeader("Accept", "application/json");
    // The header has to come from the same streamed body, since it names the boundary that
    // separates the parts.
    request.setHeader("Content-Type", body.contentTypeHeader);
    request.body = std::move(body.body);
    request.transferTimeout = std::chrono::hours(1);
    request.redirects = api::HttpRedirects::SameOrigin;
    QCoro::Task<api::HttpResponse> sending = api::sendHttp(network, std::move(request), stop);
    const std::optional<api::HttpResponse> response = co_await std::move(sending);
    if (!response->isHttp())
        throw ExportError::shareFailed(s("Unexpected share revision response."));
    if (!response->isSuccess())
        throw ExportError::shareFailed(replyMessage(*response));
    const HostedShareResponse reply = json::decode<HostedShareResponse>(json::parse(response->body));
    report(revision.progress, 1.0);
    co_return pageOf(reply);
}

} // namespace

// Compares scheme, host and port with the configured service address; the path plays no part.
// Plain http passes only for a loopback host, even when the configured address itself uses http.
bool isHostedAPIOrigin(const QUrl &url)
{
    const QUrl hosted(api::apiBaseURLString());
    if (!url.isValid() || !hosted.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    // An address without a port gets its scheme's default, so one with no port and one with an
    // explicit 443 count as the same https origin.
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    const int hostedDefault = hosted.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    const bool sameOrigin = scheme == hosted.scheme().toLower()
        && url.host().compare(hosted.host(), Qt::CaseInsensitive) == 0
        && url.port(defaultPort) == hosted.port(hostedDefault);
    return sameOrigin
        && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && api::isLoopbackURL(url)));
}

QString hostedUploadContentType(const QString &path)
{
    static const QMap<QString, QString> types {
        { s("mp4"), s("video/mp4") },
        { s("mov"), s("video/quicktime") },
        { s("m4v"), s("video/x-m4v") },
        { s("webm"), s("video/webm") },
        { s("json"), s("application/json") },
        { s("m4a"), s("audio/mp4") },
        { s("mp3"), s("audio/mpeg") },
        { s("wav"), s("audio/wav") },
        { s("png"), s("image/png") },
        { s("jpg"), s("image/jpeg") },
        { s("jpeg"), s("image/jpeg") },
        { s("svg"), s("image/svg+xml") },
    };
    // The suffix is lower-cased first, so "clip.MOV" gives "video/quicktime". An unknown or
    // missing suffix gives the generic binary type.
    return types.value(QFileInfo(path).suffix().toLower(), s("application/octet-stream"));
}

QCoro::Task<QUrl> uploadHostedShareRevision(
    QNetworkAccessManager &network, HostedRevision revision, std::stop_token stop)
{
    // Both checks run before the first request. The sidecar one also protects the direct way,
    // which reads the optional path without testing it.
    requireHostedOrigin(revision.apiBaseURL);
    if (!revision.sidecarPath)
        throw ExportError::shareFailed(s("Editable share revisions require a Ombrix sidecar."));
    // The fallback has to be awaited outside the handler, because co_await isn't allowed in a
    // catch block; the flag carries the decision out. Other exceptions, cancellation among them,
    // aren't caught and end the revision.
    bool unavailable = false;
    try {
        QCoro::Task<QUrl> direct = uploadDirect(network, revision, stop);
        co_return co_await std::move(direct);
    } catch (const DirectRevisionUnavailable &) {
        unavailable = true;
    }
    if (unavailable) {
        QCoro::Task<QUrl> multipart = uploadMultipart(network, revision, stop);
        co_return co_await std::move(multipart);
    }
    co_return QUrl();
}

// Finds asset names that the share already holds. A foreign origin, a refusal, a broken reply or a
// network error all give an empty set; only a stop ends with an exception.
QCoro::Task<QSet<QString>> fetchReusableShareAssetNames(
    QNetworkAccessManager &network, QUrl apiBaseURL, QString shareToken, std::stop_token stop)
{
    if (!isHostedAPIOrigin(apiBaseURL))
        co_return {};
    api::HttpRequest request;
    request.url = revisionURL(apiBaseURL, { s("shares"), shareToken });
    request.setHeader("Accept", "application/json");
    request.transferTimeout = std::chrono::seconds(30);
    request.redirects = api::HttpRedirects::SameOrigin;
    QSet<QString> names;
    try {
        QCoro::Task<api::HttpResponse> sending = api::sendHttp(network, std::move(request), stop);
        const api::HttpResponse response = co_await std::move(sending);
        if (!response.isSuccess())
            co_return {};
        const QJsonObject manifest = json::parse(response.body).toObject();
        const QJsonValue permission = manifest.value(s("permission"));
        // Assets are offered for reuse only when the share's permission is "edit" in any letter
        // case; a missing or non-text value counts as not editable.
        if (!permission.isString() || permission.toString().toLower() != QLatin1String("edit"))
            co_return {};
        // A missing or wrongly typed value converts to an empty object, so the loop simply finds
        // no names.
        const QJsonObject assets = manifest.value(s("asset_urls")).toObject();
        for (auto it = assets.begin(); it != assets.end(); ++it) {
            // Only the last path component of a key is kept: "media/a.png" gives "a.png". Keys
            // that end in the same name become one entry in the set.
            const QString name = QFileInfo(it.key()).fileName();
            if (!name.isEmpty())
                names.insert(name);
        }
    } catch (...) {
        // Throws when a stop was requested, so a cancelled query isn't mistaken for a share
        // without assets.
        exporting::throwIfCancelled(stop);
        co_return {};
    }
    co_return names;
}

} // namespace ombrix::share
