#pragma once

class QWindow;

namespace ombrix::platform {

// Floating panels (the recording control bar, the teleprompter) stay on screen when
// the user switches workspaces: on X11 the window is marked sticky
// (_NET_WM_STATE_STICKY) and placed on every desktop (_NET_WM_DESKTOP 0xFFFFFFFF).
// Call it before every show: the window manager reads the marks when it maps the
// window and drops _NET_WM_STATE when the window is withdrawn; a window already on
// screen is asked for through the window manager. Creates the native window when
// needed. False (and nothing done) on a platform other than X11.
bool showOnAllWorkspaces(QWindow *window);

} // namespace ombrix::platform
