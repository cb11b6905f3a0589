#pragma once

#include <QImage>
#include <QSize>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace ombrix::media {

// A small ring of picture buffers that decoded frames are converted into, so that a
// stream of pictures reuses a few allocations instead of making one per frame.
//
// acquire() hands out a QImage over a pooled buffer. The buffer goes back to the pool
// when the last copy of that QImage is destroyed, on whatever thread that happens;
// the pool stays alive as long as any of its pictures does. Pictures are meant to be
// read only: a holder that writes into one detaches its own copy (Qt's copy on
// write), which leaves the pooled buffer untouched but costs an allocation.
//
// At most capacity() pictures are alive at once: acquire() waits, on a condition
// variable, while the ring is full, so a producer that runs ahead of its consumers
// holds still instead of growing memory. Thread safe.
class PicturePool : public std::enable_shared_from_this<PicturePool> {
public:
    static std::shared_ptr<PicturePool> create(int capacity);
    ~PicturePool();
    PicturePool(const PicturePool &) = delete;
    PicturePool &operator=(const PicturePool &) = delete;

    // A picture of `size` in a 32-bit `format` (contents undefined). Throws
    // MediaError(Cancelled) when `stop` is requested while it waits.
    QImage acquire(QSize size, QImage::Format format, std::stop_token stop = {});

    int capacity() const { return m_capacity; }
    // Pictures alive now, and the most there ever were at once.
    int live() const;
    int peakLive() const;

private:
    explicit PicturePool(int capacity);
    struct Buffer {
        uchar *data = nullptr;
        size_t bytes = 0;
    };
    struct Handle;
    static void release(void *handle);
    void giveBack(Buffer buffer);

    const int m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_returned;
    std::vector<Buffer> m_free;
    int m_live = 0;
    int m_peak = 0;
};

} // namespace ombrix::media
