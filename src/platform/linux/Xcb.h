#pragma once

// RAII and small helpers over xcb, shared by the X11 parts of the platform layer
// (capture, pointer sampling, hotkeys). Only files in src/platform/linux include it.

#include <QByteArray>
#include <QList>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace ombrix::platform::xcb {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
// Replies, errors and events are malloc'd by xcb.
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;
using Error = Reply<xcb_generic_error_t>;

// Waits for the reply of `cookie` with `replyFunction` (xcb_get_geometry_reply, ...).
// A failed request gives an empty reply and, when `error` is given, the X error.
template <typename ReplyFunction, typename Cookie>
auto reply(xcb_connection_t *c, ReplyFunction replyFunction, Cookie cookie, Error *error = nullptr)
{
    xcb_generic_error_t *raw = nullptr;
    auto *r = replyFunction(c, cookie, &raw);
    if (error)
        error->reset(raw);
    else
        std::free(raw);
    return Reply<std::remove_pointer_t<decltype(r)>>(r);
}

// One client connection to an X server with its default screen. Thread-safe as xcb
// is; the owner of the connection drains its event queue (errors of requests whose
// replies nobody waits for land there).
class Connection {
public:
    // Opens `displayName` (nullptr: $DISPLAY); nullptr when that fails.
    static std::shared_ptr<Connection> open(const char *displayName = nullptr);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    xcb_connection_t *get() const { return m_connection; }
    const xcb_screen_t *screen() const { return m_screen; }
    xcb_window_t root() const { return m_screen->root; }
    bool hasError() const { return xcb_connection_has_error(m_connection) != 0; }
    // Whether the server offers the extension (asked once, cached by xcb).
    bool hasExtension(xcb_extension_t *extension) const;
    // Bits per pixel of ZPixmap images at `depth` (0 when the server has no format).
    int bitsPerPixel(int depth) const;
    // Drops whatever waits in the event queue.
    void drainEvents() const;

    xcb_atom_t atom(const char *name) const;
    // Interns many atoms with one round trip of pipelined requests.
    std::vector<xcb_atom_t> atoms(const std::vector<const char *> &names) const;

private:
    Connection(xcb_connection_t *connection, const xcb_screen_t *screen);
    xcb_connection_t *m_connection;
    const xcb_screen_t *m_screen;
};

// A property's raw bytes and type; absent when the window has no such property or
// is gone.
struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    int format = 0;
    QByteArray data;
    template <typename T> std::vector<T> values() const
    {
        const size_t count = size_t(data.size()) / sizeof(T);
        std::vector<T> out(count);
        const char *bytes = data.constData();
        for (size_t i = 0; i < count; ++i)
            std::memcpy(&out[i], bytes + i * sizeof(T), sizeof(T));
        return out;
    }
};

xcb_get_property_cookie_t requestProperty(const Connection &c, xcb_window_t window, xcb_atom_t property,
    xcb_atom_t type = XCB_ATOM_ANY, uint32_t maxLongs = 4096);
std::optional<Property> takeProperty(const Connection &c, xcb_get_property_cookie_t cookie);

// The ancestor of `window` that is a child of the root (the window manager's frame,
// or the window itself when it is not reparented); nothing when it is gone.
std::optional<xcb_window_t> topLevelAncestor(const Connection &c, xcb_window_t window);

// Whether the server answers X-Resource client-id queries (version 1.2 or later),
// which give the process of a window even inside sandboxes.
bool hasClientIdQuery(const Connection &c);

// The process of each client window, in order: from the X-Resource extension when
// `useResource`, else (or when it does not know) from `_NET_WM_PID` (`netWmPid` atom).
// Requests are pipelined. Nothing for a window without a usable process id.
std::vector<std::optional<qint32>> processIDsOf(
    const Connection &c, const std::vector<xcb_window_t> &clients, xcb_atom_t netWmPid, bool useResource);

} // namespace ombrix::platform::xcb
