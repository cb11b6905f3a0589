/*
 * Receives a shared screen from a PipeWire node and turns its newest picture into opaque BGRA
 * frames. open() starts a thread loop whose callbacks agree on a format, map buffers and pass
 * pictures through onProcess() to makeFrame(), which leaves one pending frame for takeFrame() and
 * calls the ready handler. Until setOutput() is called, pictures are only kept as a preview. The
 * loop lock protects the PipeWire objects, and Impl::mutex the state shared with other threads.
 * StreamGrabber offers such a stream as a FrameGrabber.
 */
#include "platform/linux/PipeWireScreenStream.h"

#include "platform/FramePixels.h"
#include "platform/linux/ScreenCastLog.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace ombrix::platform::pipewire {

namespace {

// Cursor bitmaps up to this size are asked for (larger shapes come cut by PipeWire).
constexpr int kCursorBitmapSide = 256;
// Bytes of metadata for a square cursor: both headers and four bytes per pixel, so the pixels take
// 16384 bytes at side 64 and 262144 at side 256.
constexpr size_t cursorMetaSize(int side)
{
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + size_t(side) * size_t(side) * 4;
}
// Frames handed out at once: the encoder's queue holds a few, the intake keeps one.
constexpr int kPoolCapacity = 6;

void initialisePipeWire()
{
    // Several streams may open at once on different threads; call_once lets one of them initialise
    // and holds the others until that is done.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// A frame buffer of the pool: returned when the last frame holding it is gone.
struct PoolBuffer {
    uchar *data = nullptr;
    size_t bytes = 0;
    ~PoolBuffer() { std::free(data); }
};

// Recycles frame memory between the stream and whoever drops the last reference to a frame. A
// buffer is either waiting in m_free or out with a holder and counted in m_out. The pool must
// itself be owned by a shared_ptr, because acquire() calls shared_from_this().
class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    std::shared_ptr<const void> acquire(size_t bytes, uchar *&data)
    {
        std::lock_guard lock(m_mutex);
        PoolBuffer *chosen = nullptr;
        for (auto &buffer : m_free) {
            // Only an exact size is reused; buffers of other sizes stay until giveBack() pushes
            // them out.
            if (buffer->bytes == bytes) {
                // release() leaves a null entry behind, which the erase after the loop removes.
                chosen = buffer.release();
                break;
            }
        }
        m_free.erase(std::remove(m_free.begin(), m_free.end(), nullptr), m_free.end());
        if (!chosen) {
            // Tested only when no waiting buffer fits. The null return makes makeFrame() drop the
            // picture, so memory does not grow without end while a consumer holds on to its
            // frames.
            if (m_out >= kPoolCapacity)
                return nullptr;
            auto fresh = std::make_unique<PoolBuffer>();
            // aligned_alloc() wants a size that is a multiple of the alignment, so 100 bytes
            // become 163 / 64 * 64 = 128. The unrounded size is what `bytes` keeps for matching.
            fresh->data = static_cast<uchar *>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
            if (!fresh->data)
                return nullptr;
            fresh->bytes = bytes;
            chosen = fresh.release();
        }
        ++m_out;
        data = chosen->data;
        // A frame may outlive the stream and its pool. The deleter then finds the pool gone and
        // deletes the buffer itself.
        std::weak_ptr<FramePool> pool = shared_from_this();
        return std::shared_ptr<const void>(chosen->data, [pool, chosen](const void *) {
            if (auto held = pool.lock())
                held->giveBack(chosen);
            else
                delete chosen;
        });
    }

private:
    // Runs on whichever thread dropped the last reference, hence the lock. The oldest buffers
    // leave from the front, so sizes no longer used after a change of area are gradually freed.
    void giveBack(PoolBuffer *buffer)
    {
        std::lock_guard lock(m_mutex);
        --m_out;
        m_free.emplace_back(buffer);
        while (int(m_free.size()) > kPoolCapacity)
            m_free.erase(m_free.begin());
    }

    std::mutex m_mutex;
    std::vector<std::unique_ptr<PoolBuffer>> m_free;
    int m_out = 0;
};

// A DMA-BUF plane mapped for reading.
struct MappedBuffer {
    // mmap() reports failure as MAP_FAILED and not as null, so this is the value the other methods
    // compare with.
    void *address = MAP_FAILED;
    size_t length = 0;
    int fd = -1;
};

// Gives the cursor shape as an image, or a null image when the offset, size or format cannot be
// used; makeFrame() then draws no pointer. The offset counts from the start of the bitmap header,
// so one smaller than the header would point into it.
QImage cursorBitmap(const spa_meta_bitmap *bitmap)
{
    if (!bitmap || bitmap->offset < sizeof(spa_meta_bitmap) || bitmap->size.width == 0 || bitmap->size.height == 0)
        return {};
    const bool rgba = bitmap->format == SPA_VIDEO_FORMAT_RGBA;
    const bool bgra = bitmap->format == SPA_VIDEO_FORMAT_BGRA;
    if (!rgba && !bgra)
        return {};
    const int width = int(std::min<uint32_t>(bitmap->size.width, kCursorBitmapSide));
    const int height = int(std::min<uint32_t>(bitmap->size.height, kCursorBitmapSide));
    // Taken from the full width, not the cut one: a packed bitmap 300 pixels wide is read 1200
    // bytes per row although only 256 pixels of each are kept.
    const int stride = bitmap->stride > 0 ? bitmap->stride : int(bitmap->size.width) * 4;
    const auto *pixels = reinterpret_cast<const uchar *>(bitmap) + bitmap->offset;
    QImage image(width, height, QImage::Format_ARGB32);
    pixels::copyOpaque({ image.bits(), image.bytesPerLine(), image.size() }, { pixels, stride, image.size() }, rgba);
    // copyOpaque made it opaque: put the bitmap's own alpha back.
    for (int y = 0; y < height; ++y) {
        const uchar *in = pixels + qsizetype(y) * stride;
        auto *out = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            out[x] = (out[x] & 0x00ffffffu) | (quint32(in[x * 4 + 3]) << 24);
    }
    // Premultiplying scales the colours by alpha, so it has to come after the alpha is restored.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// Moves a stream time onto the monotonic clock by an offset fixed at the first usable time.
// Without one the time of receipt is returned and the offset stays open. With a limit of 1 s,
// stream time 5.0 s received at 5.2 s sets offset 0 and stays 5.0 s; stream time 100 s received at
// 5.2 s sets -94.8 s, so a later 101 s becomes 6.2 s.
qint64 streamTimeOnMonotonicClock(
    std::optional<qint64> streamNs, qint64 receivedNs, std::optional<qint64> &offset, qint64 plausibleNs)
{
    if (!streamNs || *streamNs <= 0)
        return receivedNs;
    if (!offset) {
        // The first picture decides: a stream on our clock keeps its times as they are.
        const qint64 difference = receivedNs - *streamNs;
        offset = std::abs(difference) <= plausibleNs ? 0 : difference;
    }
    return *streamNs + *offset;
}

// PipeWire holds this object's address as the callbacks' data, and its hooks are linked into
// PipeWire's lists, so it must not move or go away before the destructor has removed them.
struct ScreenStream::Impl {
    // The thread loop's objects, touched with the loop locked (or on its thread).
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_stream *stream = nullptr;
    pw_registry *registry = nullptr;
    spa_hook coreListener {};
    spa_hook streamListener {};
    spa_hook registryListener {};
    quint32 nodeID = 0;
    int maxFrameRate = 60;

    mutable std::mutex mutex;
    // Signals more than a format: a kept preview and the end of the stream notify it too, so each
    // wait checks its own condition.
    std::condition_variable formatAgreed;
    std::optional<QSize> size;
    uint32_t format = SPA_VIDEO_FORMAT_UNKNOWN;
    bool streaming = false;
    std::optional<QString> endReason;
    std::function<void()> ready;
    QRect area;
    bool drawCursor = false;
    std::optional<VideoFrame> pending;
    StreamCursor cursor;
    std::optional<qint64> clockOffset;
    Stats stats;
    // Whether a take has said what frames to make (setOutput); until then the newest
    // picture is kept whole here.
    bool outputSet = false;
    std::vector<uchar> preview;
    // The last picture without the pointer, kept while the pointer is drawn in, so that
    // a move of the pointer alone makes a new frame.
    std::vector<uchar> clean;
    qint64 cleanTimestampNs = 0;
    std::shared_ptr<FramePool> pool = std::make_shared<FramePool>();
    bool warnedUnreadable = false;

    void end(const QString &reason);
    void onParamChanged(uint32_t id, const spa_pod *param);
    void onStateChanged(pw_stream_state state, const char *error);
    void onProcess();
    // Takes in one buffer's cursor metadata; whether the pointer moved, appeared or left.
    bool readCursor(spa_buffer *buffer);
    void onAddBuffer(pw_buffer *buffer);
    void onRemoveBuffer(pw_buffer *buffer);
    // `converted`: the picture is opaque BGRA already (the kept preview).
    void makeFrame(const uchar *picture, qsizetype stride, qint64 timestampNs, bool converted = false);
    void notify();
};

void ScreenStream::Impl::notify()
{
    // The handler is copied and called with the mutex free, because it may call takeFrame() or
    // endReason(), which lock it. It runs on the thread that made the frame or found the end.
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex);
        handler = ready;
    }
    if (handler)
        handler();
}

