#pragma once

#include "platform/ScreenCapture.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// A screen-cast stream of the desktop portal, read from PipeWire.
namespace ombrix::platform::pipewire {

// The pointer as the stream's cursor metadata last reported it, in the stream's pixels.
struct StreamCursor {
    // Cursor metadata has arrived at all.
    bool known = false;
    // The pointer lies over the shared screen or window.
    bool onStream = false;
    QPoint position;
    // The bitmap's point that is the pointer's position.
    QPoint hotspot;
    // Premultiplied ARGB32; null while the pointer has no shape (hidden).
    QImage bitmap;
};

// One stream, read on a thread of its own (PipeWire's thread loop). Buffers in shared
// memory (SHM, MemFd) are read as PipeWire maps them, DMA-BUFs where they can be mapped;
// each picture is copied out at once (the buffer goes back to the desktop) into a frame
// of a small pool, cut to the area asked for, made opaque BGRA, with the pointer drawn
// from the metadata when asked. A frame carries the stream's own time of its picture.
//
// The stream ends, and says why (endReason()), when the desktop stops it, when its
// PipeWire connection breaks, and when the picture changes size after the first one.
// Thread-safe.
class ScreenStream {
public:
    // Connects to the node `nodeID` over the PipeWire remote `fd` (taken over, closed
    // with the stream). Frames are asked for at up to `maxFrameRate` per second. Throws
    // CaptureError when PipeWire cannot be reached.
    static std::shared_ptr<ScreenStream> open(int fd, quint32 nodeID, int maxFrameRate);
    ~ScreenStream();
    ScreenStream(const ScreenStream &) = delete;
    ScreenStream &operator=(const ScreenStream &) = delete;

    // Blocks until the picture's format is agreed, the stream ended, or `timeoutMs`
    // passed; the picture's size, or nothing.
    std::optional<QSize> waitForFormat(int timeoutMs);
    // Blocks until a first picture is kept (see setOutput), at most `timeoutMs`.
    bool waitForPicture(int timeoutMs);
    std::optional<QSize> size() const;
    // What frames are made of each picture: the part `area` of it (in the stream's
    // pixels; empty is all of it) and whether the pointer is drawn in from the metadata.
    // Until it is called no frames are made and the newest picture is kept whole
    // (preview()); it becomes the first frame, stamped now.
    void setOutput(QRect area, bool drawCursor);
    // The newest picture while no take reads the stream.
    std::optional<QImage> preview() const;
    // Frames are made only while active; an inactive stream asks for no pictures.
    void setActive(bool active);
    // Called on the stream's thread after each new frame, and once when it ends.
    void setFrameReadyHandler(std::function<void()> ready);
    // The newest frame not taken yet.
    std::optional<VideoFrame> takeFrame();
    std::optional<QString> endReason() const;
    StreamCursor cursor() const;

    struct Stats {
        qint64 pictures = 0;
        qint64 cursorOnlyUpdates = 0;
        qint64 framesMade = 0;
        qint64 framesDroppedPoolBusy = 0;
        qint64 unreadableBuffers = 0;
    };
    Stats stats() const;

    // The thread loop's side (PipeWireScreenStream.cpp).
    struct Impl;

private:
    explicit ScreenStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// A take's grabber over a stream: frames are pushed (FrameGrabber::setFrameReadyHandler)
// at the size of options.sourceRect (the whole picture when empty); grab() throws
// CaptureError(ConnectionLost) with the reason once the stream has ended. `keepAlive`
// (the portal's share) lives as long as the grabber.
std::unique_ptr<FrameGrabber> createStreamGrabber(
    std::shared_ptr<ScreenStream> stream, std::shared_ptr<void> keepAlive, const GrabOptions &options);

// The picture's time on CLOCK_MONOTONIC: the stream's own time when it runs on that
// clock (within `plausibleNs` of `receivedNs`), else the stream's time moved by the
// offset measured at its first picture (`offset`, set then), so the pictures keep the
// stream's own spacing. Pure.
qint64 streamTimeOnMonotonicClock(
    std::optional<qint64> streamNs, qint64 receivedNs, std::optional<qint64> &offset, qint64 plausibleNs);

} // namespace ombrix::platform::pipewire
