#pragma once

#include "platform/CaptureTypes.h"

#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

// The capture layer: what can be recorded (displays, windows, applications) and the
// grabbers that read their pixels. On Linux it is X11 through xcb: RandR monitors,
// EWMH client windows, MIT-SHM reads, and the Composite extension for the content of
// covered windows and for leaving the application's own panels out of a capture. On a
// Wayland session it is the desktop portal's screen casts, read from PipeWire: the
// user shares a screen or a window in the desktop's own dialog (desktopChooser()),
// and only what was shared is listed and recorded.
namespace ombrix::platform {

class DesktopSourceChooser;

// What Qt knows of a screen's scale: the catalog reads it on the GUI thread and hands
// it to the listing, which may run on a worker.
struct ScreenScale {
    QString name;
    // The screen's logical geometry (its origin is the native origin).
    QRect geometry;
    qreal devicePixelRatio = 1.0;
};

// The scales of Qt's screens; empty without a QGuiApplication. GUI thread only.
QList<ScreenScale> currentScreenScales();

struct GrabOptions {
    // The part of the target to deliver, in the target's native pixels relative to its
    // top-left corner; empty means the whole target. Clamped to the target.
    QRect sourceRect;
    // Draw the pointer into the frames, as it looks on screen.
    bool drawCursor = false;
    // Display grabs: windows of these processes are left out as the registered panels
    // are (their area shows what lies below them).
    QList<qint32> excludedProcessIDs;
    // Display grabs: called on the grabbing thread right after the screen is read and
    // before the windows left out are listed again, so a test can change the desktop
    // between the two.
    std::function<void()> afterScreenRead;
};

// Reads frames of one target. Frames have the size fixed at creation (frameSize());
// a window that grows is cut at that size, one that shrinks is padded with black.
// Not thread-safe: use a grabber from one thread at a time. Frames may be released on
// any thread. Pool buffers outlive the grabber while frames hold them.
class FrameGrabber {
public:
    virtual ~FrameGrabber() = default;
    virtual QSize frameSize() const = 0;
    virtual GrabResult grab() = 0;
    // True when the target's own content is read (covered windows appear whole and
    // registered panels are left out); false on a server without Composite, where the
    // grabber reads what is on screen.
    virtual bool readsOwnContent() const = 0;
    // A grabber fed by a stream rather than read on demand calls `ready` (on a thread
    // of its own) each time a new frame can be taken; grab() then returns the newest
    // one (and between new ones the last one again, stamped now, as a read on demand
    // would). Returns false when the grabber is read on demand, which is the default:
    // it is grabbed at the take's frame rate instead. Set before the first grab, once.
    virtual bool setFrameReadyHandler(std::function<void()> ready);
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;

    // The desktop now. Throws CaptureError when the display cannot be read.
    virtual ShareableContent shareableContent(const QList<ScreenScale> &scales) = 0;
    virtual bool hasComposite() const = 0;
    // Where the user shares what to record in the desktop's own dialog (a Wayland
    // session): that dialog, which lists its shares here. Nothing where everything on
    // screen is listed (X11).
    virtual DesktopSourceChooser *desktopChooser();
    // The icon a window publishes (_NET_WM_ICON): of its sizes, the smallest at least
    // `preferredSize` wide and high, else the largest. Null when it publishes none or is
    // gone. Blocking: call on a worker.
    virtual QImage windowIcon(quint32 window, int preferredSize);

    // A display (monitor) grab: the screen as it looks, minus the registered panels and
    // the windows of GrabOptions::excludedProcessIDs.
    virtual std::unique_ptr<FrameGrabber> createDisplayGrabber(
        const CaptureDisplay &display, const GrabOptions &options)
        = 0;
    // A window grab from the window's own content: windows above it do not appear.
    virtual std::unique_ptr<FrameGrabber> createWindowGrabber(const CaptureWindow &window, const GrabOptions &options)
        = 0;
    // The application's windows composited in stacking order over black, on `display`.
    virtual std::unique_ptr<FrameGrabber> createApplicationGrabber(
        const CaptureApplication &application, const CaptureDisplay &display, const GrabOptions &options)
        = 0;

    // The process-wide capture of this session, made on first use: the desktop portal's
    // on a Wayland session (sessionIsWayland()), else X11 on $DISPLAY (a failed open is
    // tried again by the next call; throws CaptureError::Unavailable without a display).
    static ScreenCapture &system();
    // Whether this program runs in a Wayland session, where the X server (XWayland,
    // when there is one) shows only the windows of other X11 programs: WAYLAND_DISPLAY
    // is set, or XDG_SESSION_TYPE is "wayland".
    static bool sessionIsWayland();
    // A capture through the desktop portal of the session bus and its PipeWire streams.
    static std::unique_ptr<ScreenCapture> createPortal();
    // A separate X11 capture on `displayName` (nullptr: $DISPLAY). Throws CaptureError.
    static std::unique_ptr<ScreenCapture> createX11(const char *displayName = nullptr);
};

} // namespace ombrix::platform
