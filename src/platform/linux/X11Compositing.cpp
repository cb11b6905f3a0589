/*
 * Tells whether a compositing manager runs by asking, over a short-lived connection of its own,
 * who owns the selection such a manager holds for the default screen, such as _NET_WM_CM_S0.
 */
#include "platform/DesktopCompositing.h"
#include "platform/linux/Xcb.h"

#include <string>

namespace ombrix::platform {

bool compositingManagerRunning()
{
    int screen = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screen);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return false;
    }
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    bool running = false;
    // The 1 is only_if_exists: a name nobody has interned yields no atom, so running stays false.
    if (const auto atom
        = xcb::reply(c, xcb_intern_atom_reply, xcb_intern_atom(c, 1, uint16_t(name.size()), name.c_str()));
        atom && atom->atom != XCB_ATOM_NONE) {
        const auto owner = xcb::reply(c, xcb_get_selection_owner_reply, xcb_get_selection_owner(c, atom->atom));
        running = owner && owner->owner != XCB_WINDOW_NONE;
    }
    xcb_disconnect(c);
    return running;
}

} // namespace ombrix::platform