void ScreenStream::Impl::end(const QString &reason)
{
    {
        std::lock_guard lock(mutex);
        // The first reason stays. One stop can show up as a removed node, a withdrawn format and a
        // state change, and the later ones return here without logging or notifying again.
        if (endReason)
            return;
        endReason = reason;
    }
    qCInfo(lcScreenCast).noquote() << "the screen-cast stream ended:" << reason;
    formatAgreed.notify_all();
    notify();
}

void ScreenStream::Impl::onStateChanged(pw_stream_state state, const char *error)
{
    switch (state) {
    case PW_STREAM_STATE_ERROR:
        end(QStringLiteral("The screen share failed: %1").arg(QString::fromUtf8(error ? error : "unknown error")));
        break;
    case PW_STREAM_STATE_UNCONNECTED: {
        bool wasStreaming = false;
        {
            // Read in a scope of its own, since end() locks the same non-recursive mutex.
            std::lock_guard lock(mutex);
            wasStreaming = streaming || size.has_value();
        }
        // Being unconnected is an end only for a stream that has run or agreed on a format; before
        // that nothing was shared that could stop.
        if (wasStreaming)
            end(QStringLiteral("The desktop stopped sharing the screen."));
        break;
    }
    case PW_STREAM_STATE_STREAMING: {
        std::lock_guard lock(mutex);
        streaming = true;
        break;
    }
    default:
        break;
    }
}

