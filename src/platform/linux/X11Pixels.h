#pragma once

#include "platform/FramePixels.h"
#include "platform/linux/Xcb.h"

#include <QRect>

#include <xcb/shm.h>

#include <memory>
#include <vector>

namespace ombrix::platform::x11 {

// A pixel buffer that the X server writes into directly (a MIT-SHM segment), or a
// heap buffer where shared memory is not available (a remote display).
class PixelBuffer {
public:
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer &) = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;

    // A shared segment attached to the server; nullptr when that fails.
    static std::unique_ptr<PixelBuffer> createShared(std::shared_ptr<xcb::Connection> connection, size_t bytes);
    static std::unique_ptr<PixelBuffer> createHeap(size_t bytes);

    uchar *data() const { return m_data; }
    size_t capacity() const { return m_capacity; }
    xcb_shm_seg_t segment() const { return m_segment; }

    pixels::Surface surface(QSize size) const { return { m_data, qsizetype(size.width()) * 4, size }; }
    pixels::ConstSurface constSurface(QSize size) const { return { m_data, qsizetype(size.width()) * 4, size }; }

private:
    PixelBuffer() = default;
    std::shared_ptr<xcb::Connection> m_connection;
    uchar *m_data = nullptr;
    size_t m_capacity = 0;
    xcb_shm_seg_t m_segment = 0;
    int m_shmId = -1;
};

// Frame buffers handed out to frames and reused once every frame holding one is gone.
// At most `capacity` buffers exist; acquire() gives nullptr while all are held.
class PixelBufferPool {
public:
    PixelBufferPool(std::shared_ptr<xcb::Connection> connection, bool shared, int capacity);
    std::shared_ptr<PixelBuffer> acquire(size_t bytes);
    bool isShared() const { return m_shared; }

private:
    std::shared_ptr<xcb::Connection> m_connection;
    bool m_shared;
    int m_capacity;
    std::vector<std::shared_ptr<PixelBuffer>> m_buffers;
};

struct ReadResult {
    bool ok = false;
    // Depth of the drawable that was read (32 means the pixels carry alpha).
    int depth = 0;
    // The drawable is gone or does not cover the rectangle.
    bool badDrawable = false;
};

// Reads `rect` of `drawable` into `buffer` as rows of rect.width() * 4 bytes, through
// the shared segment when the buffer has one. The rectangle must lie in the drawable.
ReadResult readImage(const xcb::Connection &c, xcb_drawable_t drawable, QRect rect, const PixelBuffer &buffer);

} // namespace ombrix::platform::x11
