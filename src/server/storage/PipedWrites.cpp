/*
 * Moves the bytes of a chunk through two kinds of pool turn that share their state under m_mutex.
 * The writing turn takes pieces from the front of the queue and raises m_written; the feeding turn
 * chases that mark with m_fed, and the flags m_writing and m_feeding keep each kind to one turn at
 * a time. The first failure is kept, and both turns stop at it. The handler sleeps on a timer set
 * to the end of time and is woken by a cancel.
 */
#include "server/storage/PipedWrites.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace ombrix::server::storage {

namespace {

// While pieces are queued and more may come, a feed starts only this far behind: with m_fed at 0,
// 1 MiB written waits and 2 MiB starts one.
constexpr std::uint64_t kFeedAtLeast = 2 * 1024 * 1024;

} // namespace

// Both marks start at the chunk's offset, so a resumed chunk feeds only the bytes it adds itself.
PipedWrites::PipedWrites(
    http::BlockingPool &pool, const asio::any_io_executor &executor, ResumableUploads::Chunk &chunk)
    : m_pool(pool)
    , m_executor(executor)
    , m_chunk(&chunk)
    , m_signal(executor, asio::steady_timer::time_point::max())
    , m_written(chunk.offset())
    , m_fed(chunk.offset())
{
}

PipedWrites::PipedWrites(http::BlockingPool &pool, const asio::any_io_executor &executor)
    : m_pool(pool)
    , m_executor(executor)
    , m_chunk(nullptr)
    , m_signal(executor, asio::steady_timer::time_point::max())
{
}

void PipedWrites::begin(std::function<ResumableUploads::Chunk &()> open)
{
    std::lock_guard lock(m_mutex);
    m_open = std::move(open);
    // Set before the turn runs, so pieces pushed meanwhile only join the queue and no second turn
    // starts beside the one that opens the chunk.
    m_writing = true;
    m_pool.post([self = shared_from_this()] { self->write(); });
}

void PipedWrites::push(int pipe, std::size_t size)
{
    std::lock_guard lock(m_mutex);
    pushLocked({ pipe, nullptr, size });
}

void PipedWrites::push(const char *bytes, std::size_t size)
{
    std::lock_guard lock(m_mutex);
    pushLocked({ -1, bytes, size });
}

void PipedWrites::pushLocked(Piece piece)
{
    m_pieces.push_back(piece);
    if (!m_writing && !m_failure) {
        m_writing = true;
        m_pool.post([self = shared_from_this()] { self->write(); });
    }
}

void PipedWrites::allPushed(std::function<void()> last)
{
    std::lock_guard lock(m_mutex);
    m_allPushed = true;
    m_last = std::move(last);
    // Nothing is left to write or feed (the last bytes went another way): a turn of its
    // own runs it.
    if (m_last && idleLocked() && !m_failure) {
        // Claims the feeding turn though nothing is left to feed: feed() then goes straight to its
        // end and takes `last`, and settled() waits for it.
        m_feeding = true;
        m_pool.post([self = shared_from_this()] { self->feed(); });
    }
}

std::function<void()> PipedWrites::takeLastLocked()
{
    if (!m_last || !m_allPushed || m_failure || !m_pieces.empty() || m_fed < m_written)
        return {};
    // Emptied as it is taken, so `last` runs once; the taker's running flag stays set until it
    // returns, which keeps finished() waiting.
    return std::exchange(m_last, {});
}

void PipedWrites::runLast(std::function<void()> last)
{
    std::exception_ptr failure;
    try {
        last();
    } catch (...) {
        failure = std::current_exception();
    }
    std::lock_guard lock(m_mutex);
    if (failure && !m_failure)
        m_failure = failure;
}

int PipedWrites::emptied()
{
    std::lock_guard lock(m_mutex);
    return m_emptied;
}

bool PipedWrites::failed()
{
    std::lock_guard lock(m_mutex);
    return m_failure != nullptr;
}

