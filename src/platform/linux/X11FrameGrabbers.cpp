/*
 * Grabs single frames of a display, a window or one application's windows as 32-bit pixels. Each
 * grab takes a frame buffer from the pool first and reports Busy when there is none, then reads
 * pixels from the root or from the windows' off-screen pixmaps, makes them opaque, draws the
 * cursor on top and hands the buffer over with a timestamp. The base class holds what the three
 * share: the fixed frame size, a scratch buffer for pieces, and caches that tie top-level windows
 * to processes and panels. These caches are pruned against a fresh window listing.
 */
#include "platform/linux/X11FrameGrabbers.h"

#include "platform/CapturePanelRegistry.h"

#include <xcb/composite.h>
#include <xcb/xfixes.h>

namespace ombrix::platform::x11 {

namespace {

// Frames in flight downstream (the writer's queue) before grabs report Busy.
constexpr int kFramePoolCapacity = 8;
// Opaque black: the top byte is alpha and must be set, or the filled area would be transparent.
constexpr std::uint32_t kBlack = 0xff000000u;

// A pixmap naming a window's off-screen content, freed when it goes out of scope.
class NamedPixmap {
public:
    // Naming is not checked here: if the window is gone or unmapped the request fails on the
    // server, and the caller learns of it when reading the pixmap fails. A name stays bound to the
    // content of that moment, and a resize gives the window a new pixmap, so each grab names it
    // again.
    NamedPixmap(const xcb::Connection &c, xcb_window_t window)
        : m_connection(c)
        , m_pixmap(xcb_generate_id(c.get()))
    {
        xcb_composite_name_window_pixmap(c.get(), window, m_pixmap);
    }
    ~NamedPixmap() { xcb_free_pixmap(m_connection.get(), m_pixmap); }
    // A copy would free the same pixmap id twice.
    NamedPixmap(const NamedPixmap &) = delete;
    NamedPixmap &operator=(const NamedPixmap &) = delete;
    xcb_pixmap_t id() const { return m_pixmap; }

private:
    // Only a reference, so the connection must outlive this object.
    const xcb::Connection &m_connection;
    xcb_pixmap_t m_pixmap;
};

// Raises each side to at least 1, so a frame never has zero bytes: 0x0 and invalid sizes become
// 1x1, 0x50 becomes 1x50.
QSize boundedSize(QSize size)
{
    return size.isValid() ? size.expandedTo(QSize(1, 1)) : QSize(1, 1);
}

} // namespace

X11GrabberBase::X11GrabberBase(std::shared_ptr<X11Desktop> desktop, QSize size, GrabOptions options)
    : m_desktop(std::move(desktop))
    , m_size(boundedSize(size))
    , m_options(std::move(options))
    , m_pool(m_desktop->sharedConnection(), m_desktop->hasShm(), kFramePoolCapacity)
    , m_owners(*m_desktop)
{
}

GrabResult X11GrabberBase::frameResult(std::shared_ptr<PixelBuffer> buffer, qint64 timestampNs) const
{
    GrabResult result;
    result.status = GrabResult::Status::Frame;
    // The raw pointer is taken before the buffer is moved into the frame below. The frame then
    // owns the buffer, which keeps the pixels alive for whoever receives it.
    result.frame.data = buffer->data();
    result.frame.stride = qsizetype(m_size.width()) * 4;
    result.frame.size = m_size;
    result.frame.timestampNs = timestampNs;
    result.frame.buffer = std::move(buffer);
    return result;
}

// One buffer serves all pieces and only grows. Each use overwrites the last piece, and a larger
// request invalidates earlier pointers, so finish with one piece before asking for the next.
// Shared memory is tried first, heap memory serves otherwise, and null means that neither could be
// had.
PixelBuffer *X11GrabberBase::scratch(size_t bytes)
{
    if (!m_scratch || m_scratch->capacity() < bytes) {
        // Released before the larger one is made, so the two never take up memory together.
        m_scratch.reset();
        if (m_desktop->hasShm())
            m_scratch = PixelBuffer::createShared(m_desktop->sharedConnection(), bytes);
        if (!m_scratch)
            m_scratch = PixelBuffer::createHeap(bytes);
    }
    return m_scratch.get();
}

// Draws the part of a window inside clipOnRoot from its off-screen content, so covered parts come
// out too. An empty overlap is a success; false means that there was no memory or the window could
// not be read.
bool X11GrabberBase::drawTopLevel(
    pixels::Surface target, QPoint targetOriginOnRoot, const TopLevel &window, QRect clipOnRoot)
{
    const QRect region = window.rect.intersected(clipOnRoot);
    if (region.isEmpty())
        return true;
    PixelBuffer *piece = scratch(size_t(region.width()) * size_t(region.height()) * 4);
    if (!piece)
        return false;
    ReadResult read;
    {
        // The scope frees the pixmap as soon as its pixels are copied. The read is relative to the
        // window's outer corner: for a window at (100, 50), a region at (150, 60) starts at (50,
        // 10).
        NamedPixmap pixmap(connection(), window.id);
        read = readImage(connection(), pixmap.id(), region.translated(-window.rect.topLeft()), *piece);
    }
    if (!read.ok)
        return false;
    // The flag marks depth 32, where the fourth byte is real alpha; at depth 24 it is only padding
    // and must not be used for blending.
    pixels::draw(target, region.topLeft() - targetOriginOnRoot, piece->constSurface(region.size()), read.depth == 32);
    return true;
}

void X11GrabberBase::drawCursor(pixels::Surface target, QPoint targetOriginOnRoot)
{
    if (!m_options.drawCursor || !m_desktop->hasXFixes())
        return;
    xcb_connection_t *c = connection().get();
    auto cursor = xcb::reply(c, xcb_xfixes_get_cursor_image_reply, xcb_xfixes_get_cursor_image(c));
    if (!cursor || cursor->width == 0 || cursor->height == 0)
        return;
    const auto *image = reinterpret_cast<const uchar *>(xcb_xfixes_get_cursor_image_cursor_image(cursor.get()));
    const pixels::ConstSurface surface { image, qsizetype(cursor->width) * 4, QSize(cursor->width, cursor->height) };
    // The reported position is that of the hotspot, not of the image corner. At (500, 300) with
    // hotspot (4, 2) and a target that starts at (100, 100), the image goes to (396, 198).
    const QPoint at = QPoint(cursor->x - cursor->xhot, cursor->y - cursor->yhot) - targetOriginOnRoot;
    pixels::blendOver(target, at, surface);
}

// Finds the root children that hold our registered panels. A panel may sit inside a window
// manager's frame, so its own id need not appear in the listing; the ancestor found is cached per
// panel to spare round trips.
QSet<xcb_window_t> X11GrabberBase::panelTopLevels(const std::vector<TopLevel> &current)
{
    QSet<xcb_window_t> present;
    for (const TopLevel &t : current)
        present.insert(t.id);
    const QList<quint32> panels = CapturePanelRegistry::shared().windows();
    // Forgets panels that are no longer registered.
    for (auto it = m_panelTopLevels.begin(); it != m_panelTopLevels.end();) {
        if (panels.contains(it.key()))
            ++it;
        else
            it = m_panelTopLevels.erase(it);
    }
    QSet<xcb_window_t> out;
    for (quint32 panel : panels) {
        auto cached = m_panelTopLevels.constFind(panel);
        // A cached ancestor counts only while it is still a child of the root; otherwise it is
        // looked up again.
        if (cached != m_panelTopLevels.constEnd() && present.contains(*cached)) {
            out.insert(*cached);
            continue;
        }
        // First seen, or reparented since (the window manager framed it on map).
        if (auto ancestor = xcb::topLevelAncestor(connection(), panel)) {
            m_panelTopLevels.insert(panel, *ancestor);
            out.insert(*ancestor);
        } else {
            m_panelTopLevels.remove(panel);
        }
    }
    return out;
}

// --- display -------------------------------------------------------------------------

namespace {
// The root rectangle a display or application grab reads: the display (cut to the
// root), narrowed to the source rectangle.
QRect grabRect(const xcb::Connection &c, const QRect &display, const QRect &sourceRect)
{
    // Cutting to the root matters because the server refuses to read an area that reaches beyond
    // the drawable.
    const QRect target = display.intersected(QRect(0, 0, c.screen()->width_in_pixels, c.screen()->height_in_pixels));
    if (sourceRect.isEmpty())
        return target;
    // The source rectangle is relative to the display: (100, 50) sized 800x600 on a display at
    // (1920, 0) becomes (2020, 50). An empty one means the whole display.
    return sourceRect.translated(target.topLeft()).intersected(target);
}
} // namespace

// The rectangle is worked out twice because the base needs its size before this class's members
// exist. The desktop pointer is copied, not moved, since the second calculation still uses it.
X11DisplayGrabber::X11DisplayGrabber(
    std::shared_ptr<X11Desktop> desktop, const CaptureDisplay &display, GrabOptions options)
    : X11GrabberBase(
        desktop, grabRect(desktop->connection(), display.nativeGeometry, options.sourceRect).size(), options)
    , m_rectOnRoot(grabRect(desktop->connection(), display.nativeGeometry, options.sourceRect))
{
    // The base may have raised an empty size to 1x1; the area read must match the frame buffer
    // exactly.
    m_rectOnRoot.setSize(m_size);
}

// Returns the visible windows to hide and their outer rectangles: our panels, and windows of
// excluded processes. Without excluded processes the costly owner lookup is skipped.
QHash<xcb_window_t, QRect> X11DisplayGrabber::windowsLeftOut(const std::vector<TopLevel> &windows)
{
    QHash<xcb_window_t, QRect> out;
    const QSet<xcb_window_t> panels = panelTopLevels(windows);
    if (!m_options.excludedProcessIDs.isEmpty())
        m_owners.retainOnly(windows);
    for (const TopLevel &t : windows) {
        if (!t.viewable || !t.rect.intersects(m_rectOnRoot))
            continue;
        if (panels.contains(t.id)) {
            out.insert(t.id, t.rect);
            continue;
        }
        if (m_options.excludedProcessIDs.isEmpty())
            continue;
        const auto pid = m_owners.processOf(t.id);
        // A window whose process is unknown stays in the picture.
        if (pid && m_options.excludedProcessIDs.contains(*pid))
            out.insert(t.id, t.rect);
    }
    return out;
}

GrabResult X11DisplayGrabber::grab()
{
    const xcb::Connection &conn = connection();
    auto buffer = acquireFrameBuffer();
    if (!buffer)
        return { GrabResult::Status::Busy, {} };
    // Without Composite the windows beneath have no off-screen content to repaint from, so nothing
    // can be left out.
    const bool leavesOut = m_desktop->hasComposite()
        && (!CapturePanelRegistry::shared().windows().isEmpty() || !m_options.excludedProcessIDs.isEmpty());
    // The windows left out are known before the screen is read: a window of ours that
    // goes away meanwhile (the main window, hidden as a take starts) is already out of
    // the listing after the read, its owner no longer known, while the read still
    // holds it. The previous grab's listing serves; the first grab lists them now.
    if (leavesOut && !m_listedLeftOut) {
        m_leftOut = windowsLeftOut(topLevels(conn));
        m_listedLeftOut = true;
    }
    const ReadResult read = readImage(conn, conn.root(), m_rectOnRoot, *buffer);
    // Taken right after the read, so the repainting below does not shift the frame's time.
    const qint64 timestamp = monotonicNowNs();
    // A failed read ends the capture only if the connection itself is broken; otherwise a later
    // grab may succeed.
    if (!read.ok)
        return { conn.hasError() ? GrabResult::Status::Gone : GrabResult::Status::Unavailable, {} };
    if (m_options.afterScreenRead)
        m_options.afterScreenRead();
    pixels::Surface surface = buffer->surface(m_size);
    pixels::forceOpaque(surface);

    if (leavesOut) {
        // Left out: what the listing before the read named and what the one after it
        // names (a window that came up meanwhile). Every such area is painted again
        // from the windows there now, so an area whose window has gone shows what is
        // beneath it either way.
        const std::vector<TopLevel> windows = topLevels(conn);
        QHash<xcb_window_t, QRect> now = windowsLeftOut(windows);
        QSet<xcb_window_t> excluded;
        QList<QRect> areas;
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            excluded.insert(it.key());
            areas.append(it.value());
        }
        for (auto it = m_leftOut.cbegin(); it != m_leftOut.cend(); ++it) {
            excluded.insert(it.key());
            // value() gives a null rectangle for a window that has gone, so a vanished or moved
            // window has its old area repainted as well. One that moved from x 0 to x 50
            // contributes both rectangles; one that stayed put is not added twice.
            if (now.value(it.key()) != it.value())
                areas.append(it.value());
        }
        for (const QRect &rect : std::as_const(areas)) {
            const QRect area = rect.intersected(m_rectOnRoot);
            if (!area.isEmpty())
                recomposite(surface, area, windows, excluded);
        }
        // Serves as the listing before the read in the next grab.
        m_leftOut = std::move(now);
    } else {
        // Cleared so that, when something is to be left out again, the next grab lists afresh
        // instead of using old rectangles.
        m_listedLeftOut = false;
        m_leftOut.clear();
    }
    // Drawn after the repainting, which would otherwise paint over it.
    drawCursor(surface, m_rectOnRoot.topLeft());
    conn.drainEvents();
    return frameResult(std::move(buffer), timestamp);
}

