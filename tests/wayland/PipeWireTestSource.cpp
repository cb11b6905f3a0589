/*
 * Plays a screen-sharing node on the test desktop's PipeWire and pushes one hand-made buffer
 * through it per call. The constructor starts a loop thread, connects a driver stream and offers a
 * single raw format; once a reader agrees on it, the stream callbacks settle the buffer layout and
 * report when streaming starts. send() then fills a free buffer, queues it and triggers one graph
 * cycle, sleeping until the loop thread counts that cycle as done. Two locks are in play:
 * PipeWire's loop lock for its objects, and a mutex for the state the callbacks hand to the test's
 * thread.
 */
#include "PipeWireTestSource.h"

#include "TempHome.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace ombrix::test::wayland {

namespace {

// Shapes up to this side fit the cursor metadata.
constexpr int kShapeSide = 64;
// Two headers followed by the pixels: at 4 bytes each, a 64x64 shape takes 16384 bytes. The same
// figure is announced in param_changed, so the room fill() writes into follows this constant.
constexpr int kCursorMetaSize
    = int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + size_t(kShapeSide) * size_t(kShapeSide) * 4);

qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened before the multiplication so it runs in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

struct PipeWireTestSource::Impl {
    QSize size;
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_stream *stream = nullptr;
    spa_hook listener {};
    // Written in the constructor alone, before another method can run, so it is read without the
    // mutex.
    std::optional<QString> problem;

    // Guards streaming, node and triggersDone, which the loop thread writes and the test's thread
    // waits on. The callbacks take it while the loop lock is held, so it must never be held while
    // asking for the loop lock: the two threads would then wait for each other.
    std::mutex mutex;
    std::condition_variable changed;
    bool streaming = false;
    quint32 node = SPA_ID_INVALID;
    quint64 triggersDone = 0;

    void fill(pw_buffer *buffer, const SourceBuffer &content) const;
};

// Called by send() with the loop lock held, on a buffer already dequeued. Buffers are reused, so
// each field a reader looks at is written again, including the ones that say "nothing here".
void PipeWireTestSource::Impl::fill(pw_buffer *pwBuffer, const SourceBuffer &content) const
{
    spa_buffer *buffer = pwBuffer->buffer;
    const int stride = size.width() * 4;
    // The metadata is present only if the negotiation granted it; otherwise the lookup gives null
    // and this part is left out.
    if (auto *header
        = static_cast<spa_meta_header *>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->flags = 0;
        header->pts = monotonicNs();
        header->dts_offset = 0;
        ++header->seq;
    }
    if (auto *cursor
        = static_cast<spa_meta_cursor *>(spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
        cursor->id = content.cursorID;
        cursor->flags = 0;
        cursor->position = { content.position.x(), content.position.y() };
        cursor->hotspot = { content.hotspot.x(), content.hotspot.y() };
        // Offset 0 means that no bitmap follows, which leaves the reader with the shape it had. It
        // is replaced below when there is a shape section to send.
        cursor->bitmap_offset = 0;
        if (!content.shape.isNull() || content.shapeOfUnknownFormat || content.invisibleShape) {
            cursor->bitmap_offset = sizeof(spa_meta_cursor);
            auto *bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
            // RGBA8888 keeps alpha straight and the bytes in R, G, B, A order on any machine. A
            // null shape converts to a null image, so an unknown or invisible section without one
            // gets size 0x0 and the copy loop does not run.
            const QImage shape = content.shape.convertToFormat(QImage::Format_RGBA8888);
            bitmap->format = content.shapeOfUnknownFormat ? SPA_VIDEO_FORMAT_UNKNOWN : SPA_VIDEO_FORMAT_RGBA;
            bitmap->size = { uint32_t(shape.width()), uint32_t(shape.height()) };
            bitmap->stride = shape.width() * 4;
            // Here a zero offset says that the section exists but holds no pixels, unlike a zero
            // bitmap_offset, which says there is no section.
            bitmap->offset = content.invisibleShape ? 0 : sizeof(spa_meta_bitmap);
            auto *pixels = SPA_PTROFF(bitmap, sizeof(spa_meta_bitmap), uchar);
            for (int y = 0; y < shape.height(); ++y)
                std::memcpy(pixels + y * bitmap->stride, shape.constScanLine(y), size_t(bitmap->stride));
        }
    }
    spa_data &plane = buffer->datas[0];
    // A chunk of size 0 tells the reader that this buffer has no picture, whatever pixels an
    // earlier use left in the memory; the cursor metadata written above still travels with it.
    if (!content.picture || !plane.data) {
        plane.chunk->offset = 0;
        plane.chunk->size = 0;
        plane.chunk->stride = stride;
        return;
    }
    // For example #c81e32 becomes 0xffc81e32, stored as the bytes 32 1e c8 ff.
    const QRgb colour = content.picture->rgb();
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(static_cast<uchar *>(plane.data) + qsizetype(y) * stride);
        // BGRx in memory is 0xffRRGGBB read as a little-endian word.
        std::fill(row, row + size.width(), colour | 0xff000000u);
    }
    plane.chunk->offset = 0;
    plane.chunk->size = uint32_t(stride * size.height());
    plane.chunk->stride = stride;
    plane.chunk->flags = 0;
}

