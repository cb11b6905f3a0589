#include "platform/linux/Xcb.h"
#include "platform/PointerSampler.h"
#include "platform/ScreenCapture.h"

#include <xcb/xinput.h>

namespace ombrix::platform {

namespace {

// The left button as XInput2 raw events number it (physical button 1).
constexpr uint32_t kLeftButton = 1;

class X11PointerSampler final : public PointerSampler {
public:
    explicit X11PointerSampler(std::shared_ptr<xcb::Connection> connection)
        : m_connection(std::move(connection))
    {
    }
    ~X11PointerSampler() override { stopClickMonitor(); }

    bool startClickMonitor() override
    {
        if (m_monitoring)
            return true;
        xcb_connection_t *c = m_connection->get();
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_input_id);
        if (!ext || !ext->present)
            return false;
        // 2.2 makes the server deliver raw events on the root also while another
        // client holds a grab (a menu, a drag).
        auto version = xcb::reply(c, xcb_input_xi_query_version_reply, xcb_input_xi_query_version(c, 2, 2));
        if (!version || version->major_version < 2)
            return false;
        m_opcode = ext->major_opcode;
        if (!select(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE))
            return false;
        m_monitoring = true;
        m_leftDown = false;
        return true;
    }

    void stopClickMonitor() override
    {
        if (!m_monitoring)
            return;
        m_monitoring = false;
        select(0);
        m_connection->drainEvents();
    }

    bool leftButtonDown() override
    {
        if (!m_monitoring)
            return false;
        xcb_connection_t *c = m_connection->get();
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            xcb::Reply<xcb_generic_event_t> owned(event);
            if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
                continue;
            const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
            if (generic->extension != m_opcode)
                continue;
            if (generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS
                || generic->event_type == XCB_INPUT_RAW_BUTTON_RELEASE) {
                const auto *raw = reinterpret_cast<const xcb_input_raw_button_press_event_t *>(event);
                if (raw->detail == kLeftButton)
                    m_leftDown = generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
            }
        }
        return m_leftDown;
    }

    std::optional<Sample> sample() override
    {
        xcb_connection_t *c = m_connection->get();
        if (m_connection->hasError())
            return std::nullopt;
        auto pointer = xcb::reply(c, xcb_query_pointer_reply, xcb_query_pointer(c, m_connection->root()));
        if (!pointer)
            return std::nullopt;
        Sample s;
        s.position = QPointF(pointer->root_x, pointer->root_y);
        s.timestampNs = monotonicNowNs();
        return s;
    }

private:
    bool select(uint32_t mask)
    {
        struct {
            xcb_input_event_mask_t head;
            uint32_t bits;
        } request {};
        request.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
        request.head.mask_len = 1;
        request.bits = mask;
        xcb_connection_t *c = m_connection->get();
        xcb::Error error(
            xcb_request_check(c, xcb_input_xi_select_events_checked(c, m_connection->root(), 1, &request.head)));
        return !error;
    }

    std::shared_ptr<xcb::Connection> m_connection;
    uint8_t m_opcode = 0;
    bool m_monitoring = false;
    bool m_leftDown = false;
};

} // namespace

std::unique_ptr<PointerSampler> PointerSampler::createX11(const char *displayName)
{
    auto connection = xcb::Connection::open(displayName);
    if (!connection)
        return nullptr;
    return std::make_unique<X11PointerSampler>(std::move(connection));
}

} // namespace ombrix::platform
