#pragma once

#include <QPointF>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace ombrix::platform {

// Where the pointer is and whether its left button is held, read by polling. On X11
// the position comes from QueryPointer on the root window and the button from
// XInput2 raw button events selected on the root (so presses meant for any program
// are seen without grabbing anything). Not thread-safe: one thread samples.
class PointerSampler {
public:
    struct Sample {
        // Root-window (native) pixels, top-left origin, y downwards.
        QPointF position;
        // CLOCK_MONOTONIC nanoseconds of the reading, the clock of the screen frames.
        qint64 timestampNs = 0;
        // Whether the pointer lies on one of the application's own floating panels
        // (platform/CapturePanelRegistry: the control bar, the teleprompter, the
        // face-camera bubble), so that a press now would go to that panel. Panels
        // that let input through (the agent's cursor overlay) never count.
        bool onOwnPanel = false;
    };

    virtual ~PointerSampler() = default;

    // Starts watching the left button. False when the system refused (no XInput2):
    // sampling still works, but leftButtonDown() stays false.
    virtual bool startClickMonitor() = 0;
    virtual void stopClickMonitor() = 0;
    // The left button as the click monitor last saw it (events that arrived since the
    // previous call are taken in first), or true when a left press arrived since the
    // previous call, even one already released: every click marks at least the next
    // sample as pressed.
    virtual bool leftButtonDown() = 0;
    // The pointer now; nothing when it cannot be read (the display went away).
    virtual std::optional<Sample> sample() = 0;

    // A sampler on $DISPLAY; nullptr when no display can be opened.
    static std::unique_ptr<PointerSampler> createX11(const char *displayName = nullptr);
    // The sampler of this session's capture (ScreenCapture::system()): on a Wayland
    // session the pointer of the stream that records, from the desktop portal's cursor
    // metadata (in the stream's pixels from the listed source's native origin), with
    // the left button read from the input devices where this user may read them (the
    // "input" group); else createX11().
    static std::unique_ptr<PointerSampler> createForSession();
    // The Wayland sampler of createForSession(), whatever the session.
    static std::unique_ptr<PointerSampler> createPortal();
    // Whether this user may read a pointing device's buttons from the kernel (on
    // Wayland the only way to see clicks meant for other programs).
    static bool inputDevicesReadable();
};

} // namespace ombrix::platform
