#include "media/PicturePool.h"

#include "media/MediaError.h"

#include <algorithm>
#include <cstdlib>

namespace ombrix::media {

namespace {
// Rows start on cache lines, which libswscale's vector code writes fastest.
constexpr size_t kAlignment = 64;

size_t alignedRowBytes(int width)
{
    const size_t bytes = size_t(std::max(width, 1)) * 4;
    return (bytes + kAlignment - 1) / kAlignment * kAlignment;
}
} // namespace

struct PicturePool::Handle {
    std::shared_ptr<PicturePool> pool;
    Buffer buffer;
};

std::shared_ptr<PicturePool> PicturePool::create(int capacity)
{
    return std::shared_ptr<PicturePool>(new PicturePool(std::max(capacity, 1)));
}

PicturePool::PicturePool(int capacity)
    : m_capacity(capacity)
{
}

PicturePool::~PicturePool()
{
    for (const Buffer &buffer : m_free)
        std::free(buffer.data);
}

QImage PicturePool::acquire(QSize size, QImage::Format format, std::stop_token stop)
{
    const size_t rowBytes = alignedRowBytes(size.width());
    const size_t bytes = rowBytes * size_t(std::max(size.height(), 1));
    Buffer buffer;
    {
        std::unique_lock lock(m_mutex);
        if (!m_returned.wait(lock, stop, [this] { return m_live < m_capacity; }))
            throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("picture wait cancelled"));
        ++m_live;
        m_peak = std::max(m_peak, m_live);
        // A free buffer that is large enough, else a new one (a size change drops the
        // old buffers as they come back smaller than needed).
        auto it = std::find_if(m_free.begin(), m_free.end(), [&](const Buffer &b) { return b.bytes >= bytes; });
        if (it != m_free.end()) {
            buffer = *it;
            m_free.erase(it);
        }
    }
    if (!buffer.data) {
        buffer.bytes = bytes;
        buffer.data = static_cast<uchar *>(std::aligned_alloc(kAlignment, bytes));
        if (!buffer.data) {
            giveBack({});
            throw MediaError(MediaError::Kind::Other, QStringLiteral("out of memory for a picture"));
        }
    }
    auto *handle = new Handle { shared_from_this(), buffer };
    QImage image(buffer.data, size.width(), size.height(), qsizetype(rowBytes), format, &PicturePool::release, handle);
    if (image.isNull()) {
        delete handle;
        giveBack(buffer);
        throw MediaError(MediaError::Kind::Other, QStringLiteral("cannot make a picture"));
    }
    return image;
}

void PicturePool::release(void *info)
{
    std::unique_ptr<Handle> handle(static_cast<Handle *>(info));
    handle->pool->giveBack(handle->buffer);
}

void PicturePool::giveBack(Buffer buffer)
{
    {
        std::lock_guard lock(m_mutex);
        --m_live;
        if (buffer.data) {
            if (int(m_free.size()) < m_capacity)
                m_free.push_back(buffer);
            else
                std::free(buffer.data);
        }
    }
    m_returned.notify_all();
}

int PicturePool::live() const
{
    std::lock_guard lock(m_mutex);
    return m_live;
}

int PicturePool::peakLive() const
{
    std::lock_guard lock(m_mutex);
    return m_peak;
}

} // namespace ombrix::media