void ScreenStream::Impl::onParamChanged(uint32_t id, const spa_pod *param)
{
    if (id != SPA_PARAM_Format)
        return;
    if (!param) {
        // The producer took its format back: its node is going away.
        bool had = false;
        {
            std::lock_guard lock(mutex);
            had = size.has_value();
        }
        if (had)
            end(QStringLiteral("The desktop stopped sharing the screen."));
        return;
    }
    uint32_t mediaType = 0;
    uint32_t mediaSubtype = 0;
    // Anything but raw video is passed over without setting a size, so waitForFormat() goes on
    // waiting.
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video
        || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return;
    spa_video_info_raw info {};
    if (spa_format_video_raw_parse(param, &info) < 0)
        return;
    const QSize agreed(int(info.size.width), int(info.size.height));
    {
        std::unique_lock lock(mutex);
        // The first agreed size holds for the stream's life, as the grabber's area and the kept
        // pictures are laid out for it. A different size ends the stream, while the same size
        // again only renews the pixel format.
        if (size && *size != agreed) {
            lock.unlock();
            end(QStringLiteral("The shared screen changed its size from %1 × %2 to %3 × %4.")
                    .arg(size->width())
                    .arg(size->height())
                    .arg(agreed.width())
                    .arg(agreed.height()));
            return;
        }
        size = agreed;
        format = info.format;
    }
    formatAgreed.notify_all();

    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const int dataTypes = (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_DmaBuf);
    const spa_pod *params[3];
    // Asks for 8 buffers but accepts 2 to 16, with a single memory block each, which is why the
    // callbacks look at datas[0] alone.
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers,
        SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_blocks,
        SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(dataTypes)));
    // The header metadata brings the picture's time, read as `pts` in onProcess().
    params[1] = static_cast<const spa_pod *>(
        spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
    // Asks for the pointer as metadata beside the picture, which readCursor() takes in. The size
    // is a range, so a producer with smaller cursor shapes can still agree.
    params[2] = static_cast<const spa_pod *>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta,
        SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(
            int(cursorMetaSize(64)), int(cursorMetaSize(1)), int(cursorMetaSize(kCursorBitmapSide)))));
    // `storage` may be on the stack because the parameters are copied during this call.
    pw_stream_update_params(stream, params, 3);
}

// Maps a DMA-BUF once, when it joins the stream, and not for each picture. A failed mapping is
// recorded as well: onProcess() then finds MAP_FAILED and counts the buffer as unreadable.
void ScreenStream::Impl::onAddBuffer(pw_buffer *buffer)
{
    spa_data &plane = buffer->buffer->datas[0];
    if (plane.type != SPA_DATA_DmaBuf)
        return;
    auto *mapped = new MappedBuffer;
    mapped->fd = int(plane.fd);
    // mmap() takes only page-aligned offsets, so the mapping starts at 0 and its length includes
    // mapoffset: 4096 bytes at offset 512 map 4608. onProcess() adds the offset to the address
    // again.
    mapped->length = size_t(plane.maxsize) + size_t(plane.mapoffset);
    mapped->address = mmap(nullptr, mapped->length, PROT_READ, MAP_SHARED, mapped->fd, 0);
    buffer->user_data = mapped;
}

void ScreenStream::Impl::onRemoveBuffer(pw_buffer *buffer)
{
    auto *mapped = static_cast<MappedBuffer *>(buffer->user_data);
    if (!mapped)
        return;
    // Only the mapping is undone. The descriptor belongs to PipeWire and is not closed here.
    if (mapped->address != MAP_FAILED)
        munmap(mapped->address, mapped->length);
    delete mapped;
    buffer->user_data = nullptr;
}

