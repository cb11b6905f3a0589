#pragma once

#include "platform/linux/Xcb.h"
#include "platform/ScreenCapture.h"

#include <QHash>
#include <QRect>

#include <memory>
#include <optional>
#include <vector>

namespace ombrix::platform::x11 {

struct Atoms {
    xcb_atom_t netClientList = 0;
    xcb_atom_t netClientListStacking = 0;
    xcb_atom_t netWmName = 0;
    xcb_atom_t utf8String = 0;
    xcb_atom_t netWmPid = 0;
    xcb_atom_t netWmWindowType = 0;
    xcb_atom_t netWmWindowTypeDesktop = 0;
    xcb_atom_t netWmState = 0;
    xcb_atom_t netWmStateHidden = 0;
    xcb_atom_t netFrameExtents = 0;
    xcb_atom_t netWmStrut = 0;
    xcb_atom_t netWmStrutPartial = 0;
    xcb_atom_t gtkFrameExtents = 0;
    xcb_atom_t wmState = 0;
    xcb_atom_t rootPixmap = 0;
    xcb_atom_t fallbackDisplayName = 0;
};

// One X connection with what the capture needs of it: the extensions it found and
// the automatic redirection of the root's children, which gives every top-level
// window off-screen content for as long as this connection lives. Shared by the
// capture object and its grabbers; every method is safe from any thread.
class X11Desktop {
public:
    // Throws CaptureError::Unavailable when no display can be opened.
    static std::shared_ptr<X11Desktop> open(const char *displayName);

    const xcb::Connection &connection() const { return *m_connection; }
    std::shared_ptr<xcb::Connection> sharedConnection() const { return m_connection; }
    const Atoms &atoms() const { return m_atoms; }
    bool hasComposite() const { return m_composite; }
    bool hasShm() const { return m_shm; }
    bool hasXFixes() const { return m_xfixes; }
    bool hasMonitors() const { return m_monitors; }
    bool hasResource() const { return m_resource; }

    ShareableContent shareableContent(const QList<ScreenScale> &scales) const;

    // The process of a client window: the X-Resource client pid (the truth for local
    // clients, also inside sandboxes), else _NET_WM_PID.
    std::optional<qint32> processOf(xcb_window_t client) const;
    // The same for many windows with one pipelined round of requests.
    std::vector<std::optional<qint32>> processesOf(const std::vector<xcb_window_t> &clients) const;

private:
    explicit X11Desktop(std::shared_ptr<xcb::Connection> connection);
    QList<CaptureDisplay> displays(const QList<ScreenScale> &scales) const;

    std::shared_ptr<xcb::Connection> m_connection;
    Atoms m_atoms;
    bool m_composite = false;
    bool m_shm = false;
    bool m_xfixes = false;
    bool m_monitors = false;
    bool m_resource = false;
};

// A child of the root window, as the stacking order holds it.
struct TopLevel {
    xcb_window_t id = 0;
    // Outer rectangle (border included) in root coordinates.
    QRect rect;
    int depth = 24;
    bool viewable = false;
};

// The root's children bottom to top, with their geometry and map state.
std::vector<TopLevel> topLevels(const xcb::Connection &c);

// Which process owns each top-level window (a frame is owned by the client inside it,
// an unmanaged window by itself). Caches per window; forget() drops windows that are
// no longer top-level.
class TopLevelOwners {
public:
    explicit TopLevelOwners(const X11Desktop &desktop)
        : m_desktop(desktop)
    {
    }
    std::optional<qint32> processOf(xcb_window_t topLevel);
    void retainOnly(const std::vector<TopLevel> &current);

private:
    std::optional<xcb_window_t> clientOf(xcb_window_t topLevel) const;
    const X11Desktop &m_desktop;
    QHash<xcb_window_t, std::optional<qint32>> m_cache;
};

} // namespace ombrix::platform::x11
