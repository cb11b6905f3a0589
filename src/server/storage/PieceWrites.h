#pragma once

#include "server/http/Asio.h"
#include "server/http/BlockingPool.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

// The pieces of a file part written on the pool while the socket brings the next one:
// each piece is copied aside (the reader reuses its buffer) and its write goes on behind
// the reading. A write's failure comes out of the next call. Everything the writing
// uses must outlive it: `finish` (or `settle`) is awaited on every path before it goes.
namespace ombrix::server::storage {

class PieceWrites {
public:
    using Write = std::function<void(const char *data, std::size_t size)>;
    PieceWrites(http::BlockingPool &pool, Write write);

    // Waits for the piece before, then starts writing this one.
    asio::awaitable<void> write(std::string_view bytes);
    // Waits for the piece being written; rethrows its failure.
    asio::awaitable<void> finish();
    // Waits for the piece being written, whatever became of it (a part dropped).
    asio::awaitable<void> settle();

private:
    http::BlockingPool &m_pool;
    Write m_write;
    std::vector<char> m_pieces[2];
    int m_current = 0;
    std::shared_ptr<http::StartedWork> m_writing;
};

} // namespace ombrix::server::storage
