/*
 * Registers global key combinations as passive grabs on the X root window and reports their
 * presses through a callback. grab turns a keysym into a key code and records what the server
 * accepted; the event filter then matches incoming presses against that record, drops auto-repeats
 * and swallows what it handled. When the keyboard mapping changes, all grabs are released and
 * forgotten, and the mappingChanged callback is the point at which to make them again. A grabber
 * works either on Qt's connection, with the filter installed, or on a connection of its own,
 * without it.
 */
#include "platform/KeyGrabber.h"
#include "platform/linux/Xcb.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QHash>
#include <QSet>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

namespace ombrix::platform {

namespace {

// Grabs on the root window of the application's display connection; presses arrive
// through the application's event loop and are read by a native event filter.
class X11KeyGrabber final : public KeyGrabber, public QAbstractNativeEventFilter {
public:
    // Installs no event filter, so this form holds grabs without hearing of presses from the
    // application's event loop. With a null connection it stays unavailable.
    explicit X11KeyGrabber(std::shared_ptr<xcb::Connection> own)
        : m_own(std::move(own))
    {
        if (!m_own)
            return;
        m_connection = m_own->get();
        m_root = m_own->root();
        m_symbols.reset(xcb_key_symbols_alloc(m_connection));
    }

    X11KeyGrabber()
    {
        // Null when there is no application object or Qt does not run on X11. The grabber then
        // stays unavailable, and its other methods check for that.
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        m_connection = x11 ? x11->connection() : nullptr;
        if (!m_connection)
            return;
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        if (!screens.rem) {
            m_connection = nullptr;
            return;
        }
        m_root = screens.data->root;
        m_symbols.reset(xcb_key_symbols_alloc(m_connection));
        qGuiApp->installNativeEventFilter(this);
    }

    ~X11KeyGrabber() override
    {
        if (!m_connection)
            return;
        // A copy, because ungrab removes entries from m_grabs while this loop runs.
        const auto grabs = m_grabs;
        for (const Grab &g : grabs)
            ungrab(g.keysym, g.modifiers);
        if (qGuiApp && !m_own)
            qGuiApp->removeNativeEventFilter(this);
    }

    bool available() const override { return m_connection != nullptr; }

    bool grab(quint32 keysym, quint16 modifiers) override
    {
        if (!m_connection)
            return false;
        const xcb_keycode_t code = keycodeOf(keysym);
        if (!code)
            return false;
        // The checked request and xcb_request_check wait for the server's answer, so a refusal is
        // known before anything is recorded. The asynchronous modes keep keyboard and pointer
        // events flowing while the grab is active.
        const xcb_void_cookie_t cookie
            = xcb_grab_key_checked(m_connection, 1, m_root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            std::free(error); // BadAccess: another client holds it
            return false;
        }
        m_grabs.append({ keysym, modifiers, code });
        return true;
    }

    void ungrab(quint32 keysym, quint16 modifiers) override
    {
        if (!m_connection)
            return;
        for (qsizetype i = 0; i < m_grabs.size(); ++i) {
            if (m_grabs[i].keysym == keysym && m_grabs[i].modifiers == modifiers) {
                xcb_ungrab_key(m_connection, m_grabs[i].code, m_root, modifiers);
                m_grabs.removeAt(i);
                xcb_flush(m_connection);
                return;
            }
        }
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        // The top bit only marks events sent by another client with SendEvent, so it is masked off
        // before the type is compared.
        switch (event->response_type & ~0x80) {
        case XCB_KEY_PRESS: {
            auto *press = reinterpret_cast<xcb_key_press_event_t *>(event);
            const Grab *g = grabFor(press->detail, press->state);
            if (!g)
                return false;
            // A held key: without detectable auto-repeat the server sends a release and
            // a press with one timestamp for each repeat; with it, presses only.
            const bool repeat = m_down.contains(press->detail)
                || (m_lastRelease.value(press->detail, 0) == press->time && press->time != 0);
            // For example, a release at 5000 followed by a press at 5000 is a repeat and stays
            // silent, while a press at 5120 is reported. The test for 0 matters because a key with
            // no recorded release also yields 0.
            m_down.insert(press->detail);
            if (!repeat && pressed)
                pressed(g->keysym, press->state);
            // Repeats are swallowed too, so Qt sees none of the presses of a grabbed key.
            return true;
        }
        case XCB_KEY_RELEASE: {
            auto *release = reinterpret_cast<xcb_key_release_event_t *>(event);
            // Only the release of a press that was taken here is swallowed; others go on to Qt.
            if (!m_down.remove(release->detail))
                return false;
            m_lastRelease.insert(release->detail, release->time);
            return true;
        }
        case XCB_MAPPING_NOTIFY: {
            auto *mapping = reinterpret_cast<xcb_mapping_notify_event_t *>(event);
            // Refreshed before the callback, so that a grab made from it looks up key codes in the
            // new map.
            if (m_symbols)
                xcb_refresh_keyboard_mapping(m_symbols.get(), mapping);
            if (mapping->request == XCB_MAPPING_KEYBOARD || mapping->request == XCB_MAPPING_MODIFIER) {
                // The old key codes may mean other keys now.
                const auto grabs = m_grabs;
                for (const Grab &g : grabs)
                    xcb_ungrab_key(m_connection, g.code, m_root, g.modifiers);
                // Cleared before the callback runs, as clearing afterwards would lose the grabs it
                // makes.
                m_grabs.clear();
                m_down.clear();
                if (mappingChanged)
                    mappingChanged();
            }
            return false;
        }
        default:
            return false;
        }
    }

private:
    struct Grab {
        quint32 keysym;
        quint16 modifiers;
        // Kept from the time of the grab, so the release names the same key even if the keysym has
        // moved since.
        xcb_keycode_t code;
    };
    struct SymbolsDeleter {
        void operator()(xcb_key_symbols_t *s) const { xcb_key_symbols_free(s); }
    };

    xcb_keycode_t keycodeOf(quint32 keysym) const
    {
        if (!m_symbols)
            return 0;
        // The list is allocated by the library and must be freed here. Only its first code is
        // used, so a keysym found on several keys is grabbed on one.
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(m_symbols.get(), keysym);
        if (!codes)
            return 0;
        const xcb_keycode_t code = codes[0] == XCB_NO_SYMBOL ? 0 : codes[0];
        std::free(codes);
        return code;
    }

    const Grab *grabFor(xcb_keycode_t code, quint16 state) const
    {
        for (const Grab &g : m_grabs) {
            // The state must match exactly: a grab for 4 (control) does not match a state of 20,
            // where bit 16 is also set. The returned pointer is good only until m_grabs changes.
            if (g.code == code && g.modifiers == state)
                return &g;
        }
        return nullptr;
    }

    // Set only for a grabber with its own connection. Declared before m_symbols so that it is
    // destroyed after it.
    std::shared_ptr<xcb::Connection> m_own;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    std::unique_ptr<xcb_key_symbols_t, SymbolsDeleter> m_symbols;
    QList<Grab> m_grabs;
    // Key codes whose press was taken and whose release has not yet come.
    QSet<xcb_keycode_t> m_down;
    QHash<xcb_keycode_t, xcb_timestamp_t> m_lastRelease;
};

} // namespace

std::unique_ptr<KeyGrabber> KeyGrabber::makeX11()
{
    // Returned even when there is no X11 connection; available() tells.
    return std::make_unique<X11KeyGrabber>();
}

std::unique_ptr<KeyGrabber> KeyGrabber::makeSeparateX11Client()
{
    return std::make_unique<X11KeyGrabber>(xcb::Connection::open());
}

} // namespace ombrix::platform
