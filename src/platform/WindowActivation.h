#pragma once

#include <QtGlobal>

namespace ombrix::platform {

// Brings a program's windows to the front. On X11 every client window of the process
// (by _NET_WM_PID or the X-Resource client id) gets an EWMH _NET_ACTIVE_WINDOW request,
// bottom to top, so the window manager raises all of them and focuses the topmost.
// Returns at once; it does not wait for the window manager.
class WindowActivation {
public:
    virtual ~WindowActivation() = default;
    // False when the process has no client window (it is gone) or there is no display.
    virtual bool activateApplication(qint32 processID) = 0;

    // The X11 implementation on $DISPLAY (opened on first use).
    static WindowActivation &system();
};

} // namespace ombrix::platform
