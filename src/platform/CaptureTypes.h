#pragma once

#include "foundation/Error.h"

#include <QImage>
#include <QList>
#include <QMargins>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// What the desktop offers to capture, as the X11 layer reports it. Everything here is
// a plain value: the catalog and the capture engine keep copies, never live objects.
//
// Coordinates: "native" values are X pixels of the root window. A "point" is a logical
// pixel, native / device pixel ratio of the display it lies on; a display's logical
// origin is its native origin (Qt maps screens the same way), so a global point p on
// display d is d.origin + (p - d.origin) / d.devicePixelRatio.
namespace ombrix::platform {

// The kinds of CaptureError.
enum class CaptureErrorKind {
    // No X display could be opened (DISPLAY unset or the server refused).
    Unavailable,
    // The X connection broke while listing or grabbing.
    ConnectionLost,
    // The server lacks what the request needs (MIT-SHM allocation failed, ...).
    Unsupported,
};

class CaptureError : public KindedError<CaptureErrorKind> {
public:
    using Kind = CaptureErrorKind;
    CaptureError(Kind kind, QString message)
        : KindedError(kind, std::move(message))
    {
    }
};

// One RandR monitor.
struct CaptureDisplay {
    // The monitor's name atom: stable while a monitor of that name exists.
    quint32 id = 0;
    // The RandR monitor name ("DP-1", "screen", or the name given to --setmonitor).
    QString monitorName;
    QRect nativeGeometry;
    qreal devicePixelRatio = 1.0;
    bool primary = false;
    // Native pixels at the top of the monitor reserved by docks and panels
    // (_NET_WM_STRUT_PARTIAL of mapped clients): the desktop's top bar, 0 without one.
    int reservedTop = 0;

    // Size in points, truncated toward zero.
    QSize pointSize() const;
    // Bounds in global points.
    QRectF logicalGeometry() const;
    QPointF toLogical(QPointF native) const;
    QPointF toNative(QPointF logical) const;
    bool operator==(const CaptureDisplay &other) const = default;
};

// One EWMH client window (an entry of _NET_CLIENT_LIST).
struct CaptureWindow {
    quint32 id = 0;
    // _NET_WM_NAME, else WM_NAME; empty when the window has none.
    QString title;
    // The two halves of WM_CLASS as the program set them.
    QString wmInstance;
    QString wmClass;
    // The owning process: the X-Resource client pid, else _NET_WM_PID.
    std::optional<qint32> processID;
    // The window's own content in root coordinates, without the window manager's frame
    // and without the invisible shadow margins a program declares (_GTK_FRAME_EXTENTS).
    QRect nativeGeometry;
    // The shadow margins cut from the client window's edges to get nativeGeometry.
    QMargins contentMargins;
    // The window manager's frame around the content (_NET_FRAME_EXTENTS); a top above 0
    // means the title bar is drawn by the window manager, outside the captured content.
    QMargins frameExtents;
    // The program declares that it draws its own frame and title bar inside the content
    // (client-side decorations: it sets _GTK_FRAME_EXTENTS).
    bool clientSideDecorated = false;
    // The scale of the display the window lies on, and nativeGeometry in global points
    // on that display.
    qreal devicePixelRatio = 1.0;
    QRectF logicalGeometry;
    bool onScreen = false;

    // Frame size in points, truncated toward zero.
    QSize pointSize() const;
    bool operator==(const CaptureWindow &other) const = default;
};

// One program with client windows: the windows that share a process id. Its identity
// stands where other desktops use a bundle identifier: `identifier` is the lower-cased
// WM_CLASS class of its first client window ("firefox", "google-chrome"), empty when
// that window sets no WM_CLASS.
struct CaptureApplication {
    qint32 processID = 0;
    // WM_CLASS class as written ("Firefox"), else the instance, else the process name.
    QString name;
    QString identifier;
    QString wmInstance;
    QString wmClass;
    bool operator==(const CaptureApplication &other) const = default;
};

// The desktop at one moment. Displays: the primary monitor first, then the others in
// the server's order. Windows: on-screen client windows, front to back (desktop
// windows left out). Applications: every process that owns a client window, on
// screen or not, in the order the window manager first listed their windows.
struct ShareableContent {
    QList<CaptureDisplay> displays;
    QList<CaptureWindow> windows;
    QList<CaptureApplication> applications;
    // What the user shared in the desktop's own dialog (a Wayland session): a window
    // listed here belongs to no application the desktop names.
    bool sharedByUser = false;
};

// One captured picture: 32-bit BGRA (bytes B, G, R, A in memory; QImage's ARGB32 on
// little-endian machines), always opaque (A = 255), rows `stride` bytes apart. The
// pixels live in a buffer of the grabber's pool that returns to the pool when the last
// copy of the frame is released, on any thread; hand the frame to the writer as is.
struct VideoFrame {
    const uchar *data = nullptr;
    qsizetype stride = 0;
    QSize size;
    // CLOCK_MONOTONIC nanoseconds at which the pixels were read.
    qint64 timestampNs = 0;
    std::shared_ptr<const void> buffer;

    bool isNull() const { return data == nullptr; }
    // A view of the pixels without a copy; valid while this frame (or a copy) lives.
    QImage image() const;
};

struct GrabResult {
    enum class Status {
        Frame,
        // Every pool buffer is still held downstream: the frame is dropped.
        Busy,
        // The target is not viewable right now (a window unmapped or minimized).
        Unavailable,
        // The target no longer exists (a window destroyed).
        Gone,
    };
    Status status = Status::Unavailable;
    VideoFrame frame;
};

// Monotonic time in nanoseconds, the clock of VideoFrame::timestampNs.
qint64 monotonicNowNs();

} // namespace ombrix::platform
