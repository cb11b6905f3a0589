#pragma once

#include "platform/linux/X11Desktop.h"
#include "platform/linux/X11Pixels.h"
#include "platform/ScreenCapture.h"

#include <QHash>
#include <QSet>

#include <memory>

namespace ombrix::platform::x11 {

// What every X11 grabber shares: the frame pool, a scratch buffer for pieces of
// other windows, the registered panels and the pointer.
class X11GrabberBase : public FrameGrabber {
public:
    QSize frameSize() const override { return m_size; }
    bool readsOwnContent() const override { return m_desktop->hasComposite(); }

protected:
    X11GrabberBase(std::shared_ptr<X11Desktop> desktop, QSize size, GrabOptions options);

    const xcb::Connection &connection() const { return m_desktop->connection(); }
    size_t frameBytes() const { return size_t(m_size.width()) * size_t(m_size.height()) * 4; }
    std::shared_ptr<PixelBuffer> acquireFrameBuffer() { return m_pool.acquire(frameBytes()); }
    GrabResult frameResult(std::shared_ptr<PixelBuffer> buffer, qint64 timestampNs) const;

    // Draws the part of top-level `window` that lies in `clipOnRoot` into `target`,
    // whose top-left is at `targetOriginOnRoot`, from the window's own content.
    bool drawTopLevel(pixels::Surface target, QPoint targetOriginOnRoot, const TopLevel &window, QRect clipOnRoot);
    // Draws the pointer over `target` when it lies in it.
    void drawCursor(pixels::Surface target, QPoint targetOriginOnRoot);
    // The top-level windows of the registered panels, among `current`.
    QSet<xcb_window_t> panelTopLevels(const std::vector<TopLevel> &current);
    PixelBuffer *scratch(size_t bytes);

    std::shared_ptr<X11Desktop> m_desktop;
    QSize m_size;
    GrabOptions m_options;
    PixelBufferPool m_pool;
    TopLevelOwners m_owners;

private:
    std::unique_ptr<PixelBuffer> m_scratch;
    QHash<quint32, xcb_window_t> m_panelTopLevels;
};

class X11DisplayGrabber final : public X11GrabberBase {
public:
    X11DisplayGrabber(std::shared_ptr<X11Desktop> desktop, const CaptureDisplay &display, GrabOptions options);
    GrabResult grab() override;

private:
    // Repaints `rect` (root coordinates) of the frame from every window that is not
    // left out, bottom to top, over the root background.
    void recomposite(
        pixels::Surface target, QRect rect, const std::vector<TopLevel> &windows, const QSet<xcb_window_t> &excluded);
    // The viewable top-levels among `windows` that are left out of the frame (the
    // registered panels and the windows of the excluded processes), with their places.
    QHash<xcb_window_t, QRect> windowsLeftOut(const std::vector<TopLevel> &windows);
    QRect m_rectOnRoot;
    // What the last listing left out, for the next grab: read before its screen read.
    QHash<xcb_window_t, QRect> m_leftOut;
    bool m_listedLeftOut = false;
};

class X11WindowGrabber final : public X11GrabberBase {
public:
    X11WindowGrabber(std::shared_ptr<X11Desktop> desktop, const CaptureWindow &window, GrabOptions options);
    GrabResult grab() override;

private:
    xcb_window_t m_window;
    QMargins m_contentMargins;
    // Offset of the delivered area inside the window's content.
    QPoint m_offset;
    xcb_window_t m_topLevel = XCB_WINDOW_NONE;
};

class X11ApplicationGrabber final : public X11GrabberBase {
public:
    X11ApplicationGrabber(std::shared_ptr<X11Desktop> desktop, const CaptureApplication &application,
        const CaptureDisplay &display, GrabOptions options);
    GrabResult grab() override;

private:
    qint32 m_processID;
    QRect m_rectOnRoot;
};

} // namespace ombrix::platform::x11
