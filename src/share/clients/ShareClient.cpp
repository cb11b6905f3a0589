/*
 * Puts the three share backends behind one interface, held in a variant that make fills from the
 * stored settings. The other methods dispatch on the type held there, so a later change of the
 * settings does not switch an existing client. A caller runs upload first and passes its result on
 * in the request to createShare; for the hosted backend upload sends nothing, and the file travels
 * with the share itself.
 */
#include "share/clients/ShareClient.h"

#include "foundation/UserDefaults.h"

namespace ombrix::share {

namespace {
// Joins several lambdas into one visitor by inheriting their call operators. In mode, a backend
// type without a matching lambda fails to compile.
template <class... F> struct Overloaded : F... {
    using F::operator()...;
};
// Lets the lambda types be deduced from the braces, as they have no names to write out.
template <class... F> Overloaded(F...) -> Overloaded<F...>;
} // namespace

QCoro::Task<ShareClient> ShareClient::make(
    api::RemoteAPIClient *api, std::optional<QString> teamID, ShareClientOptions options)
{
    QCoro::Task<api::SupabaseShareConfig> reading = api::SupabaseShareConfig::current();
    api::SupabaseShareConfig config = co_await std::move(reading);
    switch (config.mode) {
    case api::ShareBackendMode::customSupabase:
        co_return ShareClient(SupabaseShareClient(std::move(config), options));
    case api::ShareBackendMode::byoHTTP: {
        // These settings are read just when this mode is chosen; `api` and `teamID` go unused in
        // both this case and the Supabase one.
        QCoro::Task<api::BYOBackendConfig> byoReading = api::BYOBackendConfig::current();
        api::BYOBackendConfig byo = co_await std::move(byoReading);
        co_return ShareClient(BYOBackendShareClient(std::move(byo), options));
    }
    case api::ShareBackendMode::hosted:
        break;
    }
    // Stands after the switch so that a mode value outside the three cases also ends in a client,
    // the hosted one.
    co_return ShareClient(HostedAPIShareClient(api, std::move(teamID), options));
}

api::ShareBackendMode ShareClient::mode() const
{
    return std::visit(Overloaded {
                          [](const HostedAPIShareClient &) { return api::ShareBackendMode::hosted; },
                          [](const SupabaseShareClient &) { return api::ShareBackendMode::customSupabase; },
                          [](const BYOBackendShareClient &) { return api::ShareBackendMode::byoHTTP; },
                      },
        m_backend);
}

std::int64_t ShareClient::maxUploadBytes() const
{
    // A generic lambda is enough because the three clients share this method's name and return
    // type.
    return std::visit([](const auto &client) { return client.maxUploadBytes(); }, m_backend);
}

QCoro::Task<ShareUploadResult> ShareClient::upload(
    QString filePath, QString folderID, ShareProgress progress, std::stop_token stop)
{
    if (auto *supabase = std::get_if<SupabaseShareClient>(&m_backend)) {
        // The arguments are moved only in a branch that returns, so the hosted path below still
        // finds filePath and progress intact.
        QCoro::Task<ShareUploadResult> uploading
            = supabase->upload(std::move(filePath), std::move(folderID), std::move(progress), std::move(stop));
        co_return co_await std::move(uploading);
    }
    if (auto *byo = std::get_if<BYOBackendShareClient>(&m_backend)) {
        QCoro::Task<ShareUploadResult> uploading
            = byo->upload(std::move(filePath), std::move(folderID), std::move(progress), std::move(stop));
        co_return co_await std::move(uploading);
    }
    // Reports 0 and not completion, since the bytes are still to be sent by createShare.
    if (progress)
        progress(0);
    co_return localShareUploadResult(filePath);
}

QCoro::Task<QUrl> ShareClient::createShare(
    const ShareRequest &request, const render::SceneRenderSnapshot &snapshot, std::stop_token stop)
{
    // Everything the calls need of `request` and `snapshot` is taken before the first
    // suspension; the references are not read after it.
    const QString shareID = request.shareID;
    const QUrl fallback = request.video.publicURL;
    if (auto *supabase = std::get_if<SupabaseShareClient>(&m_backend)) {
        QCoro::Task<void> inserting = supabase->createShare(request.recordInput(), snapshot, std::move(stop));
        co_await std::move(inserting);
        // The insert returns no address, so the page is built from the client's own settings and
        // the id taken before the wait.
        co_return supabase->config().shareURL(shareID, fallback);
    }
    if (auto *byo = std::get_if<BYOBackendShareClient>(&m_backend)) {
        QCoro::Task<QUrl> posting = byo->createShare(request.recordInput(), snapshot, std::move(stop));
        co_return co_await std::move(posting);
    }
    // Cannot throw for a wrong type: the two other backends have returned above.
    auto &hosted = std::get<HostedAPIShareClient>(m_backend);
    QCoro::Task<std::optional<QUrl>> creating = hosted.createShare(request, snapshot, std::move(stop));
    const std::optional<QUrl> page = co_await std::move(creating);
    if (page)
        co_return *page;
    // Reached when the hosted reply held no usable URL. The hosted client keeps no share settings
    // of its own, so they are read now, with the video's URL as the fallback.
    QCoro::Task<api::SupabaseShareConfig> reading = api::SupabaseShareConfig::current();
    const api::SupabaseShareConfig current = co_await std::move(reading);
    co_return current.shareURL(shareID, fallback);
}

QString resolvedSharePermission(const std::optional<QString> &requested, const UserDefaults &defaults)
{
    // A requested value hides the stored default even when it is unknown: "owner" gives "comment",
    // whatever the default says, and "Edit" gives "edit".
    const QString chosen = requested
        ? *requested
        : defaults.string(QString::fromLatin1(kDefaultSharePermissionKey)).value_or(QStringLiteral("comment"));
    const QString lower = chosen.toLower();
    for (const char *known : { "view", "comment", "edit" }) {
        if (lower == QLatin1String(known))
            return lower;
    }
    return QStringLiteral("comment");
}

QString resolvedSharePermission(const std::optional<QString> &requested)
{
    return resolvedSharePermission(requested, UserDefaults::standard());
}

} // namespace ombrix::share
