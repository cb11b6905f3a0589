#include "share/transport/HostedShareUpload.h"

#include "api/RemoteAPIClient.h"
#include "api/UploadFiles.h"
#include "foundation/Logging.h"
#include "media/AssetHasher.h"
#include "render/ExportError.h"
#include "share/transport/MultipartFileBody.h"
#include "share/transport/SharePosterMaker.h"
#include "share/transport/SignedUploads.h"
#include "share/transport/StorageRequestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

OMBRIX_LOG_AREA(lcHostedShare, "Ombrix.HostedShare")

namespace ombrix::share {

using api::HttpRequest;
using api::RemoteAPIError;

namespace {

QString s(const char *text)
{
    return QString::fromLatin1(text);
}
QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Removes a temporary file on every way out of a scope.
class RemovedOnExit {
public:
    explicit RemovedOnExit(QString path = {})
        : m_path(std::move(path))
    {
    }
    ~RemovedOnExit()
    {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    RemovedOnExit(const RemovedOnExit &) = delete;
    RemovedOnExit &operator=(const RemovedOnExit &) = delete;
    void reset(QString path) { m_path = std::move(path); }

private:
    QString m_path;
};

void report(const HostedShareUpload &upload, double fraction)
{
    if (upload.progress)
        upload.progress(fraction);
}

} // namespace

QString multipartNumber(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n'))
        && !text.contains(QLatin1Char('i')))
        text += QStringLiteral(".0");
    return text;
}

void reportUploadProgress(qint64 done, qint64 total, const std::function<void(double)> &progress)
{
    if (progress)
        progress(0.03 + 0.9 * double(done) / double(std::max<qint64>(total, 1)));
}

QCoro::Task<HostedShareResponse> uploadHostedShare(
    api::RemoteAPIClient &client, HostedShareUpload upload, std::stop_token stop)
{
    std::exception_ptr failure;
    try {
        QCoro::Task<HostedShareResponse> direct = uploadHostedShareDirect(client, upload, stop);
        HostedShareResponse response = co_await std::move(direct);
        qCInfo(lcHostedShare) << "hosted share stored by direct upload";
        co_return response;
    } catch (const RemoteAPIError &error) {
        if (stop.stop_requested() || error.kind() != RemoteAPIError::Kind::Http
            || (error.status() != 404 && error.status() != 405))
            throw;
        qCInfo(lcHostedShare) << "direct upload answered" << error.status() << "- sending the multipart form";
    }
    QCoro::Task<HostedShareResponse> multipart = uploadHostedShareMultipart(client, std::move(upload), stop);
    HostedShareResponse response = co_await std::move(multipart);
    qCInfo(lcHostedShare) << "hosted share stored by the multipart form";
    co_return response;
}

QCoro::Task<HostedShareResponse> uploadHostedShareDirect(
    api::RemoteAPIClient &client, HostedShareUpload upload, std::stop_token stop)
{
    const bool editable = upload.isEditable();
    QJsonObject body {
        { s("title"), upload.title },
        { s("duration_seconds"), upload.durationSeconds },
        { s("width"), upload.width },
        { s("height"), upload.height },
        { s("source_kind"), upload.sourceKind },
        { s("export_kind"), upload.exportKind },
        { s("permission"), upload.permission },
        { s("filename"), fileName(upload.videoPath) },
        { s("content_type"), api::mimeType(upload.videoPath) },
        { s("size_bytes"), api::fileSize(upload.videoPath) },
    };
    if (upload.frameRate)
        body.insert(s("frame_rate"), *upload.frameRate);
    if (!isBlank(upload.teamID))
        body.insert(s("team_id"), *upload.teamID);
    if (!isBlank(upload.replyToShareToken))
        body.insert(s("reply_to_share_token"), *upload.replyToShareToken);
    if (editable) {
        if (upload.sidecarPath) {
            body.insert(s("sidecar_filename"), fileName(*upload.sidecarPath));
            body.insert(s("sidecar_content_type"), s("application/json"));
            body.insert(s("sidecar_size_bytes"), api::fileSize(*upload.sidecarPath));
        }
        QJsonArray assets;
        if (!upload.assetPaths.isEmpty()) {
            QCoro::Task<QHash<QString, QString>> hashing = media::AssetHasher::hashes(upload.assetPaths);
            const QHash<QString, QString> hashes = co_await std::move(hashing);
            for (const QString &asset : std::as_const(upload.assetPaths)) {
                QJsonObject entry { { s("filename"), fileName(asset) }, { s("content_type"), api::mimeType(asset) },
                    { s("size_bytes"), api::fileSize(asset) } };
                if (hashes.contains(asset))
                    entry.insert(s("sha256"), hashes.value(asset));
                assets.append(entry);
            }
        }
        body.insert(s("assets"), assets);
    }
    exporting::throwIfCancelled(stop);

    QCoro::Task<std::optional<SharePosterMaker::Poster>> posterMaking = SharePosterMaker::makePoster(upload.videoPath);
    const std::optional<SharePosterMaker::Poster> poster = co_await std::move(posterMaking);
    RemovedOnExit posterFile(poster ? poster->filePath : QString());
    if (poster) {
        body.insert(s("thumbnail_filename"), fileName(poster->filePath));
        body.insert(s("thumbnail_content_type"), s("image/jpeg"));
        body.insert(s("thumbnail_size_bytes"), qint64(poster->sizeBytes));
    }

    try {
        QCoro::Task<HttpRequest> making = client.makeRequest(s("/videos/hosted-share/direct-upload"), "POST");
        HttpRequest start = co_await std::move(making);
        api::RemoteAPIClient::setJSONBody(start, body);
        QCoro::Task<HostedDirectUploadResponse> starting
            = client.send<HostedDirectUploadResponse>(std::move(start), stop);
        const HostedDirectUploadResponse targets = co_await std::move(starting);
        report(upload, 0.03);

        QList<HostedSignedUploadItem> items { { QUrl::fromLocalFile(upload.videoPath), targets.video } };
        if (editable && upload.sidecarPath && targets.sidecar)
            items.append({ QUrl::fromLocalFile(*upload.sidecarPath), *targets.sidecar });
        if (poster && targets.thumbnail)
            items.append({ QUrl::fromLocalFile(poster->filePath), *targets.thumbnail });
        if (editable && !targets.assetResults.isEmpty()) {
            QHash<QString, QString> byName;
            for (const QString &asset : std::as_const(upload.assetPaths))
                byName.insert(fileName(asset), asset);
            for (const HostedDirectUploadAssetResult &result : targets.assetResults) {
                if (!result.upload)
                    continue;
                if (!byName.contains(result.filename))
                    throw RemoteAPIError::invalidResponse();
                items.append({ QUrl::fromLocalFile(byName.value(result.filename)), *result.upload });
            }
        } else if (editable) {
            for (qsizetype i = 0; i < std::min(upload.assetPaths.size(), targets.assets.size()); ++i)
                items.append({ QUrl::fromLocalFile(upload.assetPaths[i]), targets.assets[i] });
        }
        const std::function<void(double)> progress = upload.progress;
        QCoro::Task<void> storing = uploadSignedItems(
            *client.session(), items,
            [progress](int finished, int total) { reportUploadProgress(finished, total, progress); }, upload.bytesSent,
            stop);
        co_await std::move(storing);

        QCoro::Task<HttpRequest> completing = client.makeRequest(s("/videos/hosted-share/direct-upload/")
                + api::RemoteAPIClient::pathSegment(targets.uploadId) + s("/complete"),
            "POST");
        HttpRequest complete = co_await std::move(completing);
        api::RemoteAPIClient::setJSONBody(complete, QJsonObject());
        QCoro::Task<HostedShareResponse> finishing = client.send<HostedShareResponse>(std::move(complete), stop);
        HostedShareResponse response = co_await std::move(finishing);
        report(upload, 1.0);
        co_return response;
    } catch (...) {
        detail::rethrowStopAware(std::current_exception(), stop);
    }
}

QCoro::Task<HostedShareResponse> uploadHostedShareMultipart(
    api::RemoteAPIClient &client, HostedShareUpload upload, std::stop_token stop)
{
    using Part = MultipartFileBody::Part;
    QList<Part> parts {
        Part::field(s("title"), upload.title),
        Part::field(s("duration_seconds"), multipartNumber(upload.durationSeconds)),
        Part::field(s("width"), QString::number(upload.width)),
        Part::field(s("height"), QString::number(upload.height)),
        Part::field(s("source_kind"), upload.sourceKind),
        Part::field(s("export_kind"), upload.exportKind),
        Part::field(s("permission"), upload.permission),
    };
    if (upload.frameRate)
        parts.append(Part::field(s("frame_rate"), multipartNumber(*upload.frameRate)));
    if (!isBlank(upload.teamID))
        parts.append(Part::field(s("team_id"), *upload.teamID));
    if (!isBlank(upload.replyToShareToken))
        parts.append(Part::field(s("reply_to_share_token"), *upload.replyToShareToken));
    parts.append(Part::file(s("file"), upload.videoPath, api::mimeType(upload.videoPath)));
    if (upload.isEditable()) {
        if (upload.sidecarPath)
            parts.append(Part::file(s("sidecar"), *upload.sidecarPath, s("application/json")));
        for (const QString &asset : std::as_const(upload.assetPaths))
            parts.append(Part::file(s("assets"), asset, api::mimeType(asset)));
    }
    QCoro::Task<std::shared_ptr<MultipartFileBody>> building = MultipartFileBody::build(std::move(parts), stop);
    const std::shared_ptr<MultipartFileBody> body = co_await std::move(building);
    RemovedOnExit bodyFile(body->filePath());
    try {
        QCoro::Task<HttpRequest> making = client.makeRequest(s("/videos/hosted-share"), "POST");
        HttpRequest request = co_await std::move(making);
        request.setHeader("Content-Type", body->contentTypeHeader());
        request.transferTimeout = std::chrono::hours(1);
        report(upload, 0.15);
        QCoro::Task<HostedShareResponse> sending
            = client.sendFileUpload<HostedShareResponse>(std::move(request), body->filePath(), stop);
        HostedShareResponse response = co_await std::move(sending);
        report(upload, 1.0);
        co_return response;
    } catch (...) {
        detail::rethrowStopAware(std::current_exception(), stop);
    }
}

} // namespace ombrix::share