// Rebuilds one area from the bottom up: black, wallpaper, then each remaining window. rect is in
// root coordinates and must already lie within m_rectOnRoot, because the last step computes a
// pointer into the target from it.
void X11DisplayGrabber::recomposite(
    pixels::Surface target, QRect rect, const std::vector<TopLevel> &windows, const QSet<xcb_window_t> &excluded)
{
    const xcb::Connection &conn = connection();
    const QRect local = rect.translated(-m_rectOnRoot.topLeft());
    pixels::fill(target, local, kBlack);
    // The wallpaper, where a wallpaper setter published its pixmap on the root.
    if (auto root = xcb::takeProperty(
            conn, xcb::requestProperty(conn, conn.root(), m_desktop->atoms().rootPixmap, XCB_ATOM_PIXMAP, 1));
        root && root->data.size() >= 4) {
        const xcb_pixmap_t wallpaper = root->values<uint32_t>().front();
        // The wallpaper pixmap is read at root coordinates. If it is smaller than the area asked
        // for, or already freed, the read fails and the black stays.
        if (PixelBuffer *piece = scratch(size_t(rect.width()) * size_t(rect.height()) * 4);
            piece && readImage(conn, wallpaper, rect, *piece).ok)
            pixels::copy(target, local.topLeft(), piece->constSurface(rect.size()));
    }
    // The listing runs bottom to top, so later windows correctly cover earlier ones.
    for (const TopLevel &t : windows) {
        if (t.viewable && !excluded.contains(t.id) && t.rect.intersects(rect))
            drawTopLevel(target, m_rectOnRoot.topLeft(), t, rect);
    }
    pixels::forceOpaque(
        { target.data + local.y() * target.stride + qsizetype(local.x()) * 4, target.stride, local.size() });
}

