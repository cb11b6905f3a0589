/*
 * Frame memory for X11 captures, and the reading of drawables into it. A pool hands out buffers as
 * shared pointers and takes one to be idle when its own pointer is the last, so dropping a frame
 * is all it takes to give a buffer back. A shared segment is attached twice, to this process and
 * to the X server, and both attachments end in the destructor. The read follows the buffer's kind:
 * the server writes into a segment, while a heap buffer is filled from the reply.
 */
#include "platform/linux/X11Pixels.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

namespace ombrix::platform::x11 {

PixelBuffer::~PixelBuffer()
{
    if (m_segment != 0 && m_connection) {
        xcb_shm_detach(m_connection->get(), m_segment);
        xcb_flush(m_connection->get());
    }
    if (m_shmId >= 0)
        shmdt(m_data);
    else
        std::free(m_data);
}

std::unique_ptr<PixelBuffer> PixelBuffer::createShared(std::shared_ptr<xcb::Connection> connection, size_t bytes)
{
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return nullptr;
    void *address = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not as a null pointer. The segment exists by then, so it has to
    // be removed here or it would outlive the process.
    if (address == reinterpret_cast<void *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    xcb_connection_t *c = connection->get();
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    // The checked request waits for the server's answer, so a refused attach is known before a
    // buffer is built on the segment.
    xcb::Error error(xcb_request_check(c, xcb_shm_attach_checked(c, segment, uint32_t(id), 0)));
    // Marked for removal at once: the kernel frees it when both sides detach, also
    // when this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        shmdt(address);
        return nullptr;
    }
    std::unique_ptr<PixelBuffer> buffer(new PixelBuffer);
    buffer->m_connection = std::move(connection);
    buffer->m_data = static_cast<uchar *>(address);
    buffer->m_capacity = bytes;
    buffer->m_segment = segment;
    buffer->m_shmId = id;
    return buffer;
}

std::unique_ptr<PixelBuffer> PixelBuffer::createHeap(size_t bytes)
{
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
    // bytes become 128. The capacity keeps the size asked for.
    void *memory = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    if (!memory)
        return nullptr;
    std::unique_ptr<PixelBuffer> buffer(new PixelBuffer);
    buffer->m_data = static_cast<uchar *>(memory);
    buffer->m_capacity = bytes;
    return buffer;
}

PixelBufferPool::PixelBufferPool(std::shared_ptr<xcb::Connection> connection, bool shared, int capacity)
    : m_connection(std::move(connection))
    , m_shared(shared)
    , m_capacity(capacity)
{
}

std::shared_ptr<PixelBuffer> PixelBufferPool::acquire(size_t bytes)
{
    for (auto &buffer : m_buffers) {
        // Held only by the pool: no frame uses it any more.
        if (buffer.use_count() == 1) {
            if (buffer->capacity() >= bytes)
                return buffer;
            // An idle buffer that is too small is dropped to make room for a larger one. If a
            // later buffer fits, the empty slot stays until a call gets past the loop; its use
            // count of 0 keeps it from being handed out.
            buffer.reset();
        }
    }
    std::erase_if(m_buffers, [](const auto &b) { return !b; });
    if (int(m_buffers.size()) >= m_capacity)
        return nullptr;
    std::unique_ptr<PixelBuffer> created;
    if (m_shared) {
        created = PixelBuffer::createShared(m_connection, bytes);
        // A server that refuses the segment (a remote display) gets heap buffers.
        if (!created)
            m_shared = false;
    }
    if (!created)
        created = PixelBuffer::createHeap(bytes);
    if (!created)
        return nullptr;
    m_buffers.push_back(std::move(created));
    return m_buffers.back();
}

ReadResult readImage(const xcb::Connection &conn, xcb_drawable_t drawable, QRect rect, const PixelBuffer &buffer)
{
    xcb_connection_t *c = conn.get();
    ReadResult result;
    const size_t bytes = size_t(rect.width()) * size_t(rect.height()) * 4;
    if (rect.isEmpty() || bytes > buffer.capacity())
        return result;
    xcb::Error error;
    // Segment 0 marks a heap buffer.
    if (buffer.segment() != 0) {
        auto r = xcb::reply(c, xcb_shm_get_image_reply,
            xcb_shm_get_image(c, drawable, int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()),
                uint16_t(rect.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, buffer.segment(), 0),
            &error);
        if (r) {
            result.ok = true;
            result.depth = r->depth;
        }
    } else {
        auto r = xcb::reply(c, xcb_get_image_reply,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(rect.x()), int16_t(rect.y()),
                uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
            &error);
        if (r && size_t(xcb_get_image_data_length(r.get())) >= bytes) {
            std::memcpy(buffer.data(), xcb_get_image_data(r.get()), bytes);
            result.ok = true;
            result.depth = r->depth;
        }
    }
    // A null, oversized or otherwise failed read leaves this false, so a caller can tell a lost
    // drawable from other failures.
    if (error)
        result.badDrawable = error->error_code == XCB_DRAWABLE || error->error_code == XCB_MATCH
            || error->error_code == XCB_WINDOW || error->error_code == XCB_PIXMAP;
    return result;
}

} // namespace ombrix::platform::x11
