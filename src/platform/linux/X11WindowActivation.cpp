/*
 * Activates windows and finds the focused one over an X connection of its own, opened on first
 * use. Requests go through the window manager where it announces support for them, or where the
 * client list it publishes is used; the server's own input focus is the fallback. Each public call
 * takes the mutex before it opens or uses the connection, and holds it until it returns. A
 * successful activation means that a request was sent, not that the focus has moved.
 */
#include "platform/linux/Xcb.h"
#include "platform/WindowActivation.h"

#include <algorithm>
#include <mutex>

namespace ombrix::platform {

namespace {

// EWMH source indication of a pager: window managers honour it without applying their
// focus-stealing prevention, which is what a user's explicit choice deserves.
constexpr uint32_t kSourcePager = 2;

class X11WindowActivation final : public WindowActivation {
public:
    bool activateApplication(qint32 processID) override
    {
        if (processID <= 0)
            return false;
        std::lock_guard lock(m_mutex);
        const xcb::Connection *connection = open();
        if (!connection)
            return false;
        const xcb::Connection &x = *connection;
        xcb_connection_t *c = x.get();
        const auto atoms = x.atoms({ "_NET_CLIENT_LIST_STACKING", "_NET_WM_PID", "_NET_ACTIVE_WINDOW" });
        auto stacking = xcb::takeProperty(x, xcb::requestProperty(x, x.root(), atoms[0], XCB_ATOM_WINDOW));
        if (!stacking || stacking->format != 32)
            return false;
        const std::vector<xcb_window_t> clients = stacking->values<xcb_window_t>();
        // Read by the same index as the client list in the loop below, so the two must keep the
        // same length and order.
        const std::vector<std::optional<qint32>> processes
            = xcb::processIDsOf(x, clients, atoms[1], xcb::hasClientIdQuery(x));

        // Bottom to top, so that the topmost window of the program ends up focused.
        bool any = false;
        for (size_t i = 0; i < clients.size(); ++i) {
            const xcb_window_t client = clients[i];
            if (processes[i] != processID)
                continue;
            // One request goes out per window of the program, and the last one sent is for the
            // topmost. With the stack A1, B, A2 the requests are for A1 and then A2.
            requestActivation(x, client, atoms[2]);
            any = true;
        }
        xcb_flush(c);
        x.drainEvents();
        return any;
    }

    quint32 focusedWindow() override
    {
        std::lock_guard lock(m_mutex);
        const xcb::Connection *connection = open();
        if (!connection)
            return 0;
        const xcb::Connection &x = *connection;
        xcb_connection_t *c = x.get();
        const auto active
            = xcb::takeProperty(x, xcb::requestProperty(x, x.root(), x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1));
        // An active window of None counts as no answer, so the code goes on to ask the server for
        // its focus.
        if (active && active->format == 32) {
            const auto windows = active->values<xcb_window_t>();
            if (!windows.empty() && windows.front() != XCB_WINDOW_NONE)
                return windows.front();
        }
        // No window manager that names its active window: the server's focus, unless it
        // is nobody's (None, PointerRoot, the root).
        const auto focus = xcb::reply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c));
        x.drainEvents();
        if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT
            || focus->focus == x.root())
            return 0;
        return focus->focus;
    }

    bool focusWindow(quint32 window) override
    {
        if (window == XCB_WINDOW_NONE)
            return false;
        std::lock_guard lock(m_mutex);
        const xcb::Connection *connection = open();
        if (!connection)
            return false;
        const xcb::Connection &x = *connection;
        xcb_connection_t *c = x.get();
        const auto names = x.atoms({ "_NET_ACTIVE_WINDOW", "_NET_SUPPORTED" });
        const xcb_atom_t activeAtom = names[0];
        // Sent before the attributes request, so both are under way before the first wait. The
        // reply is taken before the early return below, so it is not left unread on the
        // connection.
        const auto supportedCookie = xcb::requestProperty(x, x.root(), names[1], XCB_ATOM_ATOM);
        const auto attributes = xcb::reply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, window));
        const auto supported = xcb::takeProperty(x, supportedCookie);
        // Focusing a window that is gone or unmapped is an X error; leave it to the window manager.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            x.drainEvents();
            return false;
        }
        bool managerActivates = false;
        if (supported && supported->format == 32) {
            const auto atoms = supported->values<xcb_atom_t>();
            managerActivates = std::find(atoms.begin(), atoms.end(), activeAtom) != atoms.end();
        }
        // Setting the focus directly is for a manager that does not list _NET_ACTIVE_WINDOW as
        // supported, or for none at all. With the parent as revert target, the focus moves to the
        // closest viewable ancestor if the window is later unmapped.
        if (managerActivates)
            requestActivation(x, window, activeAtom);
        else
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        xcb_flush(c);
        x.drainEvents();
        return true;
    }

private:
    // The connection, opened again after a failure; nullptr without a display. Called
    // with the mutex held.
    const xcb::Connection *open()
    {
        // A broken xcb connection stays broken, so it is replaced, not reused. Atoms are looked up
        // on each call and not stored, so nothing from the old connection has to be renewed.
        if (!m_connection || m_connection->hasError())
            m_connection = xcb::Connection::open();
        return m_connection.get();
    }

    // Sends the message to the root with the substructure masks, which is how a window manager
    // receives requests about windows it manages. The window to activate is named in the message,
    // not as its destination. The data values left at zero say that the sender has no active
    // window of its own.
    static void requestActivation(const xcb::Connection &x, xcb_window_t window, xcb_atom_t activeAtom)
    {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = activeAtom;
        message.data.data32[0] = kSourcePager;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(x.get(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char *>(&message));
    }

    std::mutex m_mutex;
    std::shared_ptr<xcb::Connection> m_connection;
};

} // namespace

WindowActivation &WindowActivation::system()
{
    static X11WindowActivation instance;
    return instance;
}

} // namespace ombrix::platform
