/*
 * Lends pixel buffers and takes them back for reuse, from a ring on the heap or from anonymous
 * mappings bounded in bytes. Pictures and raw blocks share one path: acquireBuffer() has take()
 * settle all counts under the mutex, then maps or allocates with the lock released. Each loan is a
 * Handle that carries the buffer through release() to giveBack(). The counts go up before the
 * memory exists, so a loan that fails must pass through giveBack() as well.
 */
#include "media/PicturePool.h"

#include "media/MediaError.h"

#include <algorithm>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace ombrix::media {

namespace {
// Rows start on cache lines, which libswscale's vector code writes fastest.
constexpr size_t kAlignment = 64;
// A free buffer serves a picture that needs at least this share of it.
constexpr size_t kMostWasted = 2;

size_t alignedRowBytes(int width)
{
    // A width of 100 gives 400 bytes, rounded up to 448. Widths below 1 count as 1, so the result
    // is never zero.
    const size_t bytes = size_t(std::max(width, 1)) * 4;
    return (bytes + kAlignment - 1) / kAlignment * kAlignment;
}

size_t wholePages(size_t bytes)
{
    // The page size is asked for once. With pages of 4096 bytes, 5000 bytes become 8192.
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}
} // namespace

struct PicturePool::Handle {
    std::shared_ptr<PicturePool> pool;
    Buffer buffer;
};

std::shared_ptr<PicturePool> PicturePool::create(int capacity)
{
    // The constructor is private, which rules out std::make_shared. A ring of capacity 0 would
    // wait for ever, hence at least 1.
    return std::shared_ptr<PicturePool>(new PicturePool(std::max(capacity, 1), Storage::heap, 0));
}

std::shared_ptr<PicturePool> PicturePool::createMapped(std::int64_t keptBytes)
{
    return std::shared_ptr<PicturePool>(new PicturePool(0, Storage::mapped, std::max<std::int64_t>(keptBytes, 0)));
}

PicturePool::PicturePool(int capacity, Storage storage, std::int64_t keptBytesBound)
    : m_capacity(capacity)
    , m_storage(storage)
    , m_keptBytesBound(keptBytesBound)
{
}

PicturePool::~PicturePool()
{
    // Each loan holds a reference to the pool, so none is out by now and the free buffers are all
    // that is left.
    for (const Buffer &buffer : m_free)
        deallocate(buffer);
}

uchar *PicturePool::allocate(size_t bytes) const
{
    // aligned_alloc wants a size that is a multiple of the alignment; both acquire paths round to
    // 64 bytes first.
    if (m_storage == Storage::heap)
        return static_cast<uchar *>(std::aligned_alloc(kAlignment, bytes));
    void *mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<uchar *>(mapped);
}

void PicturePool::deallocate(const Buffer &buffer) const
{
    if (!buffer.data)
        return;
    // munmap needs the mapped length, so `bytes` must stay what allocate() was given.
    if (m_storage == Storage::heap)
        std::free(buffer.data);
    else
        munmap(buffer.data, buffer.bytes);
}

PicturePool::Buffer PicturePool::take(size_t bytes, std::stop_token stop, std::vector<Buffer> &dropped)
{
    std::unique_lock lock(m_mutex);
    if (m_storage == Storage::heap) {
        // The wait returns false only when a stop is requested while the ring is still full; with
        // a place free, the loan goes ahead despite the stop.
        if (!m_returned.wait(lock, stop, [this] { return m_live < m_capacity; }))
            throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("picture wait cancelled"));
    }
    ++m_live;
    m_peak = std::max(m_peak, m_live);
    // A free buffer that is large enough, else a new one. The ring takes the first that
    // fits (a size change drops the old buffers as they come back smaller than needed);
    // the mapped pool the smallest that does not waste most of itself.
    auto found = m_free.end();
    for (auto it = m_free.begin(); it != m_free.end(); ++it) {
        if (it->bytes < bytes)
            continue;
        if (m_storage == Storage::heap) {
            found = it;
            break;
        }
        // A request for 8 MiB may take a free buffer of up to 16 MiB, the smallest such one; a 20
        // MiB buffer is passed over.
        if (it->bytes <= bytes * kMostWasted && (found == m_free.end() || it->bytes < found->bytes))
            found = it;
    }
    if (found != m_free.end()) {
        // m_keptBytes stays as it is: it already counts free buffers along with lent ones.
        const Buffer buffer = *found;
        m_free.erase(found);
        return buffer;
    }
    // The null data tells acquireBuffer() to get memory once the lock is released.
    Buffer fresh { nullptr, bytes, true };
    if (m_storage == Storage::mapped) {
        // Free buffers of other sizes make room for this one, the oldest first.
        while (m_keptBytes + std::int64_t(bytes) > m_keptBytesBound && !m_free.empty()) {
            dropped.push_back(m_free.front());
            m_keptBytes -= std::int64_t(m_free.front().bytes);
            m_free.erase(m_free.begin());
        }
        // Lent buffers cannot be dropped. With a bound of 100, 80 lent and 30 wanted, the new
        // buffer is not kept and is freed on return.
        fresh.kept = m_keptBytes + std::int64_t(bytes) <= m_keptBytesBound;
    }
    (fresh.kept ? m_keptBytes : m_unkeptBytes) += std::int64_t(bytes);
    return fresh;
}

