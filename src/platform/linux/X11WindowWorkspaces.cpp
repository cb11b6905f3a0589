/*
 * Marks a Qt window to appear on all workspaces, in two ways at once. The properties written on
 * the window are for a manager that reads them when the window is next mapped, and the messages to
 * the root are for a window already on screen. Both are sent whatever the window's state, so the
 * caller need not know whether it is shown.
 */
#include "platform/WindowWorkspaces.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace ombrix::platform {

namespace {

// Creates the atom if the server has none of that name, so None here means that the request
// failed. Each call waits for a round trip.
xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    const auto cookie = xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// A client message holds five 32-bit values, so `data` may have at most five; those not given stay
// zero.
void sendToRoot(
    xcb_connection_t *c, xcb_window_t root, xcb_window_t window, xcb_atom_t type, std::initializer_list<uint32_t> data)
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    int i = 0;
    for (uint32_t value : data)
        message.data.data32[i++] = value;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char *>(&message));
}

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr uint32_t kStateAdd = 1;
constexpr uint32_t kSourceApplication = 1;

} // namespace

bool showOnAllWorkspaces(QWindow *window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    // Qt's own connection: these requests reach the server before Qt's map request.
    xcb_connection_t *c = x11->connection();
    // winId() creates the native window if there is none yet, so the properties can be set before
    // the first show.
    const auto w = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = internAtom(c, "_NET_WM_STATE_STICKY");
    const xcb_atom_t desktop = internAtom(c, "_NET_WM_DESKTOP");
    if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE || desktop == XCB_ATOM_NONE)
        return false;

    // For the next map: the marks the window manager reads then. Qt merges its own
    // states into what it finds.
    std::vector<xcb_atom_t> atoms;
    const auto cookie = xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 64);
    if (xcb_get_property_reply_t *reply = xcb_get_property_reply(c, cookie, nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto *values = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
            // The length is in bytes: 8 bytes make two atoms.
            atoms.assign(values, values + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    // States already present are kept, since the write below replaces the whole property. The
    // search keeps a repeated call from adding the sticky atom twice.
    if (std::find(atoms.begin(), atoms.end(), sticky) == atoms.end())
        atoms.push_back(sticky);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()), atoms.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, desktop, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);

    // For a window on screen: ask the window manager.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The zero is the place of a second state to change in the same message; there is none here.
    sendToRoot(c, root, w, state, { kStateAdd, sticky, 0, kSourceApplication });
    sendToRoot(c, root, w, desktop, { kAllDesktops, kSourceApplication });
    xcb_flush(c);
    return true;
}

} // namespace ombrix::platform
