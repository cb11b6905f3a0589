#pragma once

#include "api/RemoteAPIClient.h"
#include "share/clients/ShareClientSupport.h"
#include "share/clients/ShareRecord.h"
#include "share/transport/HostedShareUpload.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <stop_token>

namespace ombrix::render {
struct SceneRenderSnapshot;
}

// The share client of the hosted service. It uploads nothing before the share is made:
// the video, sidecar and assets travel in the one hosted share request of the signed-in
// API client, which the client sends when the share is created, declared with the
// source kind "import".
namespace ombrix::share {

// The hosted limit: "kovaShareMaxUploadMB" capped at 512 MiB, 512 MiB without a setting.
inline constexpr std::int64_t kHostedShareMaxUploadBytes = 536'870'912;
std::int64_t hostedMaxUploadBytes(const UserDefaults &defaults);

// What creating a share takes, for every backend. The share id goes only to the
// Supabase and bring-your-own backends; the reply-to token and the assets only to the
// hosted service.
struct ShareRequest {
    QString shareID;
    QString title;
    ShareUploadResult video;
    std::optional<QUrl> sidecarURL;
    exporting::ExportKind kind = exporting::ExportKind::web1080;
    std::optional<exporting::ExportProfile> profile;
    QString permission;
    std::optional<QString> replyToShareToken;
    QList<QUrl> assetURLs;
    ShareProgress progress;

    // The record inputs of the Supabase and bring-your-own backends.
    ShareRecord::Input recordInput() const;
};

class HostedAPIShareClient {
public:
    // `api` may be null (nobody signed in); it must outlive the client's calls.
    HostedAPIShareClient(api::RemoteAPIClient *api, std::optional<QString> teamID, ShareClientOptions options);

    std::int64_t maxUploadBytes() const;
    api::RemoteAPIClient *api() const { return m_api; }
    const std::optional<QString> &teamID() const { return m_teamID; }
    // The reply of the last share made; kept when a later one fails.
    const std::optional<HostedShareResponse> &lastResponse() const { return m_lastResponse; }

    // The hosted share's fields, as the request sends them: the given profile or the
    // kind's default one for the snapshot, its size truncated, its frame rate, the
    // trimmed length (speed ramps not counted), "import", the kind's name.
    HostedShareUpload hostedUpload(const ShareRequest &request, const render::SceneRenderSnapshot &snapshot) const;

    // Creates the share; the page's URL, or nothing when the reply's "url" is no URL.
    // Without a signed-in API client: shareFailed "Sign in to use Ombrix Hosted sharing,
    // or switch to a BYO backend in Settings." with nothing sent.
    QCoro::Task<std::optional<QUrl>> createShare(
        const ShareRequest &request, const render::SceneRenderSnapshot &snapshot, std::stop_token stop = {});

private:
    QCoro::Task<std::optional<QUrl>> send(HostedShareUpload upload, std::stop_token stop);

    QPointer<api::RemoteAPIClient> m_api;
    std::optional<QString> m_teamID;
    ShareClientOptions m_options;
    std::optional<HostedShareResponse> m_lastResponse;
};

} // namespace ombrix::share
