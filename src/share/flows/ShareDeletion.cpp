/*
 * Deletes a share given its link and reports whether that worked. When the controller's
 * lastHostedShare still has a live API client, the request goes through that client; otherwise the
 * record is deleted with the current Supabase configuration. Once the deletion has succeeded, the
 * remembered hosted share is cleared so that later steps do not refer to it.
 */
#include "share/flows/ShareJobs.h"

#include "api/HttpTransfer.h"
#include "api/RemoteAPIClient.h"
#include "api/ShareBackendConfig.h"
#include "render/ExportLog.h"
#include "share/clients/SupabaseShareClient.h"
#include "share/flows/ShareJobSupport.h"

#include <QUrlQuery>

namespace ombrix::share {

// The last non-empty path part wins, so "/s/abc/" gives "abc". The "id" query item counts only
// when the path has no parts, as in "/?id=abc"; with neither there is no token.
std::optional<QString> shareTokenFromURL(const QUrl &link)
{
    const QStringList pieces = link.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!pieces.isEmpty())
        return pieces.last();
    const QString id = QUrlQuery(link).queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    if (!id.isEmpty())
        return id;
    return std::nullopt;
}

QCoro::Task<bool> deleteShare(exporting::ExportController &controllerRef, QUrl link, ShareClientOptions options)
{
    QPointer<exporting::ExportController> controller = &controllerRef;
    const std::optional<QString> id = shareTokenFromURL(link);
    if (!id)
        co_return false;
    try {
        if (QPointer<api::RemoteAPIClient> client = controllerRef.lastHostedShare.api) {
            const QString token = controllerRef.lastHostedShare.token.value_or(*id);
            auto making
                = client->makeRequest(QStringLiteral("/shares/") + api::RemoteAPIClient::pathSegment(token), "DELETE");
            api::HttpRequest request = co_await std::move(making);
            // The client can be destroyed while the request is being prepared.
            if (!client)
                co_return false;
            auto sending = client->sendStatusOnly(std::move(request));
            co_await std::move(sending);
        } else {
            auto reading = api::SupabaseShareConfig::current();
            const api::SupabaseShareConfig config = co_await std::move(reading);
            std::optional<api::HttpRequest> request = SupabaseShareClient::recordDeletionRequest(config, *id);
            if (!request)
                co_return false;
            auto sending = api::sendHttp(flows::networkOf(options), std::move(*request));
            const api::HttpResponse response = co_await std::move(sending);
            if (!response.isSuccess())
                co_return false;
        }
    } catch (...) {
        qCInfo(exporting::lcExport) << "the share was not deleted";
        co_return false;
    }
    // The share is already gone by now, so the answer is true even without a controller; only the
    // bookkeeping is skipped.
    if (!controller)
        co_return true;
    exporting::ExportController::LastHostedShare &last = controller->lastHostedShare;
    last.api.clear();
    last.token.reset();
    last.url.reset();
    last.permission.reset();
    co_return true;
}

} // namespace ombrix::share
