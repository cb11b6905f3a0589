/*
 * Keeps at most one write running on the pool: each call waits out the write before it, copies the
 * caller's bytes aside and starts the next.
 */
#include "server/storage/PieceWrites.h"

#include <boost/asio/this_coro.hpp>

#include <cstring>
#include <exception>

namespace ombrix::server::storage {

PieceWrites::PieceWrites(http::BlockingPool &pool, Write write)
    : m_pool(pool)
    , m_write(std::move(write))
{
}

asio::awaitable<void> PieceWrites::write(std::string_view bytes)
{
    co_await finish();
    std::vector<char> &piece = m_pieces[m_current];
    m_current ^= 1;
    piece.resize(bytes.size());
    std::memcpy(piece.data(), bytes.data(), bytes.size());
    const auto executor = co_await asio::this_coro::executor;
    const char *data = piece.data();
    const std::size_t size = piece.size();
    m_writing = m_pool.start(executor, [this, data, size] { m_write(data, size); });
}

asio::awaitable<void> PieceWrites::finish()
{
    if (!m_writing)
        co_return;
    // Moved out before the wait, so m_writing is already empty when a failure is rethrown: it
    // surfaces once, and the next call starts afresh.
    const std::shared_ptr<http::StartedWork> writing = std::move(m_writing);
    co_await writing->finished();
}

asio::awaitable<void> PieceWrites::settle()
{
    try {
        co_await finish();
    } catch (...) {
    }
}

} // namespace ombrix::server::storage
