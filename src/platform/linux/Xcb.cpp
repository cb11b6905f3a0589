/*
 * Wraps an XCB connection and the window queries built on it: interning atoms, reading properties,
 * walking up to a top-level window and finding a window's process. A Connection holds the
 * connection and the default screen found when it was opened, and the free functions borrow it by
 * reference. Batched work sends its requests in a first loop and collects the replies in a second,
 * so the server round trips overlap. Failures come back as empty values, not exceptions.
 */
#include "platform/linux/Xcb.h"

#include <xcb/res.h>

#include <cstring>

namespace ombrix::platform::xcb {

// The connection is checked with xcb_connection_has_error because XCB reports a failed connect
// through the returned object, which still has to be released with xcb_disconnect. Every failure
// path after that does the same, so a returned Connection has both a live handle and a screen.
std::shared_ptr<Connection> Connection::open(const char *displayName)
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(displayName, &screenNumber);
    if (!c)
        return nullptr;
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    const xcb_screen_t *screen = nullptr;
    // XCB lists screens without an index, so screenNumber counts down as the iterator advances.
    // With screenNumber 1, the first pass sees 1 and moves on, and the second sees 0 and takes
    // that screen. A number past the end leaves screen null.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; --screenNumber, xcb_screen_next(&it)) {
        if (screenNumber == 0) {
            screen = it.data;
            break;
        }
    }
    if (!screen) {
        xcb_disconnect(c);
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not reach it. From here the Connection
    // owns c and disconnects it in its destructor. The screen pointer refers to setup data
    // belonging to c, so it is valid only as long as the connection.
    return std::shared_ptr<Connection>(new Connection(c, screen));
}

Connection::Connection(xcb_connection_t *connection, const xcb_screen_t *screen)
    : m_connection(connection)
    , m_screen(screen)
{
}

Connection::~Connection()
{
    xcb_disconnect(m_connection);
}

bool Connection::hasExtension(xcb_extension_t *extension) const
{
    const xcb_query_extension_reply_t *data = xcb_get_extension_data(m_connection, extension);
    return data && data->present;
}

int Connection::bitsPerPixel(int depth) const
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return it.data->bits_per_pixel;
    }
    return 0;
}

void Connection::drainEvents() const
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
        std::free(event);
}

// Costs a full round trip for a single name; use atoms() when several are needed. The front() call
// relies on atoms() returning one entry per name.
xcb_atom_t Connection::atom(const char *name) const
{
    return atoms({ name }).front();
}

std::vector<xcb_atom_t> Connection::atoms(const std::vector<const char *> &names) const
{
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(names.size());
    // The 0 is only_if_exists: the server creates an atom it does not know yet. The loop only
    // sends; waiting for a reply here would cost one round trip per name.
    for (const char *name : names)
        cookies.push_back(xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name));
    std::vector<xcb_atom_t> out;
    out.reserve(names.size());
    for (auto cookie : cookies) {
        auto r = reply(m_connection, xcb_intern_atom_reply, cookie);
        // A failed request still adds an entry, XCB_ATOM_NONE, so that out[i] belongs to names[i].
        out.push_back(r ? r->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    return out;
}

// Only sends the request; each cookie goes to takeProperty() to collect the reply. maxLongs counts
// 32-bit units from the start of the value, so the default of 4096 reads at most 16384 bytes and a
// longer value is cut there.
xcb_get_property_cookie_t requestProperty(
    const Connection &c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t maxLongs)
{
    return xcb_get_property(c.get(), 0, window, property, type, 0, maxLongs);
}

std::optional<Property> takeProperty(const Connection &c, xcb_get_property_cookie_t cookie)
{
    auto r = reply(c.get(), xcb_get_property_reply, cookie);
    // A reply of type None means the window lacks the property. If it exists with another type
    // than requested, X reports the actual type with no bytes, so callers can get a Property whose
    // data is empty.
    if (!r || r->type == XCB_ATOM_NONE)
        return std::nullopt;
    Property p;
    p.type = r->type;
    p.format = r->format;
    const int length = xcb_get_property_value_length(r.get());
    // The QByteArray copies the bytes, which live inside the reply and are freed with it on
    // return. The length is in bytes whatever the format.
    p.data = QByteArray(static_cast<const char *>(xcb_get_property_value(r.get())), length);
    return p;
}

std::optional<xcb_window_t> topLevelAncestor(const Connection &c, xcb_window_t window)
{
    xcb_window_t current = window;
    // Reparenting window managers nest a client one or two levels deep; the bound
    // only guards against a tree that changes under us.
    for (int depth = 0; depth < 64; ++depth) {
        auto tree = reply(c.get(), xcb_query_tree_reply, xcb_query_tree(c.get(), current));
        if (!tree)
            return std::nullopt;
        // In a chain client, inner frame, outer frame, root, the loop climbs twice and returns the
        // outer frame. The root has no parent, so passing the root returns the root itself.
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
            return current;
        current = tree->parent;
    }
    return std::nullopt;
}

bool hasClientIdQuery(const Connection &c)
{
    // The extension is checked first because its requests can only be sent to a server that has
    // it. The version query then tells the server that the client speaks 1.2, the version that
    // brought client-id queries.
    if (!c.hasExtension(&xcb_res_id))
        return false;
    auto v = reply(c.get(), xcb_res_query_version_reply, xcb_res_query_version(c.get(), 1, 2));
    return v && (v->server_major > 1 || v->server_minor >= 2);
}

std::vector<std::optional<qint32>> processIDsOf(
    const Connection &c, const std::vector<xcb_window_t> &clients, xcb_atom_t netWmPid, bool useResource)
{
    struct Cookies {
        xcb_get_property_cookie_t pid;
        xcb_res_query_client_ids_cookie_t resource;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(clients.size());
    for (xcb_window_t client : clients) {
        // The property is requested even when useResource is set, so the fallback needs no second
        // round trip. Without useResource the resource cookie stays zeroed and must not be waited
        // on; the second loop tests the same flag.
        Cookies k { requestProperty(c, client, netWmPid, XCB_ATOM_CARDINAL, 1), {} };
        if (useResource) {
            xcb_res_client_id_spec_t spec { client, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID };
            k.resource = xcb_res_query_client_ids(c.get(), 1, &spec);
        }
        cookies.push_back(k);
    }
    std::vector<std::optional<qint32>> out;
    out.reserve(clients.size());
    for (const Cookies &k : cookies) {
        std::optional<qint32> pid;
        if (useResource) {
            if (auto r = reply(c.get(), xcb_res_query_client_ids_reply, k.resource)) {
                for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem;
                     xcb_res_client_id_value_next(&it)) {
                    // The value is read only when the entry is marked as a local process id and
                    // holds at least one 32-bit word, as an entry may come without a value.
                    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)
                        && xcb_res_client_id_value_value_length(it.data) >= 1) {
                        pid = qint32(*xcb_res_client_id_value_value(it.data));
                        break;
                    }
                }
            }
        }
        // The reply is taken even when X-Resource has already given a pid, since otherwise it
        // would stay queued in the connection. The format and size checks make sure that
        // values().front() has an element.
        auto p = takeProperty(c, k.pid);
        if (!pid && p && p->format == 32 && p->data.size() >= 4)
            pid = qint32(p->values<uint32_t>().front());
        // Zero and negative ids count as unknown: a stored 0xFFFFFFFF converts to -1 and is
        // dropped. The slot is still added, keeping out in step with clients.
        if (pid && *pid <= 0)
            pid.reset();
        out.push_back(pid);
    }
    return out;
}

} // namespace ombrix::platform::xcb
