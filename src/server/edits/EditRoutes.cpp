/*
 * Connects the two edit routes to one shared EditService. Each handler takes the user id from the
 * request and the video id from the path, runs the service call on the blocking pool and turns the
 * result into a JSON reply. Both routes need a bearer and share one body limit.
 */
#include "server/edits/EditRoutes.h"

#include "server/edits/EditService.h"
#include "server/http/JsonBody.h"
#include "server/http/Router.h"
#include "server/ServiceContext.h"
#include "server/StoreCalls.h"

#include <memory>
#include <stdexcept>

namespace ombrix::server::edits {

void registerEditRoutes(http::Router &router, ServiceContext &context)
{
    // Checked at registration, because the service is built from the dereferenced pointer just
    // below.
    if (!context.database)
        throw std::logic_error("the edit routes need the database");
    // Both handlers capture this shared pointer only to keep the service alive; the work itself
    // goes through the raw pointer.
    auto service = std::make_shared<EditService>(*context.database);
    EditService *edits = service.get();
    http::BlockingPool *pool = &context.blocking;
    http::RouteOptions options;
    options.needsBearer = true;
    options.bodyLimit = http::kJsonBodyLimit;

    router.get(
        "/videos/{video}/edit",
        [service, edits, pool](http::Request &request) -> asio::awaitable<http::Reply> {
            const QString user = QString::fromStdString(request.userId);
            const QString video = request.parameterText("video");
            // The work may capture by reference: user and video live in the coroutine's frame
            // until the await returns.
            std::string body = co_await storeCall(*pool, [&] { return edits->document(user, video); });
            co_return http::Reply::text(200, body, "application/json");
        },
        options);
    router.post(
        "/videos/{video}/edit",
        [service, edits, pool](http::Request &request) -> asio::awaitable<http::Reply> {
            const QString user = QString::fromStdString(request.userId);
            const QString video = request.parameterText("video");
            // A body of up to 8 MiB is read on the pool, never on an I/O thread.
            const records::SetEditResult result = co_await storeCall(*pool,
                [&] { return edits->edit(user, video, http::readJsonRecord<records::EditCommand>(request).params); });
            co_return http::Reply::json(result.toJson());
        },
        options);
}

} // namespace ombrix::server::edits
