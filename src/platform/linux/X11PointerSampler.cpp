#include "platform/CapturePanelRegistry.h"
#include "platform/linux/X11ButtonMapping.h"
#include "platform/linux/Xcb.h"
#include "platform/PointerSampler.h"
#include "platform/ScreenCapture.h"

#include <xcb/xinput.h>

#include <QSet>

#include <bitset>
#include <cstdint>
#include <vector>

namespace ombrix::platform {

namespace {

// The left button: logical button 1. XInput2 raw events carry physical button
// numbers, before the pointer's button mapping (a left-handed "pointer = 3 2 1"
// makes physical button 3 the left one).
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
        m_held.reset();
        m_leftDown = false;
        readButtonMapping();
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
        bool changed = false, remapped = false, latched = false;
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            xcb::Reply<xcb_generic_event_t> owned(event);
            const uint8_t type = event->response_type & 0x7f;
            // Sent to every client, unasked, when someone changes the mapping.
            // The mapping is read again at once: presses after it in this batch go
            // through the new one.
            if (type == XCB_MAPPING_NOTIFY) {
                if (reinterpret_cast<const xcb_mapping_notify_event_t *>(event)->request == XCB_MAPPING_POINTER) {
                    readButtonMapping();
                    remapped = true;
                }
                continue;
            }
            if (type != XCB_GE_GENERIC)
                continue;
            const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
            if (generic->extension != m_opcode)
                continue;
            if (generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS
                || generic->event_type == XCB_INPUT_RAW_BUTTON_RELEASE) {
                const auto *raw = reinterpret_cast<const xcb_input_raw_button_press_event_t *>(event);
                if (raw->detail < m_held.size()) {
                    const bool press = generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
                    m_held[raw->detail] = press;
                    changed = true;
                    // A click shorter than the sampling interval (a synthetic one lasts
                    // well under a millisecond) is pressed and released between two
                    // reads: latch the press so that this read still reports it.
                    if (press && x11::logicalButton(uint32_t(raw->detail), m_mapping) == kLeftButton)
                        latched = true;
                }
            }
        }
        // Held buttons are kept by their physical number and read through the
        // mapping in force.
        if (changed || remapped) {
            m_leftDown = false;
            for (size_t button = 1; button < m_held.size() && !m_leftDown; ++button)
                m_leftDown = m_held[button] && x11::logicalButton(uint32_t(button), m_mapping) == kLeftButton;
        }
        return m_leftDown || latched;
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
        s.onOwnPanel = isOwnPanel(pointer->child);
        return s;
    }

private:
    // `topLevel`: the root's child that holds the pointer, as QueryPointer names it
    // (the window manager's frame of a framed window). The server finds it by the
    // windows' input shapes, so a panel that lets input through is never it.
    bool isOwnPanel(xcb_window_t topLevel)
    {
        if (topLevel == XCB_WINDOW_NONE)
            return false;
        const std::uint64_t revision = CapturePanelRegistry::shared().revision();
        if (revision != m_panelsRevision) {
            m_panelsRevision = revision;
            m_panelTopLevels.clear();
            m_otherTopLevels.clear();
        }
        if (m_panelTopLevels.contains(topLevel))
            return true;
        if (m_otherTopLevels.contains(topLevel))
            return false;
        // A top-level not met since the panels were last looked up: their frames are
        // found again (the window manager frames a panel anew each time it is shown),
        // a few round trips whenever the pointer enters a window it had not entered.
        m_panelTopLevels.clear();
        for (const quint32 panel : CapturePanelRegistry::shared().windows()) {
            if (auto ancestor = xcb::topLevelAncestor(*m_connection, panel))
                m_panelTopLevels.insert(*ancestor);
        }
        if (m_panelTopLevels.contains(topLevel))
            return true;
        m_otherTopLevels.insert(topLevel);
        return false;
    }

    // One round trip, at the start and after a MappingNotify; nothing read leaves
    // the buttons as they are numbered.
    void readButtonMapping()
    {
        xcb_connection_t *c = m_connection->get();
        m_mapping.clear();
        if (auto reply = xcb::reply(c, xcb_get_pointer_mapping_reply, xcb_get_pointer_mapping(c))) {
            const uint8_t *map = xcb_get_pointer_mapping_map(reply.get());
            m_mapping.assign(map, map + xcb_get_pointer_mapping_map_length(reply.get()));
        }
    }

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
    std::bitset<256> m_held; // by physical button number
    std::vector<uint8_t> m_mapping; // physical button i + 1 -> logical button
    // Top-levels under the pointer so far, by whether they hold a panel; both are
    // forgotten when the panel registry changes.
    std::uint64_t m_panelsRevision = 0;
    QSet<xcb_window_t> m_panelTopLevels;
    QSet<xcb_window_t> m_otherTopLevels;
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
