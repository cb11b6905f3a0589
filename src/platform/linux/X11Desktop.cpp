/*
 * Lists the monitors, applications and windows of an X display and works out which process owns a
 * window. Opening the desktop interns the atoms and settles which extensions may be used; the
 * snapshot then relies on both. A snapshot reads the displays first, sends the requests for all
 * client windows before it collects any reply, then adds process ids and scales and builds the two
 * result lists. The functions at the end serve repeated grabs: they list the root's children and
 * map each one to a process through a cache that must be pruned with a fresh listing.
 */
#include "platform/linux/X11Desktop.h"

#include "foundation/Logging.h"

#include <QFile>
#include <QSet>

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cmath>
#include <limits>

OMBRIX_LOG_AREA(lcCapture, "Ombrix.Capture")

namespace ombrix::platform::x11 {

namespace {

// The property's own type picks the decoder, so one function serves both _NET_WM_NAME and WM_NAME.
// A missing or empty property gives an empty string, which the caller takes as a cue to try the
// next source.
QString decodeText(const std::optional<xcb::Property> &p, xcb_atom_t utf8)
{
    if (!p || p->data.isEmpty())
        return {};
    QByteArray bytes = p->data;
    // Some programs include the terminating NUL in the property.
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    return p->type == utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// The property order differs from QMargins' (left, top, right, bottom): values 26, 28, 23, 29
// become left 26, top 23, right 28, bottom 29. A missing, short or non-32-bit property counts as
// no margins.
QMargins extents(const std::optional<xcb::Property> &p)
{
    if (!p || p->format != 32)
        return {};
    const auto v = p->values<uint32_t>();
    if (v.size() < 4)
        return {};
    // left, right, top, bottom
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

bool containsAtom(const std::optional<xcb::Property> &p, xcb_atom_t atom)
{
    if (!p || p->format != 32)
        return false;
    const auto v = p->values<uint32_t>();
    return std::find(v.begin(), v.end(), atom) != v.end();
}

// The kernel ends comm with a newline, hence the trim. A process that has already exited gives an
// empty name.
QString processName(qint32 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

// Finds the scale of a monitor by name and, when no name matches, by geometry. Entries with a
// ratio of zero or less are passed over, because callers divide by the result.
qreal scaleFor(const QString &name, const QRect &native, const QList<ScreenScale> &scales)
{
    for (const ScreenScale &s : scales) {
        if (s.name == name && s.devicePixelRatio > 0)
            return s.devicePixelRatio;
    }
    // The origin is compared unscaled and only the size is multiplied: 1920x1080 at ratio 2
    // matches a native 3840x2160 monitor with the same top-left corner.
    for (const ScreenScale &s : scales) {
        const QSize nativeSize(
            qRound(s.geometry.width() * s.devicePixelRatio), qRound(s.geometry.height() * s.devicePixelRatio));
        if (s.devicePixelRatio > 0 && s.geometry.topLeft() == native.topLeft() && nativeSize == native.size())
            return s.devicePixelRatio;
    }
    return 1.0;
}

// Applies a dock's top strut to the monitors it spans: the strut reserves the root's
// rows above `top`, across [start, end] horizontally.
void reserveTop(QList<CaptureDisplay> &displays, const std::optional<xcb::Property> &strut,
    const std::optional<xcb::Property> &partial)
{
    // These defaults serve a dock that sets only _NET_WM_STRUT, which has no horizontal range: its
    // strut then spans the whole root width.
    int top = 0;
    int start = 0;
    int end = std::numeric_limits<int>::max();
    // _NET_WM_STRUT_PARTIAL holds twelve values: element 2 is the top strut, 8 and 9 are its first
    // and last column. It wins over the plain strut because it is the more exact of the two.
    if (partial && partial->format == 32 && partial->data.size() >= 12 * 4) {
        const auto v = partial->values<uint32_t>();
        top = int(v[2]);
        start = int(v[8]);
        end = int(v[9]);
    } else if (strut && strut->format == 32 && strut->data.size() >= 4 * 4) {
        top = int(strut->values<uint32_t>()[2]);
    }
    if (top <= 0)
        return;
    for (CaptureDisplay &d : displays) {
        const QRect g = d.nativeGeometry;
        // The strut is measured from the root's top edge, so a monitor that starts at row 1080 is
        // untouched by a 32-row strut. Both end and QRect::right() are inclusive, hence the strict
        // comparisons.
        if (top <= g.top() || end < g.left() || start > g.right())
            continue;
        // Rows are counted from the monitor's own top: a strut of 132 on a monitor starting at row
        // 100 reserves 32. Several docks on one monitor overlap rather than add up, so the largest
        // wins, capped at the monitor's height.
        d.reservedTop = std::max(d.reservedTop, std::min(top - g.top(), g.height()));
    }
}

// The display a rectangle lies on: the one holding its centre, else the one it
// overlaps most; nothing when it is off every display.
const CaptureDisplay *displayOf(const QRect &rect, const QList<CaptureDisplay> &displays)
{
    // The returned pointer leads into the caller's list and is valid only while that list is not
    // changed.
    const QPoint centre = rect.center();
    for (const CaptureDisplay &d : displays) {
        if (d.nativeGeometry.contains(centre))
            return &d;
    }
    // Starting at 0 with a strict comparison means a display without overlap is never chosen, and
    // equal overlaps keep the earlier display.
    qint64 best = 0;
    const CaptureDisplay *found = nullptr;
    for (const CaptureDisplay &d : displays) {
        const QRect overlap = d.nativeGeometry.intersected(rect);
        const qint64 area = qint64(overlap.width()) * overlap.height();
        if (area > best) {
            best = area;
            found = &d;
        }
    }
    return found;
}

} // namespace

std::shared_ptr<X11Desktop> X11Desktop::open(const char *displayName)
{
    auto connection = xcb::Connection::open(displayName);
    if (!connection)
        throw CaptureError(CaptureError::Kind::Unavailable,
            QStringLiteral("Ombrix can't open the X display to list screens and windows."));
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<X11Desktop>(new X11Desktop(std::move(connection)));
}

X11Desktop::X11Desktop(std::shared_ptr<xcb::Connection> connection)
    : m_connection(std::move(connection))
{
    xcb_connection_t *c = m_connection->get();
    // The results are read by position below, so this list and the indices must change together: a
    // name inserted in the middle shifts every index after it.
    const auto a = m_connection->atoms({ "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING", "_NET_WM_NAME", "UTF8_STRING",
        "_NET_WM_PID", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
        "_NET_FRAME_EXTENTS", "_NET_WM_STRUT", "_NET_WM_STRUT_PARTIAL", "_GTK_FRAME_EXTENTS", "WM_STATE",
        "_XROOTPMAP_ID", "screen" });
    m_atoms.netClientList = a[0];
    m_atoms.netClientListStacking = a[1];
    m_atoms.netWmName = a[2];
    m_atoms.utf8String = a[3];
    m_atoms.netWmPid = a[4];
    m_atoms.netWmWindowType = a[5];
    m_atoms.netWmWindowTypeDesktop = a[6];
    m_atoms.netWmState = a[7];
    m_atoms.netWmStateHidden = a[8];
    m_atoms.netFrameExtents = a[9];
    m_atoms.netWmStrut = a[10];
    m_atoms.netWmStrutPartial = a[11];
    m_atoms.gtkFrameExtents = a[12];
    m_atoms.wmState = a[13];
    m_atoms.rootPixmap = a[14];
    m_atoms.fallbackDisplayName = a[15];

    // Each extension is used only after its version handshake.
    if (m_connection->hasExtension(&xcb_composite_id)) {
        auto v = xcb::reply(c, xcb_composite_query_version_reply, xcb_composite_query_version(c, 0, 4));
        // Version 0.2 brought NameWindowPixmap, which the grabbers need to read a window's
        // off-screen content. An older server counts as having no Composite.
        m_composite = v && (v->major_version > 0 || v->minor_version >= 2);
    }
    if (m_connection->hasExtension(&xcb_shm_id)) {
        auto v = xcb::reply(c, xcb_shm_query_version_reply, xcb_shm_query_version(c));
        m_shm = bool(v);
    }
    if (m_connection->hasExtension(&xcb_xfixes_id)) {
        auto v = xcb::reply(c, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c, 4, 0));
        // The handshake is also required by the protocol: the server refuses other XFixes requests
        // from a client that has not asked for the version. GetCursorImage is there from version
        // 1.
        m_xfixes = v && v->major_version >= 1;
    }
    if (m_connection->hasExtension(&xcb_randr_id)) {
        auto v = xcb::reply(c, xcb_randr_query_version_reply, xcb_randr_query_version(c, 1, 5));
        // The monitor list (GetMonitors) came with RandR 1.5; below that, displays() falls back to
        // the whole root.
        m_monitors = v && (v->major_version > 1 || v->minor_version >= 5);
    }
    m_resource = xcb::hasClientIdQuery(*m_connection);

    if (m_composite) {
        // Automatic redirection: the server keeps drawing the screen itself, and every
        // top-level window also keeps its whole content off screen, covered parts too.
        xcb_composite_redirect_subwindows(c, m_connection->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        // xcb holds requests back until a flush or a wait for a reply. Without this the
        // redirection would start only with some later request, and windows would have no
        // off-screen content until then.
        xcb_flush(c);
    } else {
        qCWarning(lcCapture) << "the X server has no Composite extension; captures show what is on screen,"
                                " covered windows and Ombrix's own panels included";
    }
    if (!m_shm)
        qCInfo(lcCapture) << "the X server offers no MIT-SHM; frames are read through the connection";
}

// Native geometry comes from the server, the scale from the caller's list. The result always has
// at least one display.
QList<CaptureDisplay> X11Desktop::displays(const QList<ScreenScale> &scales) const
{
    xcb_connection_t *c = m_connection->get();
    QList<CaptureDisplay> out;
    if (m_monitors) {
        // The last argument asks for active monitors only.
        auto r = xcb::reply(c, xcb_randr_get_monitors_reply, xcb_randr_get_monitors(c, m_connection->root(), 1));
        if (r) {
            // The names are requested while the monitors are walked and collected afterwards, so
            // they cost about one round trip in all. names[i] belongs to out[i] because both grow
            // together in the loop.
            std::vector<xcb_get_atom_name_cookie_t> names;
            for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                CaptureDisplay d;
                d.id = it.data->name;
                d.nativeGeometry = QRect(it.data->x, it.data->y, it.data->width, it.data->height);
                d.primary = it.data->primary != 0;
                out.append(d);
                names.push_back(xcb_get_atom_name(c, it.data->name));
            }
            for (size_t i = 0; i < names.size(); ++i) {
                auto name = xcb::reply(c, xcb_get_atom_name_reply, names[i]);
                if (name)
                    out[qsizetype(i)].monitorName = QString::fromUtf8(
                        xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
            }
        }
    }
    // Reached without RandR 1.5, after a failed reply or with no active monitor: the whole root
    // becomes one primary display. Its id is an interned atom, like the monitor ids above.
    if (out.isEmpty()) {
        const xcb_screen_t *s = m_connection->screen();
        CaptureDisplay d;
        d.id = m_atoms.fallbackDisplayName;
        d.monitorName = QStringLiteral("screen");
        d.nativeGeometry = QRect(0, 0, s->width_in_pixels, s->height_in_pixels);
        d.primary = true;
        out.append(d);
    }
    // This has to follow the collection of names, since scaleFor() tries the name first.
    for (CaptureDisplay &d : out)
        d.devicePixelRatio = scaleFor(d.monitorName, d.nativeGeometry, scales);
    // The primary monitor is the main display and comes first.
    std::stable_partition(out.begin(), out.end(), [](const CaptureDisplay &d) { return d.primary; });
    return out;
}

std::optional<qint32> X11Desktop::processOf(xcb_window_t client) const
{
    return processesOf({ client }).front();
}

// The result must hold one entry per client in the same order: processOf() takes the front, and
// shareableContent() pairs the entries with its ids by index.
std::vector<std::optional<qint32>> X11Desktop::processesOf(const std::vector<xcb_window_t> &clients) const
{
    return xcb::processIDsOf(*m_connection, clients, m_atoms.netWmPid, m_resource);
}

// Builds the snapshot in steps that depend on each other: displays, client lists, window details,
// process ids and scales, then applications and windows. A window destroyed on the way is dropped;
// only a broken connection raises an error here.
ShareableContent X11Desktop::shareableContent(const QList<ScreenScale> &scales) const
{
    const xcb::Connection &conn = *m_connection;
    xcb_connection_t *c = conn.get();
    // Checked first, because on a broken connection every reply is null and the result would look
    // like a desktop with no windows.
    if (conn.hasError())
        throw CaptureError(
            CaptureError::Kind::ConnectionLost, QStringLiteral("Ombrix lost its connection to the X display."));
    ShareableContent content;
    // Needed before the windows are read: docks reduce these displays through reserveTop(), and
    // each window takes its scale from one of them.
    content.displays = displays(scales);

    const xcb_window_t root = conn.root();
    auto clientCookie = xcb::requestProperty(conn, root, m_atoms.netClientList, XCB_ATOM_WINDOW);
    auto stackingCookie = xcb::requestProperty(conn, root, m_atoms.netClientListStacking, XCB_ATOM_WINDOW);
    std::vector<xcb_window_t> clients;
    if (auto p = xcb::takeProperty(conn, clientCookie))
        clients = p->values<xcb_window_t>();
    std::vector<xcb_window_t> stacking;
    if (auto p = xcb::takeProperty(conn, stackingCookie))
        stacking = p->values<xcb_window_t>();
    if (clients.empty()) {
        // No EWMH window manager: the root's mapped, managed-looking children.
        auto tree = xcb::reply(c, xcb_query_tree_reply, xcb_query_tree(c, root));
        if (tree) {
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
                auto attrs = xcb::reply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, children[i]));
                // Leaves out menus, tooltips and other override-redirect windows, and input-only
                // windows, which have no picture. Map state is not tested here; the onScreen test
                // below keeps unmapped children out of the window list.
                if (attrs && !attrs->override_redirect && attrs->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
                    clients.push_back(children[i]);
            }
            // QueryTree lists children bottom to top, the same order as _NET_CLIENT_LIST_STACKING,
            // so the list can stand in for it.
            stacking = clients;
        }
    }

    // The twelve outstanding requests for one window. The initialiser below fills the members by
    // position, and the property cookies share one type, so a swapped pair would compile and mix
    // up the properties.
    struct Pending {
        xcb_window_t id;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_property_cookie_t netName, name, wmClass, type, state, frame, gtkFrame, strut, strutPartial;
    };
    std::vector<Pending> pending;
    pending.reserve(clients.size());
    // Everything is sent before the first reply is awaited: 50 windows make 600 requests but wait
    // for roughly one round trip instead of 600.
    for (xcb_window_t w : clients) {
        pending.push_back(
            { w, xcb_get_window_attributes(c, w), xcb_get_geometry(c, w), xcb_translate_coordinates(c, w, root, 0, 0),
                xcb::requestProperty(conn, w, m_atoms.netWmName, m_atoms.utf8String),
                xcb::requestProperty(conn, w, XCB_ATOM_WM_NAME),
                xcb::requestProperty(conn, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
                xcb::requestProperty(conn, w, m_atoms.netWmWindowType, XCB_ATOM_ATOM),
                xcb::requestProperty(conn, w, m_atoms.netWmState, XCB_ATOM_ATOM),
                xcb::requestProperty(conn, w, m_atoms.netFrameExtents, XCB_ATOM_CARDINAL, 4),
                xcb::requestProperty(conn, w, m_atoms.gtkFrameExtents, XCB_ATOM_CARDINAL, 4),
                xcb::requestProperty(conn, w, m_atoms.netWmStrut, XCB_ATOM_CARDINAL, 4),
                xcb::requestProperty(conn, w, m_atoms.netWmStrutPartial, XCB_ATOM_CARDINAL, 12) });
    }

    // The desktop flag lives beside the window because a desktop window still counts for the
    // applications and is left out only of the window list.
    struct Listed {
        CaptureWindow window;
        bool desktop = false;
    };
    QHash<xcb_window_t, Listed> listed;
    for (const Pending &p : pending) {
        // All twelve replies are taken before the check that may skip the window; a reply left
        // uncollected would stay in xcb's memory for the life of the connection.
        auto attributes = xcb::reply(c, xcb_get_window_attributes_reply, p.attributes);
        auto geometry = xcb::reply(c, xcb_get_geometry_reply, p.geometry);
        auto origin = xcb::reply(c, xcb_translate_coordinates_reply, p.origin);
        const auto netName = xcb::takeProperty(conn, p.netName);
        const auto name = xcb::takeProperty(conn, p.name);
        const auto wmClass = xcb::takeProperty(conn, p.wmClass);
        const auto type = xcb::takeProperty(conn, p.type);
        const auto state = xcb::takeProperty(conn, p.state);
        const auto frame = xcb::takeProperty(conn, p.frame);
        const auto gtkFrame = xcb::takeProperty(conn, p.gtkFrame);
        const auto strut = xcb::takeProperty(conn, p.strut);
        const auto strutPartial = xcb::takeProperty(conn, p.strutPartial);
        if (!attributes || !geometry || !origin)
            continue; // destroyed while we asked
        // A dock that is not shown reserves nothing. This runs for each client as it is read, so
        // the displays' reserved rows are complete only after the loop.
        if (attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            reserveTop(content.displays, strut, strutPartial);
        Listed entry;
        CaptureWindow &w = entry.window;
        w.id = p.id;
        w.title = decodeText(netName, m_atoms.utf8String);
        if (w.title.isEmpty())
            w.title = decodeText(name, m_atoms.utf8String);
        // WM_CLASS holds two NUL-terminated strings, instance then class: "editor\0Editor\0"
        // splits into "editor", "Editor" and an empty rest. A malformed value with one part leaves
        // the class empty.
        if (wmClass) {
            const QList<QByteArray> parts = wmClass->data.split('\0');
            w.wmInstance = parts.size() > 0 ? QString::fromLocal8Bit(parts[0]) : QString();
            w.wmClass = parts.size() > 1 ? QString::fromLocal8Bit(parts[1]) : QString();
        }
        // The position comes from the translated origin, because GetGeometry reports x and y
        // relative to the parent, which is the window manager's frame for a framed window.
        const QRect client(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        // _GTK_FRAME_EXTENTS is the invisible shadow border a client draws around itself. A
        // 1052x752 client with 26 on each side shows a 1000x700 window.
        w.contentMargins = extents(gtkFrame);
        QRect visible = client.marginsRemoved(w.contentMargins);
        // Margins that would leave nothing are ignored as a whole. They are cleared too, so that a
        // grabber cutting by contentMargins agrees with nativeGeometry.
        if (visible.width() <= 0 || visible.height() <= 0) {
            visible = client;
            w.contentMargins = {};
        }
        w.nativeGeometry = visible;
        w.frameExtents = extents(frame);
        // Tests that the property is there, not its size, so a window with margins of 0, or with
        // margins discarded above, still counts as decorated by its client.
        w.clientSideDecorated = gtkFrame && gtkFrame->format == 32 && gtkFrame->data.size() >= 4 * 4;
        // Both tests are needed: a window manager may keep a minimised window mapped and mark it
        // hidden only in _NET_WM_STATE.
        w.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !containsAtom(state, m_atoms.netWmStateHidden);
        entry.desktop = containsAtom(type, m_atoms.netWmWindowTypeDesktop);
        listed.insert(p.id, entry);
    }
    // Fixes one order of the hash's keys, so that pids[i] can be matched to ids[i] after a single
    // batched query.
    std::vector<xcb_window_t> ids;
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
        ids.push_back(it.key());
    const std::vector<std::optional<qint32>> pids = processesOf(ids);
    for (size_t i = 0; i < ids.size(); ++i) {
        CaptureWindow &w = listed[ids[i]].window;
        // Logical size is native size over the display's ratio: 1000x700 at ratio 2 gives 500x350.
        // A window off every display keeps its pixel values and its default ratio.
        if (const CaptureDisplay *d = displayOf(w.nativeGeometry, content.displays)) {
            w.devicePixelRatio = d->devicePixelRatio;
            w.logicalGeometry = QRectF(
                d->toLogical(w.nativeGeometry.topLeft()), QSizeF(w.nativeGeometry.size()) / d->devicePixelRatio);
        } else {
            w.logicalGeometry = QRectF(w.nativeGeometry);
        }
        w.processID = pids[i];
    }

    // Applications: one per process, in the order the window manager listed windows.
    QSet<qint32> seen;
    for (xcb_window_t id : clients) {
        const auto found = listed.constFind(id);
        // Skips windows that went away, windows without a known process and processes already
        // added. The first listed window of a process therefore supplies the application's names;
        // hidden and desktop windows count as well.
        if (found == listed.constEnd() || !found->window.processID || seen.contains(*found->window.processID))
            continue;
        const CaptureWindow &w = found->window;
        seen.insert(*w.processID);
        CaptureApplication app;
        app.processID = *w.processID;
        app.wmInstance = w.wmInstance;
        app.wmClass = w.wmClass;
        app.identifier = w.wmClass.toLower();
        // From best to last: class, instance, the kernel's name for the process, and below a label
        // made from the pid. The name is thus never empty, while the identifier is when the class
        // is.
        app.name = !w.wmClass.isEmpty() ? w.wmClass
            : !w.wmInstance.isEmpty()   ? w.wmInstance
                                        : processName(app.processID);
        if (app.name.isEmpty())
            app.name = QStringLiteral("Process %1").arg(app.processID);
        content.applications.append(app);
    }

    // Windows: on screen, front to back; clients missing from the stacking list last.
    std::vector<xcb_window_t> order(stacking.rbegin(), stacking.rend());
    // With stacking 1, 2, 3 and clients 1, 2, 3, 4 the order becomes 3, 2, 1, 4.
    for (xcb_window_t id : clients) {
        if (std::find(order.begin(), order.end(), id) == order.end())
            order.push_back(id);
    }
    for (xcb_window_t id : order) {
        const auto found = listed.constFind(id);
        // Stacking entries without details are dropped here, along with desktop, minimised and
        // unmapped windows.
        if (found == listed.constEnd() || found->desktop || !found->window.onScreen)
            continue;
        content.windows.append(found->window);
    }
    conn.drainEvents();
    return content;
}

std::vector<TopLevel> topLevels(const xcb::Connection &conn)
{
    xcb_connection_t *c = conn.get();
    auto tree = xcb::reply(c, xcb_query_tree_reply, xcb_query_tree(c, conn.root()));
    std::vector<TopLevel> out;
    if (!tree)
        return out;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<std::pair<xcb_get_geometry_cookie_t, xcb_get_window_attributes_cookie_t>> cookies;
    cookies.reserve(size_t(count));
    // Both requests go out for every child before any reply is read, which matters because the
    // grabbers list the windows during a grab.
    for (int i = 0; i < count; ++i)
        cookies.emplace_back(xcb_get_geometry(c, children[i]), xcb_get_window_attributes(c, children[i]));
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto geometry = xcb::reply(c, xcb_get_geometry_reply, cookies[size_t(i)].first);
        auto attributes = xcb::reply(c, xcb_get_window_attributes_reply, cookies[size_t(i)].second);
        // A child destroyed since QueryTree is skipped, so the result can be shorter than the
        // tree.
        if (!geometry || !attributes)
            continue;
        TopLevel t;
        t.id = children[i];
        // GetGeometry gives the border's outer corner but a size without the border: width 800
        // with a border of 2 makes 804.
        t.rect = QRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
            geometry->height + 2 * geometry->border_width);
        t.depth = geometry->depth;
        // An input-only window can be viewable too, but it has no pixels to draw.
        t.viewable
            = attributes->map_state == XCB_MAP_STATE_VIEWABLE && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
        out.push_back(t);
    }
    return out;
}

// Searches breadth first and returns the first window that carries WM_STATE, or nothing for an
// unmanaged one.
std::optional<xcb_window_t> TopLevelOwners::clientOf(xcb_window_t topLevel) const
{
    const xcb::Connection &conn = m_desktop.connection();
    xcb_connection_t *c = conn.get();
    // The window with WM_STATE is the client: the top-level itself, or a child of the
    // window manager's frame (searched two levels deep, as reparenting managers nest).
    std::vector<xcb_window_t> level { topLevel };
    // Depth 0 is the top-level itself, 1 and 2 are its children and grandchildren. The limit keeps
    // the search out of a program's own deeper window tree.
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<xcb_get_property_cookie_t> cookies;
        // A length of 0 asks whether the property exists without fetching its value.
        for (xcb_window_t w : level)
            cookies.push_back(xcb::requestProperty(conn, w, m_desktop.atoms().wmState, XCB_ATOM_ANY, 0));
        for (size_t i = 0; i < level.size(); ++i) {
            if (xcb::takeProperty(conn, cookies[i]))
                return level[i];
        }
        std::vector<xcb_window_t> next;
        for (xcb_window_t w : level) {
            auto tree = xcb::reply(c, xcb_query_tree_reply, xcb_query_tree(c, w));
            if (!tree)
                continue;
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            next.insert(next.end(), children, children + xcb_query_tree_children_length(tree.get()));
        }
        level = std::move(next);
    }
    return std::nullopt;
}

// Answers from the cache when it can, since a miss costs several round trips. An unknown process
// is cached too and is not asked for again until retainOnly() drops the window.
std::optional<qint32> TopLevelOwners::processOf(xcb_window_t topLevel)
{
    const auto found = m_cache.constFind(topLevel);
    if (found != m_cache.constEnd())
        return *found;
    // An unmanaged window (a menu, a tooltip, an override-redirect panel) has no
    // WM_STATE and is its own client.
    const xcb_window_t client = clientOf(topLevel).value_or(topLevel);
    const std::optional<qint32> pid = m_desktop.processOf(client);
    m_cache.insert(topLevel, pid);
    return pid;
}

// Call this with a current listing before processOf(). The server may hand a destroyed window's id
// to another program, and a kept entry would then name the wrong process.
void TopLevelOwners::retainOnly(const std::vector<TopLevel> &current)
{
    QSet<xcb_window_t> ids;
    for (const TopLevel &t : current)
        ids.insert(t.id);
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (ids.contains(it.key()))
            ++it;
        else
            it = m_cache.erase(it);
    }
}

} // namespace ombrix::platform::x11
