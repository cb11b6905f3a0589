#include "platform/linux/Xcb.h"
#include "platform/WindowActivation.h"

#include <xcb/res.h>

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
        const bool resource = x.hasExtension(&xcb_res_id);

        // Bottom to top, so that the topmost window of the program ends up focused.
        bool any = false;
        for (xcb_window_t client : clients) {
            if (processOf(x, client, atoms[1], resource) != processID)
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
    static std::optional<qint32> processOf(
        const xcb::Connection &x, xcb_window_t client, xcb_atom_t netWmPid, bool resource)
    {
        if (resource) {
            xcb_res_client_id_spec_t spec { client, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID };
            auto r = xcb::reply(x.get(), xcb_res_query_client_ids_reply, xcb_res_query_client_ids(x.get(), 1, &spec));
            if (r) {
                for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem;
                     xcb_res_client_id_value_next(&it)) {
                    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)
                        && xcb_res_client_id_value_value_length(it.data) >= 1)
                        return qint32(*xcb_res_client_id_value_value(it.data));
                }
            }
        }
        auto p = xcb::takeProperty(x, xcb::requestProperty(x, client, netWmPid, XCB_ATOM_CARDINAL, 1));
        if (p && p->format == 32 && p->data.size() >= 4)
            return qint32(p->values<uint32_t>().front());
        return std::nullopt;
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
