#include "editor/canvas/ZoomDrag.h"

#include "editor/canvas/TimelineGeometry.h"
#include "editor/state/EditorState.h"
#include "editor/state/SeekRequest.h"

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

const ZoomRegion *findZoom(const EditorState &state, const QUuid &id)
{
    const QList<ZoomRegion> &zooms = state.zoomRegions();
    const auto it = std::find_if(zooms.cbegin(), zooms.cend(), [&id](const ZoomRegion &z) { return z.id == id; });
    return it == zooms.cend() ? nullptr : &*it;
}

} // namespace

double ZoomDragGeometry::align(double value) const
{
    return alignToDevicePixels(value, devicePixelRatio);
}

double ZoomDragGeometry::visualWidth(double seconds) const
{
    return align(std::max(TimelineGeometry::minZoomVisualWidth, seconds / shownLength * trackWidth));
}

ZoomDragAnchor ZoomDrag::anchor(const ZoomRegion &region, ZoomDragMode mode, double grabX, const ZoomDragGeometry &g)
{
    ZoomDragAnchor a;
    a.id = region.id;
    a.mode = mode;
    a.originalStart = region.start;
    a.originalEnd = region.end;
    a.originalX = g.align(g.x(region.start));
    a.originalWidth = g.visualWidth(std::max(0.0, region.end - region.start));
    a.grabX = grabX;
    return a;
}

ZoomDragStep ZoomDrag::liveTimes(double x, double width, const ZoomDragGeometry &g)
{
    const double w = std::max(0.001, g.trackWidth);
    const double length = g.shownLength;
    ZoomDragStep step;
    step.x = x;
    step.width = width;
    step.start = std::max(std::min((x - g.inset) / w * length, length), 0.0);
    step.end = std::max(std::min((x - g.inset + width) / w * length, length), step.start + minimumLength);
    return step;
}

ZoomDragStep ZoomDrag::resizeStart(const ZoomDragAnchor &a, double pointerX, const ZoomDragGeometry &g)
{
    const double right = a.originalX + a.originalWidth;
    const double minWidth = g.visualWidth(minimumLength);
    double x = pointerX - (a.grabX - a.originalX);
    x = std::min(x, right - minWidth);
    x = std::max(x, g.inset);
    x = g.align(x);
    return liveTimes(x, g.align(right - x), g);
}

ZoomDragStep ZoomDrag::resizeEnd(const ZoomDragAnchor &a, double pointerX, const ZoomDragGeometry &g)
{
    const double minWidth = g.visualWidth(minimumLength);
    double width = a.originalWidth + (pointerX - a.grabX);
    width = std::min(width, g.laneRight() - a.originalX);
    width = std::max(width, minWidth);
    return liveTimes(a.originalX, g.align(width), g);
}

ZoomDragStep ZoomDrag::move(const ZoomDragAnchor &a, double pointerX, double extent, const ZoomDragGeometry &g)
{
    const double maxX = std::max(g.laneRight() - a.originalWidth, g.inset);
    double x = pointerX - (a.grabX - a.originalX);
    x = std::max(std::min(x, maxX), g.inset);
    x = g.align(x);
    const double length = a.originalEnd - a.originalStart;
    double start = a.originalStart + (x - a.originalX) * g.shownLength / std::max(0.001, g.trackWidth);
    // Within the take: never before 0, and the whole zoom before the end of the longer
    // of the edited timeline and the media (a zoom longer than that starts at 0).
    start = std::min(start, std::max(0.0, extent - length));
    start = std::max(start, 0.0);
    ZoomDragStep step;
    step.x = x;
    step.width = a.originalWidth;
    step.start = start;
    step.end = start + length;
    return step;
}

double ZoomDrag::clickTime(double pointerX, double shownStart, double shownEnd, const ZoomDragGeometry &g)
{
    const double w = std::max(1.0, g.trackWidth);
    const double p = std::max(std::min(pointerX - g.inset, w), 0.0);
    const double t = p / w * g.shownLength;
    return std::max(std::min(t, shownEnd), shownStart);
}

void ZoomDrag::press(EditorState &state, const QUuid &id, ZoomDragMode mode, QPointF point, const ZoomDragGeometry &g)
{
    clear();
    if (!findZoom(state, id))
        return;
    m_pressedID = id;
    m_mode = mode;
    m_pressPoint = point;
    // A handle's drag has no minimum distance: it begins with the press.
    if (mode != ZoomDragMode::move)
        change(state, point.x(), g);
}

void ZoomDrag::moveTo(EditorState &state, QPointF point, const ZoomDragGeometry &g)
{
    if (!m_pressedID)
        return;
    if (point != m_pressPoint)
        m_travelled = true;
    if (m_mode == ZoomDragMode::move && !m_anchor) {
        const QPointF travel = point - m_pressPoint;
        if (std::hypot(travel.x(), travel.y()) < moveThreshold)
            return;
    }
    change(state, point.x(), g);
}

