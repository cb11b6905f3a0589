#pragma once

#include <QtGlobal>

namespace ombrix::platform {

// Brings a program's windows to the front, and reads and moves the keyboard focus. On X11 every client window of the
// process (by _NET_WM_PID or the X-Resource client id) gets an EWMH _NET_ACTIVE_WINDOW request, bottom to top, so the
// window manager raises all of them and focuses the topmost. Returns at once; it does not wait for the window manager.
class WindowActivation {
public:
    virtual ~WindowActivation() = default;
    // False when the process has no client window (it is gone) or there is no display.
    virtual bool activateApplication(qint32 processID) = 0;

    // The window that has the keyboard focus: the window manager's active window where
    // it names one, else the server's input focus. 0 when no window has it or there is
    // no display. One round trip or two: ask from a worker.
    virtual quint32 focusedWindow() = 0;
    // Gives the keyboard focus to `window`: a _NET_ACTIVE_WINDOW request where the
    // window manager supports it, else the input focus set directly. False when the
    // window is gone or unmapped, or there is no display. Does not wait for the window
    // manager.
    virtual bool focusWindow(quint32 window) = 0;

    // The X11 implementation on $DISPLAY (opened on first use).
    static WindowActivation &system();
};

} // namespace ombrix::platform