// Builds the next pending frame from a picture, or from `clean` when `picture` is null because
// only the pointer moved. The settings are copied under the mutex first, so that the frame's
// pixels are copied without holding it. Nothing happens before a size is agreed.
void ScreenStream::Impl::makeFrame(const uchar *picture, qsizetype stride, qint64 timestampNs, bool converted)
{
    QSize full;
    QRect wanted;
    bool withCursor = false;
    bool swap = false;
    StreamCursor pointer;
    {
        std::lock_guard lock(mutex);
        if (!size)
            return;
        full = *size;
        // The RGB orders need red and blue exchanged to become BGRA. A kept preview has been
        // through that already, and a second exchange would undo it.
        swap = !converted && (format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA);
        if (!outputSet) {
            // No take reads the stream yet: its newest picture is kept whole, the first
            // frame of the take that comes (the desktop sends pictures only when the
            // screen changes, so a still screen sends none then).
            if (picture) {
                const qsizetype previewStride = qsizetype(full.width()) * 4;
                preview.resize(size_t(previewStride) * size_t(full.height()));
                pixels::copyOpaque({ preview.data(), previewStride, full }, { picture, stride, full }, swap);
                formatAgreed.notify_all();
            }
            return;
        }
        // An empty area means the whole picture. Others are cut to it: 400 × 400 at (1800, 1000)
        // of 1920 × 1080 leaves 120 × 80, and an area wholly outside makes no frame.
        wanted = area.isEmpty() ? QRect(QPoint(0, 0), full) : area.intersected(QRect(QPoint(0, 0), full));
        withCursor = drawCursor;
        if (withCursor)
            pointer = cursor;
    }
    if (wanted.isEmpty())
        return;
    const qsizetype outStride = qsizetype(wanted.width()) * 4;
    const size_t bytes = size_t(outStride) * size_t(wanted.height());
    const uchar *from = nullptr;
    qsizetype fromStride = 0;
    if (picture) {
        // Address of the area's first pixel: top 10 and left 20 at a stride of 7680 lie 76800 + 80
        // = 76880 bytes in. The stride stays the picture's, so each step down skips what lies
        // beside the area.
        from = picture + qsizetype(wanted.top()) * stride + qsizetype(wanted.left()) * 4;
        fromStride = stride;
    }

    uchar *data = nullptr;
    std::shared_ptr<const void> held = pool->acquire(bytes, data);
    if (!held) {
        std::lock_guard lock(mutex);
        ++stats.framesDroppedPoolBusy;
        // Kept for the pointer: the next frame still needs this picture.
        if (withCursor && from) {
            clean.resize(bytes);
            pixels::copyOpaque({ clean.data(), outStride, wanted.size() }, { from, fromStride, wanted.size() }, swap);
            cleanTimestampNs = timestampNs;
        }
        return;
    }
    const pixels::Surface out { data, outStride, wanted.size() };
    if (withCursor) {
        if (from) {
            clean.resize(bytes);
            pixels::copyOpaque({ clean.data(), outStride, wanted.size() }, { from, fromStride, wanted.size() }, swap);
        } else if (clean.size() != bytes) {
            // No picture of this area has been kept yet, so the pointer has nothing to be drawn
            // on. `held` gives the buffer back to the pool on the way out.
            return;
        }
        // The pointer is drawn into this copy and not into `clean`; otherwise each move would
        // leave the old pointer in the picture.
        std::memcpy(data, clean.data(), bytes);
        if (pointer.onStream && !pointer.bitmap.isNull()) {
            const QImage &shape = pointer.bitmap;
            // From stream to frame coordinates: a pointer at (500, 300) with hotspot (4, 4) in an
            // area that starts at (100, 100) is drawn from (396, 196).
            pixels::blendOver(out, pointer.position - pointer.hotspot - wanted.topLeft(),
                { shape.constBits(), shape.bytesPerLine(), shape.size() });
        }
    } else {
        pixels::copyOpaque(out, { from, fromStride, wanted.size() }, swap);
    }
    VideoFrame frame;
    frame.data = data;
    frame.stride = outStride;
    frame.size = wanted.size();
    frame.timestampNs = timestampNs;
    frame.buffer = std::move(held);
    {
        std::lock_guard lock(mutex);
        // Replaces a frame nobody has taken, so a slow reader skips to the newest picture and the
        // older buffer can return to the pool.
        pending = std::move(frame);
        ++stats.framesMade;
    }
    notify();
}

