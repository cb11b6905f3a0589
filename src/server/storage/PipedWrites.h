#pragma once

#include "server/http/Asio.h"
#include "server/http/BlockingPool.h"
#include "server/storage/ResumableUploads.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

// The pieces of a resumable chunk on their way from pipes to the part file, and from the
// file to its checksum. The handler fills pipes from the socket and hands each over with
// `push`; on the pool, one turn writes the handed pipes in order for as long as there
// are any, and another feeds the checksum with what was written for as long as some is
// left, so that neither waits for the handler between pieces. The chunk may be opened
// by the first of those turns (`begin`), so that its writes start as soon as it is open,
// without a round trip through the handler. The handler's thread never blocks: it
// awaits `changed` when it has nothing to fill.
namespace ombrix::server::storage {

class PipedWrites : public std::enable_shared_from_this<PipedWrites> {
public:
    // `chunk` (and the pipes handed over) must outlive the turns: await `settled` on
    // every path before letting go of them (the chunk may go in `last`).
    PipedWrites(http::BlockingPool &pool, const asio::any_io_executor &executor, ResumableUploads::Chunk &chunk);
    // The chunk comes from `begin`.
    PipedWrites(http::BlockingPool &pool, const asio::any_io_executor &executor);

    // On the handler's executor, from here on.
    // Once, before anything else, when made without a chunk: `open` runs on the pool at
    // the start of the first turn and gives the chunk (which must outlive the turns, as
    // above); what is handed over meanwhile waits for it. A failure of `open` is the
    // writes' failure: nothing is written, and `finished` rethrows it.
    void begin(std::function<ResumableUploads::Chunk &()> open);
    // The pipe `pipe` (its read end) holds the next `size` bytes of the chunk.
    void push(int pipe, std::size_t size);
    // The next `size` bytes of the chunk are at `bytes`, which stay as they are until
    // written (they are not counted by `emptied`).
    void push(const char *bytes, std::size_t size);
    // Every piece of the chunk is handed over: from here on the checksum follows each
    // write (the chunk's reply waits for its last feed). `last`, when given, runs on the
    // pool in the turn that ends the writes and feeds, unless one failed (`finished`
    // awaits it and rethrows its failure): the chunk is let go of without a turn of its
    // own.
    void allPushed(std::function<void()> last = {});
    // How many of the pipes handed over the writes have emptied so far.
    int emptied();
    // Whether a write or a feed failed (`finished` rethrows it).
    bool failed();
    // Resumes once the writes have emptied `count` pipes in all, or have none left to
    // write, or failed.
    asio::awaitable<void> emptiedTo(int count);
    // Resumes once every pipe handed over is written and all of it fed to the checksum,
    // or the writing failed; rethrows the failure.
    asio::awaitable<void> finished();
    // Resumes once no turn is running any more, whatever became of them.
    asio::awaitable<void> settled();

private:
    struct Piece {
        int pipe;
        const char *bytes; // instead of the pipe, when given
        std::size_t size;
    };
    void pushLocked(Piece piece);
    void write();
    void feed();
    // Resumes once something changed since the last call (at once when it did).
    asio::awaitable<void> changed();
    // With the lock held: the handler hears that something changed.
    void notifyLocked();
    bool idleLocked() const { return !m_writing && !m_feeding; }
    // With the lock held, by a turn about to end while the other does not run: whether
    // it is the one to run `last`, which it then holds.
    std::function<void()> takeLastLocked();
    // Runs `last` (the lock not held) and keeps its failure.
    void runLast(std::function<void()> last);

    http::BlockingPool &m_pool;
    asio::any_io_executor m_executor;
    ResumableUploads::Chunk *m_chunk;
    std::function<ResumableUploads::Chunk &()> m_open;
    asio::steady_timer m_signal;

    std::mutex m_mutex;
    std::deque<Piece> m_pieces;
    int m_emptied = 0;
    std::uint64_t m_written = 0; // the chunk's offset after the last write
    std::uint64_t m_fed = 0; // how far the checksum is fed
    bool m_writing = false;
    bool m_feeding = false;
    bool m_allPushed = false;
    std::function<void()> m_last;
    bool m_changed = false;
    bool m_waiting = false;
    int m_wakeAt = 0; // the handler waits for this many pipes emptied (0: for any change)
    std::exception_ptr m_failure;
};

} // namespace ombrix::server::storage
