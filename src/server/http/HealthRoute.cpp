/*
 * Answers GET /health with a fixed JSON object, built without looking at the request or any other
 * state; the version is set at compile time by OMBRIX_VERSION.
 */
#include "server/http/HealthRoute.h"

#include "server/http/Router.h"

#include <QJsonObject>

namespace ombrix::server::http {

void registerHealthRoute(Router &router)
{
    router.get("/health", [](Request &) -> asio::awaitable<Reply> {
        co_return Reply::json(QJsonObject { { QStringLiteral("status"), QStringLiteral("ok") },
            { QStringLiteral("service"), QStringLiteral("ombrix-server") },
            { QStringLiteral("version"), QStringLiteral(OMBRIX_VERSION) } });
    });
}

} // namespace ombrix::server::http
