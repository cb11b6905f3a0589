#pragma once

#include "api/ShareBackendConfig.h"
#include "share/clients/BYOBackendShareClient.h"
#include "share/clients/HostedAPIShareClient.h"
#include "share/clients/SupabaseShareClient.h"

#include <QCoroTask>

#include <optional>
#include <stop_token>
#include <variant>

// The share client of one share request: made from the backend chosen in the settings
// at that moment and kept, with its settings, for the life of the request's job, so a
// later change of the settings applies to the next share only. The share jobs ask it
// for its size limit, upload files and create the share through it, without looking at
// the backend. It must not move while a call runs.
namespace ombrix::share {

class ShareClient {
public:
    using Backend = std::variant<HostedAPIShareClient, SupabaseShareClient, BYOBackendShareClient>;

    explicit ShareClient(Backend backend)
        : m_backend(std::move(backend))
    {
    }

    // Reads the mode in force (SupabaseShareConfig::current) and makes its client: the
    // hosted one with `api` (null: nobody signed in) and `teamID`, the Supabase one with
    // the current Supabase settings, the bring-your-own one with BYOBackendConfig::current.
    static QCoro::Task<ShareClient> make(
        api::RemoteAPIClient *api, std::optional<QString> teamID, ShareClientOptions options);

    api::ShareBackendMode mode() const;
    Backend &backend() { return m_backend; }
    const Backend &backend() const { return m_backend; }

    // Hosted: the setting capped at 512 MiB (512 MiB without it); the others: the
    // setting uncapped (48 MiB without it).
    std::int64_t maxUploadBytes() const;

    // Uploads one file of the share. The hosted client sends nothing here: it reports 0
    // and returns the file's local result; its files go when the share is created.
    QCoro::Task<ShareUploadResult> upload(
        QString filePath, QString folderID, ShareProgress progress = {}, std::stop_token stop = {});

    // Creates the share and returns its page. When the backend names none, the page is
    // formed from the share id with the video's public URL as fallback: the Supabase
    // client's settings, the bring-your-own client's, or for the hosted client the
    // Supabase settings read at that moment.
    QCoro::Task<QUrl> createShare(
        const ShareRequest &request, const render::SceneRenderSnapshot &snapshot, std::stop_token stop = {});

private:
    Backend m_backend;
};

// The setting of the permission a share request that names none gets.
inline constexpr const char *kDefaultSharePermissionKey = "kovaDefaultSharePermission";

// The permission of a share: the requested one, else the stored default, else
// "comment"; lower-cased; anything but "view", "comment" and "edit" is "comment" (a
// requested value is not trimmed).
QString resolvedSharePermission(const std::optional<QString> &requested, const UserDefaults &defaults);
QString resolvedSharePermission(const std::optional<QString> &requested);

} // namespace ombrix::share