void ZoomDrag::change(EditorState &state, double pointerX, const ZoomDragGeometry &g)
{
    if (!m_anchor || m_anchor->id != *m_pressedID || m_anchor->mode != m_mode) {
        const ZoomRegion *region = findZoom(state, *m_pressedID);
        if (!region)
            return;
        // The first change of a drag: the zoom selected, and the state its undo step
        // holds if the drag changes the zoom.
        m_anchor = anchor(*region, m_mode, m_pressPoint.x(), g);
        m_undoBefore = state.captureSnapshot();
        state.selectZoom(m_anchor->id);
    }
    ZoomDragStep step;
    switch (m_mode) {
    case ZoomDragMode::resizeStart:
        step = resizeStart(*m_anchor, pointerX, g);
        break;
    case ZoomDragMode::resizeEnd:
        step = resizeEnd(*m_anchor, pointerX, g);
        break;
    case ZoomDragMode::move:
        step = move(*m_anchor, pointerX, std::max(state.timelineDuration(), state.duration()), g);
        break;
    }
    m_liveZoomFrame = TimelineLiveZoomFrame { m_anchor->id, step.x, step.width };
    m_liveZoom = TimelineLiveZoom { m_anchor->id, step.start, step.end };
}

void ZoomDrag::release(EditorState &state, QPointF point, const ZoomDragGeometry &g)
{
    if (!m_pressedID)
        return;
    const QUuid id = *m_pressedID;
    std::optional<TimelineLiveZoom> live = m_liveZoom;
    // A handle pressed and let go where it was: the drag began (the selection), but
    // the zoom keeps its times and no undo step is recorded; the live ones would stretch a zoom
    // drawn at the segments' least width to that width.
    if (live && !m_travelled && m_anchor)
        live = TimelineLiveZoom { m_anchor->id, m_anchor->originalStart, m_anchor->originalEnd };
    // The times the segment shows at the release: the live ones while dragged.
    std::optional<std::pair<double, double>> shown;
    if (live)
        shown = std::pair(live->start, live->end);
    else if (const ZoomRegion *region = findZoom(state, id))
        shown = std::pair(region->start, region->end);
    const std::optional<EditorSnapshot> before = m_undoBefore;
    clear();
    // Times that are the zoom's own already change nothing (and mark no manual edit).
    if (const ZoomRegion *region = live ? findZoom(state, live->id) : nullptr;
        region && region->start == live->start && region->end == live->end)
        live.reset();
    if (live) {
        state.updateZoom(live->id, [&live](ZoomRegion &zoom) {
            zoom.start = live->start;
            zoom.end = live->end;
        });
    }
    // One step for a drag that moved the zoom; none for a handle pressed and let go.
    if (before)
        state.recordUndoIfChanged(*before);
    const QPointF travel = point - m_pressPoint;
    if (!shown || std::abs(travel.x()) > clickSlop || std::abs(travel.y()) > clickSlop)
        return;
    if (!findZoom(state, id))
        return;
    const double t = clickTime(point.x(), shown->first, shown->second, g);
    state.selectZoom(id);
    requestSeek(state, t);
}

void ZoomDrag::cancel()
{
    clear();
}

void ZoomDrag::clear()
{
    m_liveZoom.reset();
    m_liveZoomFrame.reset();
    m_anchor.reset();
    m_pressedID.reset();
    m_travelled = false;
    m_undoBefore.reset();
}

namespace ZoomMenuAction {

void setFollowCursor(EditorState &state, const QUuid &id, bool follow)
{
    state.updateZoom(id, [follow](ZoomRegion &zoom) { zoom.followCursor = follow; });
}

void setScale(EditorState &state, const QUuid &id, double scale)
{
    state.updateZoom(id, [scale](ZoomRegion &zoom) { zoom.scale = scale; });
}

void moveStartToPlayhead(EditorState &state, const QUuid &id)
{
    const double playhead = state.currentTime();
    const double trimStart = state.trimStart();
    const double trimEnd = state.trimEnd();
    state.updateZoom(id, [=](ZoomRegion &zoom) {
        const double length = std::max(0.0, zoom.end - zoom.start);
        double start = std::max(trimStart, playhead);
        // A playhead at (or past) the kept range's end would leave an empty or inverted
        // zoom there: keep the shortest zoom inside the range instead.
        start = std::min(start, std::max(trimStart, trimEnd - ZoomDrag::minimumLength));
        zoom.start = start;
        zoom.end = std::min(start + length, trimEnd);
    });
}

void moveEndToPlayhead(EditorState &state, const QUuid &id)
{
    const double playhead = state.currentTime();
    const double trimEnd = state.trimEnd();
    state.updateZoom(id, [=](ZoomRegion &zoom) {
        const double length = std::max(0.0, zoom.end - zoom.start);
        double end = std::max(playhead, zoom.start + ZoomDrag::minimumLength);
        end = std::min(end, trimEnd);
        zoom.start = std::max(0.0, end - length);
        zoom.end = end;
    });
}

void remove(EditorState &state, const QUuid &id)
{
    if (!findZoom(state, id))
        return;
    state.selectZoom(id);
    state.deleteSelectedZoom();
}

} // namespace ZoomMenuAction

} // namespace ombrix::editor