namespace {

// Static, because the listener keeps a pointer to this table rather than a copy. Callbacks not set
// here stay null and are not called. Each one gets the Impl passed to pw_stream_add_listener.
const pw_stream_events kEvents = [] {
    pw_stream_events events {};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void *data, pw_stream_state, pw_stream_state state, const char *) {
        auto *d = static_cast<PipeWireTestSource::Impl *>(data);
        std::lock_guard lock(d->mutex);
        // Falls back to false when the reader pauses or leaves, so a later send() waits for
        // streaming again.
        d->streaming = state == PW_STREAM_STATE_STREAMING;
        d->node = pw_stream_get_node_id(d->stream);
        d->changed.notify_all();
    };
    events.param_changed = [](void *data, uint32_t id, const spa_pod *param) {
        auto *d = static_cast<PipeWireTestSource::Impl *>(data);
        // A null param means the format was cleared, which leaves no buffers to describe.
        if (id != SPA_PARAM_Format || !param)
            return;
        // The layout follows from the fixed size: 640x400 gives a stride of 2560 and 1024000 bytes
        // in one block.
        const int stride = d->size.width() * 4;
        uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod *params[3];
        params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers,
            SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_blocks,
            SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * d->size.height()), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
        params[1] = static_cast<const spa_pod *>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
        params[2] = static_cast<const spa_pod *>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size, SPA_POD_Int(kCursorMetaSize)));
        pw_stream_update_params(d->stream, params, 3);
    };
    // Nothing is produced on demand, since send() queues the buffers itself.
    events.process = [](void *) {};
    events.trigger_done = [](void *data) {
        auto *d = static_cast<PipeWireTestSource::Impl *>(data);
        std::lock_guard lock(d->mutex);
        ++d->triggersDone;
        d->changed.notify_all();
    };
    return events;
}();

} // namespace

