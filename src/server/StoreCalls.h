#pragma once

#include "server/http/AccessLog.h"
#include "server/http/Asio.h"
#include "server/http/BlockingPool.h"
#include "server/http/HttpError.h"
#include "server/store/StoreError.h"

#include <type_traits>
#include <utility>

namespace ombrix::server {

// Runs work that reads or writes the database on the blocking pool and awaits it. A
// database that does not answer is a fault that passes: the call ends with 503 (the
// client tries again), never with a refusal of what it sent. Other failures pass on.
//
// The work captures references or plain pointers only (see BlockingPool on GCC 12):
//     auto teams = co_await storeCall(pool, [&] { return service.teams(userId); });
template <typename Work>
auto storeCall(http::BlockingPool &pool, Work work) -> asio::awaitable<std::invoke_result_t<Work>>
{
    static_assert(std::is_trivially_destructible_v<Work>, "the work may capture references and pointers only");
    using Result = std::invoke_result_t<Work>;
    asio::awaitable<Result> running = pool.run(std::move(work));
    try {
        co_return co_await std::move(running);
    } catch (const store::StoreError &error) {
        if (error.kind() != store::StoreErrorKind::Unavailable)
            throw;
        qCWarning(lcServer).noquote() << "the database did not answer:" << error.userMessage();
        throw http::HttpError(503, "The service's database is not answering; try again shortly.");
    }
}

} // namespace ombrix::server
