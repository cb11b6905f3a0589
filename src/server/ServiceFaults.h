#pragma once

#include "server/http/AccessLog.h"
#include "server/http/Asio.h"
#include "server/http/BlockingPool.h"
#include "server/http/HttpError.h"
#include "server/store/StoreError.h"

// The faults that pass, as every route tells them: a database that does not answer
// (busy, restarting, out of reach) is 503 with a sentence, never a refusal of what the
// caller sent (a 401 or 400 would sign the app's user out) and never a 500.
namespace ombrix::server {

[[noreturn]] inline void databaseUnavailable(const store::StoreError &error)
{
    qCWarning(lcServer).noquote() << "the database did not answer:" << error.userMessage();
    throw http::HttpError(503, "The service's database is not answering; try again shortly.", "service_unavailable");
}

// Runs a route's blocking work on the pool, a database that does not answer told so.
template <typename Work> auto runBlocking(http::BlockingPool &pool, Work work) -> asio::awaitable<decltype(work())>
{
    try {
        co_return co_await pool.run(std::move(work));
    } catch (const store::StoreError &error) {
        if (error.kind() != store::StoreErrorKind::Unavailable)
            throw;
        databaseUnavailable(error);
    }
}

} // namespace ombrix::server
