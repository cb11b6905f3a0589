#include "platform/linux/Xcb.h"
#include "platform/WindowActivation.h"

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
        if (!m_connection || m_connection->hasError())
            m_connection = xcb::Connection::open();
        if (!m_connection)
            return false;
        const xcb::Connection &x = *m_connection;
        xcb_connection_t *c = x.get();
        const auto atoms = x.atoms({ "_NET_CLIENT_LIST_STACKING", "_NET_WM_PID", "_NET_ACTIVE_WINDOW" });
        auto stacking = xcb::takeProperty(x, xcb::requestProperty(x, x.root(), atoms[0], XCB_ATOM_WINDOW));
        if (!stacking || stacking->format != 32)
            return false;
        const std::vector<xcb_window_t> clients = stacking->values<xcb_window_t>();
        const std::vector<std::optional<qint32>> processes
            = xcb::processIDsOf(x, clients, atoms[1], xcb::hasClientIdQuery(x));

        // Bottom to top, so that the topmost window of the program ends up focused.
        bool any = false;
        for (size_t i = 0; i < clients.size(); ++i) {
            const xcb_window_t client = clients[i];
            if (processes[i] != processID)
                continue;
            xcb_client_message_event_t message {};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = client;
            message.type = atoms[2];
            message.data.data32[0] = kSourcePager;
            message.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(c, 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                reinterpret_cast<const char *>(&message));
            any = true;
        }
        xcb_flush(c);
        x.drainEvents();
        return any;
    }

private:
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
