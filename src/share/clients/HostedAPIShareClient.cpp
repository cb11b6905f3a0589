/*
 * Turns a share request and a render snapshot into one upload for the hosted service and returns
 * the page's URL. createShare gathers the fields through hostedUpload, then send passes them to
 * the signed-in API client and stores the reply in m_lastResponse. The upload limit is computed
 * separately from the user defaults and is not checked on this path.
 */
#include "share/clients/HostedAPIShareClient.h"

#include "api/RemoteAPIClient.h"
#include "api/ShareBackendConfig.h"
#include "foundation/UserDefaults.h"
#include "render/SceneRenderSnapshot.h"

#include <cmath>

namespace ombrix::share {

std::int64_t hostedMaxUploadBytes(const UserDefaults &defaults)
{
    const double megabytes = defaults.optionalDouble(QString::fromLatin1(kShareMaxUploadMBKey)).value_or(0);
    // Written as a negated comparison so that NaN takes the default too, like zero, a negative
    // number and a missing setting.
    if (!(megabytes > 0))
        return kHostedShareMaxUploadBytes;
    // Capping before the cast keeps even an infinite setting in range: 1.5 gives 1572864 bytes,
    // 1000 gives 536870912.
    return std::int64_t(std::min(megabytes, 512.0) * 1'048'576.0);
}

ShareRecord::Input ShareRequest::recordInput() const
{
    ShareRecord::Input input;
    input.shareID = shareID;
    input.title = title;
    input.publicVideoURL = video.publicURL;
    input.videoPath = video.path;
    input.sidecarURL = sidecarURL;
    input.kind = kind;
    input.profile = profile;
    input.permission = permission;
    return input;
}

HostedAPIShareClient::HostedAPIShareClient(
    api::RemoteAPIClient *api, std::optional<QString> teamID, ShareClientOptions options)
    : m_api(api)
    , m_teamID(std::move(teamID))
    , m_options(options)
{
}

std::int64_t HostedAPIShareClient::maxUploadBytes() const
{
    return hostedMaxUploadBytes(m_options.defaultsInUse());
}

HostedShareUpload HostedAPIShareClient::hostedUpload(
    const ShareRequest &request, const render::SceneRenderSnapshot &snapshot) const
{
    const double trimmed = snapshot.trimEnd - snapshot.trimStart;
    // A trim that ends before it starts counts as 0; from 4 to 12 gives 8. The default profile
    // below depends on this value.
    const double duration = trimmed > 0 ? trimmed : 0;
    const exporting::ExportProfile profile = request.profile
        ? *request.profile
        : exporting::profile(request.kind, {}, duration, snapshot.sourceSizeWithoutBackground());
    // A side outside 64 bits cannot come from a profile; it is sent as 0 rather than
    // converted with undefined behaviour.
    const auto pixels
        = [](double side) { return std::isfinite(side) && std::fabs(side) < 9e18 ? qint64(side) : qint64(0); };
    HostedShareUpload upload;
    upload.teamID = m_teamID;
    upload.replyToShareToken = request.replyToShareToken;
    upload.title = request.title;
    upload.width = pixels(profile.size.width());
    upload.height = pixels(profile.size.height());
    upload.frameRate = double(profile.fps);
    upload.durationSeconds = duration;
    upload.sourceKind = QStringLiteral("import");
    upload.exportKind = model::rawValue(request.kind);
    upload.permission = request.permission;
    // toLocalFile gives an empty string for a URL that is not a file URL, so the video, sidecar
    // and assets must be local files here.
    upload.videoPath = request.video.publicURL.toLocalFile();
    if (request.sidecarURL)
        upload.sidecarPath = request.sidecarURL->toLocalFile();
    for (const QUrl &asset : request.assetURLs)
        upload.assetPaths.append(asset.toLocalFile());
    upload.progress = request.progress;
    return upload;
}

QCoro::Task<std::optional<QUrl>> HostedAPIShareClient::createShare(
    const ShareRequest &request, const render::SceneRenderSnapshot &snapshot, std::stop_token stop)
{
    // The fields are copied out before the coroutine starts, so `request` and `snapshot` need not
    // outlive this call.
    return send(hostedUpload(request, snapshot), std::move(stop));
}

QCoro::Task<std::optional<QUrl>> HostedAPIShareClient::send(HostedShareUpload upload, std::stop_token stop)
{
    // m_api is a QPointer, so this also catches an API client deleted since construction.
    if (!m_api)
        throw exporting::ExportError::shareFailed(
            QStringLiteral("Sign in to use Ombrix Hosted sharing, or switch to a BYO backend in Settings."));
    QCoro::Task<HostedShareResponse> sending = uploadHostedShare(*m_api, std::move(upload), std::move(stop));
    HostedShareResponse response = co_await std::move(sending);
    // Stored before the URL is examined, so the reply can be read even when no page address comes
    // back.
    m_lastResponse = response;
    co_return api::validURL(response.url);
}

} // namespace ombrix::share