std::pair<PicturePool::Buffer, void *> PicturePool::acquireBuffer(size_t bytes, std::stop_token stop)
{
    if (m_storage == Storage::mapped)
        bytes = wholePages(bytes);
    std::vector<Buffer> dropped;
    Buffer buffer = take(bytes, std::move(stop), dropped);
    // Buffers are mapped and unmapped outside the lock: holders on other threads give
    // theirs back meanwhile.
    for (const Buffer &old : dropped)
        deallocate(old);
    if (!buffer.data) {
        buffer.data = allocate(buffer.bytes);
        if (!buffer.data) {
            // Takes back the place and the bytes that take() counted, and wakes a waiting
            // producer.
            giveBack(buffer);
            throw MediaError(MediaError::Kind::Other, QStringLiteral("out of memory for a picture"));
        }
    }
    return { buffer, new Handle { shared_from_this(), buffer } };
}

QImage PicturePool::acquire(QSize size, QImage::Format format, std::stop_token stop)
{
    const size_t rowBytes = alignedRowBytes(size.width());
    const auto [buffer, handle] = acquireBuffer(rowBytes * size_t(std::max(size.height(), 1)), std::move(stop));
    QImage image(buffer.data, size.width(), size.height(), qsizetype(rowBytes), format, &PicturePool::release, handle);
    if (image.isNull()) {
        // No image took over the handle, so the loan has to end here.
        release(handle);
        throw MediaError(MediaError::Kind::Other, QStringLiteral("cannot make a picture"));
    }
    return image;
}

PicturePool::Block PicturePool::acquireBlock(size_t bytes, std::stop_token stop)
{
    const auto [buffer, handle] = acquireBuffer((bytes + kAlignment - 1) / kAlignment * kAlignment, std::move(stop));
    return { buffer.data, buffer.bytes, handle };
}

void PicturePool::releaseBlock(void *handle)
{
    release(handle);
}

void PicturePool::release(void *info)
{
    // The handle outlives giveBack(), and with it the reference to the pool; the pool may be
    // destroyed when this function returns, after its mutex is released.
    std::unique_ptr<Handle> handle(static_cast<Handle *>(info));
    handle->pool->giveBack(handle->buffer);
}

void PicturePool::giveBack(Buffer buffer)
{
    Buffer letGo;
    {
        std::lock_guard lock(m_mutex);
        --m_live;
        if (!buffer.data) {
            // A buffer that could not be made.
            (buffer.kept ? m_keptBytes : m_unkeptBytes) -= std::int64_t(buffer.bytes);
        } else if (!buffer.kept) {
            m_unkeptBytes -= std::int64_t(buffer.bytes);
            letGo = buffer;
        } else if (m_storage == Storage::mapped || int(m_free.size()) < m_capacity) {
            m_free.push_back(buffer);
        } else {
            m_keptBytes -= std::int64_t(buffer.bytes);
            letGo = buffer;
        }
    }
    // Freed outside the lock; when the buffer was kept, `letGo` is empty and nothing happens.
    deallocate(letGo);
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

std::int64_t PicturePool::keptBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_keptBytes;
}

std::int64_t PicturePool::unkeptBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_unkeptBytes;
}

} // namespace ombrix::media