bool ScreenStream::Impl::readCursor(spa_buffer *buffer)
{
    auto *meta
        = static_cast<spa_meta_cursor *>(spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    // A buffer without cursor metadata says nothing about the pointer, so the last known state
    // stays.
    if (!meta)
        return false;
    std::lock_guard lock(mutex);
    const bool was = cursor.onStream;
    const QPoint before = cursor.position;
    cursor.known = true;
    cursor.onStream = spa_meta_cursor_is_valid(meta);
    // A pointer that left keeps its old position, hotspot and shape, so it can come back without
    // the desktop sending the shape again.
    if (cursor.onStream) {
        cursor.position = QPoint(meta->position.x, meta->position.y);
        // A shape comes only when it changes; one of format 0 is no new shape either.
        if (meta->bitmap_offset >= sizeof(spa_meta_cursor)) {
            const auto *bitmap = SPA_PTROFF(meta, meta->bitmap_offset, spa_meta_bitmap);
            if (bitmap->format != SPA_VIDEO_FORMAT_UNKNOWN) {
                cursor.hotspot = QPoint(meta->hotspot.x, meta->hotspot.y);
                cursor.bitmap = cursorBitmap(bitmap);
            }
        }
    }
    return was != cursor.onStream || before != cursor.position;
}

void ScreenStream::Impl::onProcess()
{
    // Every buffer that waits is read for the pointer, in order (a new shape comes in
    // one buffer only); the picture is the newest one among them.
    std::vector<pw_buffer *> waiting;
    // Everything taken here has to be queued again at the end, or the producer runs out of
    // buffers.
    while (pw_buffer *buffer = pw_stream_dequeue_buffer(stream))
        waiting.push_back(buffer);
    if (waiting.empty())
        return;
    const qint64 receivedNs = monotonicNowNs();

    bool cursorMoved = false;
    // readCursor() stands to the left of || so that it runs for each buffer. The other way round,
    // the first move would skip the rest and a new shape among them would be lost.
    for (pw_buffer *buffer : waiting)
        cursorMoved = readCursor(buffer->buffer) || cursorMoved;
    bool drawsCursor = false;
    {
        std::lock_guard lock(mutex);
        drawsCursor = drawCursor;
    }

    // A chunk of size 0 holds no pixels, as when a buffer brings only pointer metadata; one marked
    // corrupted counts as no picture either.
    const auto carriesPicture = [](const spa_buffer *buffer) {
        const spa_data &plane = buffer->datas[0];
        return plane.chunk && plane.chunk->size > 0 && !(plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
    };
    // If none carries a picture the last buffer stays chosen, and the same test below then leaves
    // `picture` null.
    pw_buffer *newest = waiting.back();
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
        if (carriesPicture((*it)->buffer)) {
            newest = *it;
            break;
        }
    }
    spa_buffer *buffer = newest->buffer;
    const uchar *picture = nullptr;
    qsizetype stride = 0;
    std::optional<qint64> streamNs;
    if (auto *header
        = static_cast<spa_meta_header *>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        // A corrupted header or a time not above 0 leaves streamNs empty, so the time of receipt
        // is used.
        if (!(header->flags & SPA_META_HEADER_FLAG_CORRUPTED) && header->pts > 0)
            streamNs = header->pts;
    }
    const spa_data &plane = buffer->datas[0];
    MappedBuffer *mapped = static_cast<MappedBuffer *>(newest->user_data);
    if (carriesPicture(buffer)) {
        const uchar *base = nullptr;
        if (plane.type == SPA_DATA_DmaBuf) {
            if (mapped && mapped->address != MAP_FAILED)
                base = static_cast<const uchar *>(mapped->address) + plane.mapoffset;
        } else {
            base = static_cast<const uchar *>(plane.data);
        }
        if (base) {
            picture = base + plane.chunk->offset;
            std::lock_guard lock(mutex);
            // Without a stride the rows are taken as packed: 1920 pixels give 7680 bytes.
            stride = plane.chunk->stride > 0 ? plane.chunk->stride : qsizetype(size ? size->width() : 0) * 4;
            ++stats.pictures;
        } else {
            std::lock_guard lock(mutex);
            ++stats.unreadableBuffers;
            // Each such buffer is counted, but the warning is logged once per stream, since it
            // would otherwise come with each picture.
            if (!warnedUnreadable) {
                warnedUnreadable = true;
                qCWarning(lcScreenCast) << "the desktop sends pictures in buffers that cannot be mapped; they are "
                                           "dropped";
            }
        }
    }

    qint64 timestampNs = receivedNs;
    {
        std::lock_guard lock(mutex);
        timestampNs = streamTimeOnMonotonicClock(streamNs, receivedNs, clockOffset, 1'000'000'000);
    }
    if (picture) {
        if (mapped && plane.type == SPA_DATA_DmaBuf) {
            // The CPU's reads of a DMA-BUF must lie between a start and an end sync for caches to
            // agree with what the producer wrote. The end follows once makeFrame() has copied the
            // pixels.
            dma_buf_sync sync { DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ };
            ioctl(mapped->fd, DMA_BUF_IOCTL_SYNC, &sync);
        }
        makeFrame(picture, stride, timestampNs);
        if (mapped && plane.type == SPA_DATA_DmaBuf) {
            dma_buf_sync sync { DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ };
            ioctl(mapped->fd, DMA_BUF_IOCTL_SYNC, &sync);
        }
    } else if (cursorMoved && drawsCursor) {
        {
            std::lock_guard lock(mutex);
            ++stats.cursorOnlyUpdates;
        }
        // There is no new picture whose time could be used, so the frame gets the time the pointer
        // update was received.
        makeFrame(nullptr, 0, receivedNs);
    }
    // Queued only after the copy, because the producer may write into a buffer as soon as it has
    // it back. The buffers that were passed over go back as well.
    for (pw_buffer *done : waiting)
        pw_stream_queue_buffer(stream, done);
}

// --- the stream --------------------------------------------------------------------

namespace {

const pw_core_events kCoreEvents = [] {
    pw_core_events events {};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = [](void *data, uint32_t id, int, int res, const char *message) {
        // Only errors of the connection itself end the share here; the stream reports its own
        // through state_changed.
        if (id != PW_ID_CORE)
            return;
        auto *impl = static_cast<ScreenStream::Impl *>(data);
        impl->end(res == -EPIPE ? QStringLiteral("The desktop's screen share went away.")
                                : QStringLiteral("The screen share failed: %1")
                                      .arg(QString::fromUtf8(message ? message : spa_strerror(res))));
    };
    return events;
}();

// The shared node leaving the remote is the end of the share (the desktop stopped it;
// the stream itself only pauses).
const pw_registry_events kRegistryEvents = [] {
    pw_registry_events events {};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global_remove = [](void *data, uint32_t id) {
        auto *impl = static_cast<ScreenStream::Impl *>(data);
        // The registry announces the removal of any object on the remote, so the id is compared
        // with the shared node's.
        if (id == impl->nodeID)
            impl->end(QStringLiteral("The desktop stopped sharing the screen."));
    };
    return events;
}();

// `data` is the Impl given to pw_stream_add_listener(). PipeWire keeps a pointer to this table, so
// it has to live as long as the hook, which a static constant does.
const pw_stream_events kStreamEvents = [] {
    pw_stream_events events {};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void *data, pw_stream_state, pw_stream_state state, const char *error) {
        static_cast<ScreenStream::Impl *>(data)->onStateChanged(state, error);
    };
    events.param_changed = [](void *data, uint32_t id, const spa_pod *param) {
        static_cast<ScreenStream::Impl *>(data)->onParamChanged(id, param);
    };
    events.add_buffer
        = [](void *data, pw_buffer *buffer) { static_cast<ScreenStream::Impl *>(data)->onAddBuffer(buffer); };
    events.remove_buffer
        = [](void *data, pw_buffer *buffer) { static_cast<ScreenStream::Impl *>(data)->onRemoveBuffer(buffer); };
    events.process = [](void *data) { static_cast<ScreenStream::Impl *>(data)->onProcess(); };
    return events;
}();

} // namespace

ScreenStream::ScreenStream(std::unique_ptr<Impl> impl)
    : d(std::move(impl))
{
}

// Takes over `fd` whatever happens: it is closed here on the early failures, and from
// pw_context_connect_fd() on it is PipeWire's, even if that call fails. Failures are thrown as
// CaptureError, and a returned stream may still be waiting for its format.
std::shared_ptr<ScreenStream> ScreenStream::open(int fd, quint32 nodeID, int maxFrameRate)
{
    initialisePipeWire();
    auto impl = std::make_unique<Impl>();
    impl->nodeID = nodeID;
    impl->maxFrameRate = std::max(maxFrameRate, 1);
    impl->loop = pw_thread_loop_new("ombrix-screencast", nullptr);
    if (!impl->loop) {
        close(fd);
        throw CaptureError(CaptureError::Kind::Unavailable, QStringLiteral("PipeWire could not be started."));
    }
    impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), nullptr, 0);
    // From here the ScreenStream owns everything, so a throw below runs its destructor, which
    // takes apart what exists and skips what is still null.
    std::shared_ptr<ScreenStream> stream(new ScreenStream(std::move(impl)));
    Impl *d = stream->d.get();
    if (!d->context || pw_thread_loop_start(d->loop) < 0) {
        close(fd);
        throw CaptureError(CaptureError::Kind::Unavailable, QStringLiteral("PipeWire could not be started."));
    }
    // The loop's thread is already running. Its lock keeps callbacks out until the listeners and
    // d->stream are in place.
    pw_thread_loop_lock(d->loop);
    d->core = pw_context_connect_fd(d->context, fd, nullptr, 0);
    if (!d->core) {
        // Must come before the throw: the destructor stops the loop, and that has to happen
        // without the lock held.
        pw_thread_loop_unlock(d->loop);
        throw CaptureError(
            CaptureError::Kind::Unavailable, QStringLiteral("The desktop's screen share could not be reached."));
    }
    pw_core_add_listener(d->core, &d->coreListener, &kCoreEvents, d);
    d->registry = pw_core_get_registry(d->core, PW_VERSION_REGISTRY, 0);
    if (d->registry)
        pw_registry_add_listener(d->registry, &d->registryListener, &kRegistryEvents, d);
    d->stream = pw_stream_new(d->core, "Ombrix screen",
        pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!d->stream) {
        pw_thread_loop_unlock(d->loop);
        throw CaptureError(
            CaptureError::Kind::Unavailable, QStringLiteral("The screen-share stream could not be made."));
    }
    pw_stream_add_listener(d->stream, &d->streamListener, &kStreamEvents, d);

    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_rectangle defaultSize { 1920, 1080 };
    spa_rectangle minimumSize { 1, 1 };
    spa_rectangle maximumSize { 16384, 16384 };
    spa_fraction defaultRate { uint32_t(d->maxFrameRate), 1 };
    spa_fraction minimumRate { 0, 1 };
    spa_fraction maximumRate { 1000, 1 };
    spa_fraction highestRate { uint32_t(d->maxFrameRate), 1 };
    const spa_pod *params[1];
    // Offers four 32-bit pixel orders, so the code can count on four bytes per pixel; the 5 is the
    // preferred BGRx plus the four choices. A preferred rate of 0/1 means a variable one, and
    // maxFramerate sets the ceiling.
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Format,
        SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
            SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minimumSize, &maximumSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&minimumRate, &minimumRate, &maximumRate),
        SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minimumRate, &highestRate)));
    Q_UNUSED(highestRate);
    // Success only means that connecting has begun. The format arrives later in onParamChanged(),
    // which waitForFormat() waits for.
    const int result = pw_stream_connect(d->stream, PW_DIRECTION_INPUT, nodeID,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_thread_loop_unlock(d->loop);
    if (result < 0)
        throw CaptureError(CaptureError::Kind::Unavailable,
            QStringLiteral("The screen-share stream could not connect: %1")
                .arg(QString::fromUtf8(spa_strerror(result))));
    return stream;
}