ombrix::share::HostedShareResponse ombrix::json::JsonCodec<ombrix::share::HostedShareResponse>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    share::HostedShareResponse response;
    // Read in the order whose first missing key the error names.
    response.token = reader.required<QString>(QStringLiteral("token"));
    response.url = reader.required<QString>(QStringLiteral("url"));
    response.permission = reader.optional<QString>(QStringLiteral("permission"));
    response.videoId = reader.required<QString>(QStringLiteral("video_id"));
    response.shareId = reader.required<QString>(QStringLiteral("share_id"));
    response.videoUrl = reader.required<QString>(QStringLiteral("video_url"));
    response.videoPath = reader.required<QString>(QStringLiteral("video_path"));
    response.sidecarUrl = reader.optional<QString>(QStringLiteral("sidecar_url"));
    response.sidecarPath = reader.optional<QString>(QStringLiteral("sidecar_path"));
    if (reader.hasValue(QStringLiteral("asset_urls"))) {
        const ObjectReader urls(
            reader.object().value(QStringLiteral("asset_urls")), reader.pathOf(QStringLiteral("asset_urls")));
        QMap<QString, QString> map;
        for (auto it = urls.object().constBegin(); it != urls.object().constEnd(); ++it)
            map.insert(it.key(), urls.required<QString>(it.key()));
        response.assetUrls = map;
    }
    return response;
}