int PipeWireTestSource::connectRemote()
{
    const QByteArray path = qEnvironmentVariable("OMBRIX_TEST_PIPEWIRE_RUNTIME_DIR").toLocal8Bit() + "/pipewire-0";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, which keeps room for the final zero that the
    // zeroed address supplies.
    if (fd < 0 || size_t(path.size()) >= sizeof(address.sun_path)) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

PipeWireTestSource::PipeWireTestSource(QSize size)
    : d(std::make_unique<Impl>())
{
    d->size = size;
    pw_init(nullptr, nullptr);
    d->loop = pw_thread_loop_new("ombrix-test-source", nullptr);
    d->context = d->loop ? pw_context_new(pw_thread_loop_get_loop(d->loop), nullptr, 0) : nullptr;
    // Each failure records its problem and leaves the later pointers null, which the destructor
    // allows for.
    if (!d->context || pw_thread_loop_start(d->loop) < 0) {
        d->problem = QStringLiteral("PipeWire's loop did not start");
        return;
    }
    const int fd = connectRemote();
    if (fd < 0) {
        d->problem = QStringLiteral("the test desktop's PipeWire is not reachable");
        return;
    }
    // The loop thread is already running, so the objects are made under its lock.
    pw_thread_loop_lock(d->loop);
    // From here the descriptor belongs to PipeWire, which closes it on disconnect or on error.
    d->core = pw_context_connect_fd(d->context, fd, nullptr, 0);
    if (d->core) {
        d->stream = pw_stream_new(d->core, "ombrix-test-screen",
            pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                "Source", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    }
    if (d->stream) {
        // Added before connecting, so that the first state changes are not missed.
        pw_stream_add_listener(d->stream, &d->listener, &kEvents, d.get());
        uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        spa_rectangle pictureSize { uint32_t(size.width()), uint32_t(size.height()) };
        // A rate of 0/1 stands for a variable one, fitting a source that sends when told to; the
        // maximum is negotiated between 1 and 60.
        spa_fraction variable { 0, 1 };
        spa_fraction most { 60, 1 };
        spa_fraction least { 1, 1 };
        const spa_pod *params[1];
        params[0] = static_cast<const spa_pod *>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
                SPA_POD_Rectangle(&pictureSize), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable),
                SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&most, &least, &most)));
        // As the driver, this node starts graph cycles itself through pw_stream_trigger_process.
        // MAP_BUFFERS makes the memfd blocks appear as plane.data for fill().
        if (pw_stream_connect(d->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1)
            < 0)
            d->problem = QStringLiteral("the source's stream did not connect");
    } else {
        d->problem = QStringLiteral("the source's stream could not be made");
    }
    pw_thread_loop_unlock(d->loop);
}

PipeWireTestSource::~PipeWireTestSource()
{
    if (!d->loop)
        return;
    pw_thread_loop_lock(d->loop);
    if (d->stream) {
        // Removed first, so that tearing the stream down does not call back into the Impl.
        spa_hook_remove(&d->listener);
        pw_stream_destroy(d->stream);
    }
    if (d->core)
        pw_core_disconnect(d->core);
    // Stopping joins the loop thread, which needs this lock to finish, so it must be released
    // beforehand. The context goes after the thread has ended and before the loop it runs on.
    pw_thread_loop_unlock(d->loop);
    pw_thread_loop_stop(d->loop);
    if (d->context)
        pw_context_destroy(d->context);
    pw_thread_loop_destroy(d->loop);
}

std::optional<QString> PipeWireTestSource::problem() const
{
    return d->problem;
}

QSize PipeWireTestSource::size() const
{
    return d->size;
}

quint32 PipeWireTestSource::nodeID()
{
    std::unique_lock lock(d->mutex);
    d->changed.wait_for(lock, std::chrono::seconds(10), [&] { return d->node != SPA_ID_INVALID; });
    return d->node == SPA_ID_INVALID ? 0 : d->node;
}

bool PipeWireTestSource::send(const SourceBuffer &buffer)
{
    // Checked first because loop and stream may be null after a failed construction.
    if (d->problem)
        return false;
    {
        // The scope releases the mutex before the loop lock is taken.
        std::unique_lock lock(d->mutex);
        if (!d->changed.wait_for(lock, std::chrono::seconds(15), [&] { return d->streaming; }))
            return false;
    }
    quint64 target = 0;
    pw_thread_loop_lock(d->loop);
    // Null when the reader still holds all the buffers; nothing is triggered then and send()
    // fails.
    pw_buffer *free = pw_stream_dequeue_buffer(d->stream);
    if (free) {
        d->fill(free, buffer);
        pw_stream_queue_buffer(d->stream, free);
        {
            std::lock_guard lock(d->mutex);
            // Read before triggering and under the loop lock, so this cycle's trigger_done cannot
            // slip in earlier: with 3 done, the wait below ends at 4.
            target = d->triggersDone + 1;
        }
        pw_stream_trigger_process(d->stream);
    }
    pw_thread_loop_unlock(d->loop);
    if (!free)
        return false;
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::seconds(15), [&] { return d->triggersDone >= target; });
}

bool PipeWireTestSource::sendUntil(const SourceBuffer &buffer, const std::function<bool()> &read)
{
    // Up to five sends, each given 3 s to show. A failed send() ends the attempts at once, as it
    // has already done its own waiting.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!send(buffer))
            return false;
        if (waitUntil(read, 3000))
            return true;
    }
    return false;
}

} // namespace ombrix::test::wayland