ScreenStream::~ScreenStream()
{
    if (!d->loop)
        return;
    // The order matters. Each hook goes before its object, so no callback reaches Impl during the
    // teardown. The loop is stopped with the lock released, as its thread needs the lock to
    // finish, and the context goes after the thread has ended but before the loop it runs on.
    pw_thread_loop_lock(d->loop);
    if (d->stream) {
        spa_hook_remove(&d->streamListener);
        pw_stream_disconnect(d->stream);
        pw_stream_destroy(d->stream);
    }
    if (d->registry) {
        spa_hook_remove(&d->registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(d->registry));
    }
    if (d->core) {
        spa_hook_remove(&d->coreListener);
        pw_core_disconnect(d->core);
    }
    pw_thread_loop_unlock(d->loop);
    pw_thread_loop_stop(d->loop);
    if (d->context)
        pw_context_destroy(d->context);
    pw_thread_loop_destroy(d->loop);
}

std::optional<QSize> ScreenStream::waitForFormat(int timeoutMs)
{
    std::unique_lock lock(d->mutex);
    // Must not be called on the loop's thread, which is the one that delivers the format. The
    // result is empty after a timeout or an end that came before any format.
    d->formatAgreed.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [&] { return d->size.has_value() || d->endReason.has_value(); });
    return d->size;
}

