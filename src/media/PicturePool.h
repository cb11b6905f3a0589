#pragma once

#include <QImage>
#include <QSize>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

namespace ombrix::media {

// A few picture buffers that decoded frames are converted into, so that a stream of
// pictures reuses a few allocations instead of making one per frame.
//
// acquire() hands out a QImage over a pooled buffer. The buffer goes back to the pool
// when the last copy of that QImage is destroyed, on whatever thread that happens;
// the pool stays alive as long as any of its pictures does. Pictures are meant to be
// read only: a holder that writes into one detaches its own copy (Qt's copy on
// write), which leaves the pooled buffer untouched but costs an allocation.
//
// Two kinds, both thread safe:
// - create(): a ring for a producer whose consumers let go of pictures in turn (the
//   export's writer). At most capacity() pictures are alive at once: acquire() waits,
//   on a condition variable, while the ring is full, so a producer that runs ahead of
//   its consumers holds still instead of growing memory.
// - createMapped(): a pool that never waits, for pictures that holders keep as long as
//   they please (a cache bounded in bytes, the picture a canvas shows), where a wait
//   could be for a picture that only the waiting thread's own progress lets go. Its
//   buffers are mapped from the system apart from malloc's arenas and reused while
//   the pictures alive and the free buffers together stay within `keptBytes`; a
//   picture beyond that gets a mapping of its own, unmapped when it goes. Once the pool
//   and its last picture are gone, every buffer has gone back to the system, so the
//   memory a long-lived process gives a pool leaves with it rather than staying in the
//   arenas of the threads that happened to allocate and free the pictures.
class PicturePool : public std::enable_shared_from_this<PicturePool> {
public:
    static std::shared_ptr<PicturePool> create(int capacity);
    static std::shared_ptr<PicturePool> createMapped(std::int64_t keptBytes);
    ~PicturePool();
    PicturePool(const PicturePool &) = delete;
    PicturePool &operator=(const PicturePool &) = delete;

    // A picture of `size` in a 32-bit `format` (contents undefined). Throws
    // MediaError(Cancelled) when `stop` is requested while it waits (a ring only).
    QImage acquire(QSize size, QImage::Format format, std::stop_token stop = {});

    // A buffer of at least `bytes` for pixel data that is not a QImage (a decoder's own
    // frames), from the same buffers and under the same rules as acquire()'s pictures.
    // It is the holder's until releaseBlock(handle) gives it back, on any thread.
    struct Block {
        uchar *data = nullptr;
        size_t bytes = 0;
        void *handle = nullptr;
    };
    Block acquireBlock(size_t bytes, std::stop_token stop = {});
    static void releaseBlock(void *handle);

    // The ring's bound on live pictures; 0 for a pool that never waits.
    int capacity() const { return m_capacity; }
    // Pictures alive now, and the most there ever were at once.
    int live() const;
    int peakLive() const;
    // Bytes of the buffers the pool keeps (alive and free), and of those alive beyond
    // them (a pool that never waits, over its bound).
    std::int64_t keptBytes() const;
    std::int64_t unkeptBytes() const;

private:
    enum class Storage { heap, mapped };
    PicturePool(int capacity, Storage storage, std::int64_t keptBytesBound);
    struct Buffer {
        uchar *data = nullptr;
        size_t bytes = 0;
        // Goes back to the free buffers when its picture goes (else it is let go).
        bool kept = true;
    };
    struct Handle;
    static void release(void *handle);
    // A buffer of `bytes` (rounded as the pool rounds), and the handle that gives it back.
    std::pair<Buffer, void *> acquireBuffer(size_t bytes, std::stop_token stop);
    Buffer take(size_t bytes, std::stop_token stop, std::vector<Buffer> &dropped);
    void giveBack(Buffer buffer);
    uchar *allocate(size_t bytes) const;
    void deallocate(const Buffer &buffer) const;

    const int m_capacity;
    const Storage m_storage;
    const std::int64_t m_keptBytesBound;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_returned;
    std::vector<Buffer> m_free;
    int m_live = 0;
    int m_peak = 0;
    std::int64_t m_keptBytes = 0;
    std::int64_t m_unkeptBytes = 0;
};

} // namespace ombrix::media