// --- window --------------------------------------------------------------------------

namespace {
// The source rectangle is relative to the visible content and is cut to it: 200x100 at x 900 in a
// window 1000 wide gives 100x100.
QSize windowFrameSize(const CaptureWindow &window, const QRect &sourceRect)
{
    const QRect content(QPoint(0, 0), window.nativeGeometry.size());
    return sourceRect.isEmpty() ? content.size() : sourceRect.intersected(content).size();
}
} // namespace

X11WindowGrabber::X11WindowGrabber(
    std::shared_ptr<X11Desktop> desktop, const CaptureWindow &window, GrabOptions options)
    : X11GrabberBase(std::move(desktop), windowFrameSize(window, options.sourceRect), options)
    , m_window(window.id)
    , m_contentMargins(window.contentMargins)
    , m_offset(options.sourceRect.isEmpty()
              ? QPoint(0, 0)
              : options.sourceRect.intersected(QRect(QPoint(0, 0), window.nativeGeometry.size())).topLeft())
{
}

// Reads the window at its present position, while the frame keeps the size set at construction: a
// window that has grown is cropped, and one that has shrunk leaves black.
GrabResult X11WindowGrabber::grab()
{
    const xcb::Connection &conn = connection();
    xcb_connection_t *c = conn.get();
    // The second attempt is only for a top-level that went away between two grabs.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_topLevel == XCB_WINDOW_NONE) {
            auto topLevel = xcb::topLevelAncestor(conn, m_window);
            if (!topLevel)
                return { GrabResult::Status::Gone, {} };
            m_topLevel = *topLevel;
        }
        // All five requests are sent before the first wait, so they cost about one round trip.
        auto attributesCookie = xcb_get_window_attributes(c, m_window);
        auto geometryCookie = xcb_get_geometry(c, m_window);
        auto topGeometryCookie = xcb_get_geometry(c, m_topLevel);
        auto inTopCookie = xcb_translate_coordinates(c, m_window, m_topLevel, 0, 0);
        auto onRootCookie = xcb_translate_coordinates(c, m_window, conn.root(), 0, 0);
        auto attributes = xcb::reply(c, xcb_get_window_attributes_reply, attributesCookie);
        auto geometry = xcb::reply(c, xcb_get_geometry_reply, geometryCookie);
        auto topGeometry = xcb::reply(c, xcb_get_geometry_reply, topGeometryCookie);
        auto inTop = xcb::reply(c, xcb_translate_coordinates_reply, inTopCookie);
        auto onRoot = xcb::reply(c, xcb_translate_coordinates_reply, onRootCookie);
        // These replies concern the window itself, so a missing one means that it no longer
        // exists. A missing reply about the top-level leads to the retry below instead.
        if (!attributes || !geometry || !onRoot)
            return { GrabResult::Status::Gone, {} };
        // A minimised or otherwise unmapped window may come back, so this is not Gone.
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return { GrabResult::Status::Unavailable, {} };
        if (!topGeometry || !inTop) {
            // The frame went away (the window manager framed the window anew).
            m_topLevel = XCB_WINDOW_NONE;
            continue;
        }

        // Skips the client's invisible shadow border, then moves to the source rectangle.
        const QPoint contentOffset = QPoint(m_contentMargins.left(), m_contentMargins.top()) + m_offset;
        const QSize contentSize(geometry->width - m_contentMargins.left() - m_contentMargins.right(),
            geometry->height - m_contentMargins.top() - m_contentMargins.bottom());
        const QPoint originOnRoot = QPoint(onRoot->dst_x, onRoot->dst_y) + contentOffset;

        xcb_drawable_t drawable = conn.root();
        QRect available;
        std::optional<NamedPixmap> pixmap;
        if (m_desktop->hasComposite()) {
            const int border = topGeometry->border_width;
            const QRect pixmapRect(0, 0, topGeometry->width + 2 * border, topGeometry->height + 2 * border);
            // Translated coordinates start inside the top-level's border while its pixmap includes
            // the border. With a border of 2, a client at (5, 30) begins at (7, 32) in the pixmap.
            const QPoint origin = QPoint(inTop->dst_x + border, inTop->dst_y + border) + contentOffset;
            available = QRect(origin, m_size.boundedTo(contentSize - QSize(m_offset.x(), m_offset.y())))
                            .intersected(pixmapRect);
            pixmap.emplace(conn, m_topLevel);
            drawable = pixmap->id();
        } else {
            // Without Composite the window's place on the screen is read, with whatever covers it,
            // and only as far as the root extends.
            const QRect rootRect(0, 0, conn.screen()->width_in_pixels, conn.screen()->height_in_pixels);
            available = QRect(originOnRoot, m_size.boundedTo(contentSize - QSize(m_offset.x(), m_offset.y())))
                            .intersected(rootRect);
        }

        auto buffer = acquireFrameBuffer();
        if (!buffer)
            return { GrabResult::Status::Busy, {} };
        pixels::Surface surface = buffer->surface(m_size);
        ReadResult read;
        // A full-size area can be read straight into the frame. A smaller one has shorter rows
        // than the frame, so it goes through the scratch buffer and is copied over black.
        if (available.size() == m_size) {
            read = readImage(conn, drawable, available, *buffer);
        } else {
            pixels::fill(surface, QRect(QPoint(0, 0), m_size), kBlack);
            // Nothing left to read still counts as success and gives a black frame.
            read.ok = true;
            if (!available.isEmpty()) {
                PixelBuffer *piece = scratch(size_t(available.width()) * size_t(available.height()) * 4);
                read = piece ? readImage(conn, drawable, available, *piece) : ReadResult {};
                if (read.ok)
                    pixels::copy(surface, QPoint(0, 0), piece->constSurface(available.size()));
            }
        }
        const qint64 timestamp = monotonicNowNs();
        // The pixels are copied by now, so the pixmap is released without waiting for the end of
        // the grab.
        pixmap.reset();
        conn.drainEvents();
        if (!read.ok)
            return { conn.hasError() ? GrabResult::Status::Gone : GrabResult::Status::Unavailable, {} };
        pixels::forceOpaque(surface);
        drawCursor(surface, originOnRoot);
        return frameResult(std::move(buffer), timestamp);
    }
    // The top-level vanished in both attempts; the next grab looks it up afresh.
    return { GrabResult::Status::Unavailable, {} };
}