bool ScreenStream::waitForPicture(int timeoutMs)
{
    std::unique_lock lock(d->mutex);
    // An end without a picture, or an output already set, gives false without using up the
    // timeout, because setOutput() takes the preview away.
    return d->formatAgreed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return !d->preview.empty() || d->endReason.has_value() || d->outputSet;
    }) && !d->preview.empty();
}

std::optional<QSize> ScreenStream::size() const
{
    std::lock_guard lock(d->mutex);
    return d->size;
}

void ScreenStream::setOutput(QRect area, bool drawCursor)
{
    std::vector<uchar> kept;
    QSize full;
    {
        std::lock_guard lock(d->mutex);
        d->area = area;
        d->drawCursor = drawCursor;
        // Both the clean picture and the pending frame were made for the previous area or pointer
        // setting, so neither may be used again.
        d->clean.clear();
        d->pending.reset();
        d->outputSet = true;
        // Moved out under the mutex because makeFrame() locks it again. With outputSet true that
        // call makes a real frame instead of another preview.
        kept = std::exchange(d->preview, {});
        full = d->size.value_or(QSize());
    }
    // The picture the desktop showed last is the take's first frame, now.
    if (!kept.empty() && !full.isEmpty())
        d->makeFrame(kept.data(), qsizetype(full.width()) * 4, monotonicNowNs(), true);
}