void PipedWrites::write()
{
    if (std::function<ResumableUploads::Chunk &()> open = std::exchange(m_open, {})) {
        // Only this turn touches m_open and, until it is set, m_chunk.
        std::exception_ptr failure;
        ResumableUploads::Chunk *chunk = nullptr;
        try {
            chunk = &open();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(m_mutex);
        if (chunk) {
            m_chunk = chunk;
            m_written = m_fed = chunk->offset();
        } else if (!m_failure) {
            m_failure = failure;
        }
    }
    for (;;) {
        Piece piece {};
        {
            std::unique_lock lock(m_mutex);
            if (m_failure || m_pieces.empty()) {
                if (std::function<void()> last = m_feeding ? nullptr : takeLastLocked()) {
                    lock.unlock();
                    runLast(std::move(last));
                    lock.lock();
                }
                // With no `last` to run, this is cleared under the same lock that found the queue
                // empty: a later push sees it and starts a new turn, so no piece is stranded.
                m_writing = false;
                notifyLocked();
                return;
            }
            piece = m_pieces.front();
            m_pieces.pop_front();
        }
        std::exception_ptr failure;
        try {
            if (piece.bytes)
                m_chunk->write(piece.bytes, piece.size);
            else
                m_chunk->writeFromPipe(piece.pipe, piece.size);
        } catch (...) {
            failure = std::current_exception();
        }
        // The writing turn is what moves the chunk's offset, so it reads it without the lock; the
        // feeding turn goes by m_written instead.
        const std::uint64_t written = m_chunk->offset();
        std::lock_guard lock(m_mutex);
        if (failure && !m_failure)
            m_failure = failure;
        if (!piece.bytes)
            ++m_emptied;
        m_written = written;
        // The checksum follows a few pieces behind (each feed maps its bytes once), and
        // catches up whenever the writes wait for the socket; at the chunk's end it
        // follows every piece, so that what is left for it after the last write is short.
        if (!m_feeding && !m_failure && m_fed < m_written
            && (m_written - m_fed >= kFeedAtLeast || m_pieces.empty() || m_allPushed)) {
            m_feeding = true;
            // After the last write this turn feeds the rest itself (nothing more can be
            // handed over), instead of waking another thread for it.
            if (m_allPushed && m_pieces.empty()) {
                // Cleared before feed() runs on this thread, since feed() takes `last` only while
                // no write is running.
                m_writing = false;
                notifyLocked();
                break;
            }
            m_pool.post([self = shared_from_this()] { self->feed(); });
        }
        notifyLocked();
    }
    feed();
}

void PipedWrites::feed()
{
    for (;;) {
        std::uint64_t upTo = 0;
        {
            std::unique_lock lock(m_mutex);
            if (m_failure || m_fed >= m_written) {
                if (std::function<void()> last = m_writing ? nullptr : takeLastLocked()) {
                    lock.unlock();
                    runLast(std::move(last));
                    lock.lock();
                }
                m_feeding = false;
                notifyLocked();
                return;
            }
            // Fixed under the lock, so bytes written while the feed goes on are left for the next
            // round.
            upTo = m_written;
        }
        std::exception_ptr failure;
        try {
            m_chunk->feedWritten(upTo);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(m_mutex);
        if (failure && !m_failure)
            m_failure = failure;
        m_fed = upTo;
    }
}

void PipedWrites::notifyLocked()
{
    m_changed = true;
    // A handler waiting for a count sleeps through smaller changes: with m_wakeAt 3 and m_emptied
    // 2 it is left alone while the writes go on without failure. m_changed stays set, so the next
    // changed() returns at once.
    if (!m_waiting || (m_wakeAt > 0 && m_emptied < m_wakeAt && m_writing && !m_failure))
        return;
    m_waiting = false;
    // Runs on the handler's executor once the handler waits (it set m_waiting, then
    // began to wait, without leaving its executor in between).
    asio::post(m_executor, [self = shared_from_this()] { self->m_signal.cancel(); });
}

asio::awaitable<void> PipedWrites::emptiedTo(int count)
{
    {
        std::lock_guard lock(m_mutex);
        // Checked and armed under one lock, so a pipe emptied in between cannot be missed.
        if (m_emptied >= count || !m_writing || m_failure)
            co_return;
        m_wakeAt = count;
        m_waiting = true;
    }
    // The cancel that wakes the handler arrives as an error; redirected into ec, it does not
    // throw.
    boost::system::error_code ec;
    co_await m_signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> PipedWrites::changed()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_changed) {
            m_changed = false;
            co_return;
        }
        m_wakeAt = 0;
        m_waiting = true;
    }
    boost::system::error_code ec;
    co_await m_signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard lock(m_mutex);
    m_changed = false;
}

// Looks at the state again after each change. A failure is rethrown even while the other turn
// still runs, so settled() must still be awaited before the chunk goes.
asio::awaitable<void> PipedWrites::finished()
{
    for (;;) {
        std::exception_ptr failure;
        {
            std::lock_guard lock(m_mutex);
            failure = m_failure;
            if (!failure && idleLocked() && m_pieces.empty() && m_fed >= m_written && !m_last)
                co_return;
        }
        if (failure)
            std::rethrow_exception(failure);
        co_await changed();
    }
}

asio::awaitable<void> PipedWrites::settled()
{
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (idleLocked())
                co_return;
        }
        co_await changed();
    }
}

} // namespace ombrix::server::storage