// --- application ---------------------------------------------------------------------

X11ApplicationGrabber::X11ApplicationGrabber(std::shared_ptr<X11Desktop> desktop, const CaptureApplication &application,
    const CaptureDisplay &display, GrabOptions options)
    : X11GrabberBase(
        desktop, grabRect(desktop->connection(), display.nativeGeometry, options.sourceRect).size(), options)
    , m_processID(application.processID)
    , m_rectOnRoot(grabRect(desktop->connection(), display.nativeGeometry, options.sourceRect))
{
    // As for a display, the area has to match the frame size after the base has raised it to at
    // least 1x1.
    m_rectOnRoot.setSize(m_size);
}

GrabResult X11ApplicationGrabber::grab()
{
    const xcb::Connection &conn = connection();
    auto buffer = acquireFrameBuffer();
    if (!buffer)
        return { GrabResult::Status::Busy, {} };
    pixels::Surface surface = buffer->surface(m_size);
    if (m_desktop->hasComposite()) {
        pixels::fill(surface, QRect(QPoint(0, 0), m_size), kBlack);
        const std::vector<TopLevel> windows = topLevels(conn);
        // Prunes the process cache before processOf() is used below, so a reused window id is not
        // taken for its former owner.
        m_owners.retainOnly(windows);
        const QSet<xcb_window_t> panels = panelTopLevels(windows);
        for (const TopLevel &t : windows) {
            // Our own panels are left out even when they belong to the captured application.
            if (!t.viewable || panels.contains(t.id) || !t.rect.intersects(m_rectOnRoot))
                continue;
            // The result is ignored: a window that closes during the grab is simply missing from
            // this frame.
            if (m_owners.processOf(t.id) == m_processID)
                drawTopLevel(surface, m_rectOnRoot.topLeft(), t, m_rectOnRoot);
        }
    } else {
        // Without Composite the screen area is read as it is, including windows of other programs.
        if (!readImage(conn, conn.root(), m_rectOnRoot, *buffer).ok)
            return { conn.hasError() ? GrabResult::Status::Gone : GrabResult::Status::Unavailable, {} };
    }
    const qint64 timestamp = monotonicNowNs();
    conn.drainEvents();
    pixels::forceOpaque(surface);
    drawCursor(surface, m_rectOnRoot.topLeft());
    return frameResult(std::move(buffer), timestamp);
}

} // namespace ombrix::platform::x11