std::optional<QImage> ScreenStream::preview() const
{
    std::lock_guard lock(d->mutex);
    const QSize full = d->size.value_or(QSize());
    if (d->preview.empty() || full.isEmpty())
        return std::nullopt;
    // The QImage only wraps the preview's memory, which the next picture overwrites; copy() gives
    // the caller pixels of its own.
    return QImage(d->preview.data(), full.width(), full.height(), full.width() * 4, QImage::Format_ARGB32).copy();
}

void ScreenStream::setActive(bool active)
{
    // Calls on a pw_stream from outside the loop's thread need the loop lock.
    pw_thread_loop_lock(d->loop);
    if (d->stream)
        pw_stream_set_active(d->stream, active);
    pw_thread_loop_unlock(d->loop);
}

void ScreenStream::setFrameReadyHandler(std::function<void()> ready)
{
    bool waiting = false;
    {
        std::lock_guard lock(d->mutex);
        d->ready = ready;
        waiting = d->pending.has_value() || d->endReason.has_value();
    }
    // A frame (or the end) that came before anyone listened is announced now.
    if (waiting && ready)
        ready();
}

std::optional<VideoFrame> ScreenStream::takeFrame()
{
    std::lock_guard lock(d->mutex);
    // Leaves the slot empty, so a second call before a new picture gives nothing.
    return std::exchange(d->pending, std::nullopt);
}

std::optional<QString> ScreenStream::endReason() const
{
    std::lock_guard lock(d->mutex);
    return d->endReason;
}

StreamCursor ScreenStream::cursor() const
{
    std::lock_guard lock(d->mutex);
    return d->cursor;
}

ScreenStream::Stats ScreenStream::stats() const
{
    std::lock_guard lock(d->mutex);
    return d->stats;
}

// --- the grabber -------------------------------------------------------------------

namespace {

// Sets the stream's output and starts it on construction, and pauses it on destruction. Area,
// pointer setting and handler belong to the stream, so it serves one grabber at a time.
class StreamGrabber final : public FrameGrabber {
public:
    StreamGrabber(std::shared_ptr<ScreenStream> stream, std::shared_ptr<void> keepAlive, const GrabOptions &options)
        : m_stream(std::move(stream))
        , m_keepAlive(std::move(keepAlive))
    {
        // Read once, so the format must have been agreed before a grabber is made; without a size
        // the area is empty and so is frameSize().
        const QSize full = m_stream->size().value_or(QSize());
        const QRect whole(QPoint(0, 0), full);
        m_area = options.sourceRect.isEmpty() ? whole : options.sourceRect.intersected(whole);
        // Set before the stream is activated, so the pictures that follow are already cut to this
        // area.
        m_stream->setOutput(m_area, options.drawCursor);
        m_stream->setActive(true);
    }
    ~StreamGrabber() override
    {
        m_stream->setFrameReadyHandler({});
        m_stream->setActive(false);
    }

    QSize frameSize() const override { return m_area.size(); }
    bool readsOwnContent() const override { return false; }
    bool setFrameReadyHandler(std::function<void()> ready) override
    {
        m_stream->setFrameReadyHandler(std::move(ready));
        return true;
    }
    GrabResult grab() override
    {
        // Checked first, so an ended stream throws even if a frame is still pending.
        if (const auto reason = m_stream->endReason())
            throw CaptureError(CaptureError::Kind::ConnectionLost, *reason);
        GrabResult result;
        if (auto frame = m_stream->takeFrame()) {
            m_last = std::move(*frame);
            result.status = GrabResult::Status::Frame;
            result.frame = m_last;
        } else if (!m_last.isNull()) {
            // The desktop sends pictures only when the screen changes: the last one
            // is still what it shows, now.
            result.status = GrabResult::Status::Frame;
            result.frame = m_last;
            // A stream time up to 1 s ahead of the clock is kept as it is, so the last frame may
            // lie slightly in the future; max() keeps the repeat from being stamped earlier than
            // it.
            result.frame.timestampNs = std::max(m_last.timestampNs, monotonicNowNs());
        }
        return result;
    }

private:
    std::shared_ptr<ScreenStream> m_stream;
    VideoFrame m_last;
    // Not read here: holding it keeps whatever the caller passed alive for as long as the grabber
    // exists.
    std::shared_ptr<void> m_keepAlive;
    QRect m_area;
};

} // namespace

std::unique_ptr<FrameGrabber> createStreamGrabber(
    std::shared_ptr<ScreenStream> stream, std::shared_ptr<void> keepAlive, const GrabOptions &options)
{
    return std::make_unique<StreamGrabber>(std::move(stream), std::move(keepAlive), options);
}

} // namespace ombrix::platform::pipewire
