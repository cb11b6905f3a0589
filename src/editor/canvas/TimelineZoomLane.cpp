#include "editor/canvas/TimelineZoomLane.h"

#include "editor/state/EditorState.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ombrix::editor {

double TimelineZoomLane::visualWidth(double seconds, const TimelineGeometry &geometry, double devicePixelRatio)
{
    return alignToDevicePixels(
        std::max(TimelineGeometry::minZoomVisualWidth, seconds / geometry.shownLength * geometry.trackWidth),
        devicePixelRatio);
}

TimelineZoomLane::Placement TimelineZoomLane::place(const TimelineLaneContext &context, int index) const
{
    const ZoomRegion &region = context.state->zoomRegions().at(index);
    double start = region.start;
    double end = region.end;
    if (m_liveZoom && m_liveZoom->id == region.id) {
        start = m_liveZoom->start;
        end = m_liveZoom->end;
    }
    double x = 0;
    double width = 0;
    if (m_liveZoomFrame && m_liveZoomFrame->id == region.id) {
        x = m_liveZoomFrame->x;
        width = m_liveZoomFrame->width;
    } else {
        x = alignToDevicePixels(context.x(start), context.devicePixelRatio);
        width = visualWidth(std::max(end - start, 0.05), *context.geometry, context.devicePixelRatio);
    }
    Placement placement;
    placement.index = index;
    placement.frame = QRectF(x, context.frame.top(), width, std::max(context.frame.height(), 0.0));
    placement.active = (m_liveZoom && m_liveZoom->id == region.id) || (m_dragAnchorID && *m_dragAnchorID == region.id);
    placement.selected = context.state->selectedZoomID() == region.id;
    placement.z = placement.active ? activeZ : placement.selected ? selectedZ : 0;
    return placement;
}

void TimelineZoomLane::placeMeeting(
    const TimelineLaneContext &context, double from, double to, std::vector<Placement> &out) const
{
    out.clear();
    const TimelineGeometry &g = *context.geometry;
    const QList<ZoomRegion> &regions = context.state->zoomRegions();
    const auto consider = [&](int i) {
        const Placement p = place(context, i);
        if (p.frame.right() >= from && p.frame.left() <= to)
            out.push_back(p);
    };
    const double slack = TimelineGeometry::minZoomVisualWidth + 2;
    int liveIndex = -1;
    m_index.forEachMeeting(g.timeAt(from - slack), g.timeAt(to + slack), [&](int i) {
        if (i >= regions.size())
            return;
        const QUuid &id = regions[i].id;
        if ((m_liveZoom && m_liveZoom->id == id) || (m_liveZoomFrame && m_liveZoomFrame->id == id)) {
            liveIndex = i;
            return;
        }
        consider(i);
    });
    // A segment being dragged can be anywhere, whatever its stored times say.
    if (m_liveZoom || m_liveZoomFrame) {
        for (int i = 0; i < regions.size(); ++i) {
            const QUuid &id = regions[i].id;
            if ((m_liveZoom && m_liveZoom->id == id) || (m_liveZoomFrame && m_liveZoomFrame->id == id)) {
                liveIndex = i;
                break;
            }
        }
        if (liveIndex >= 0)
            consider(liveIndex);
    }
    std::stable_sort(out.begin(), out.end(), [](const Placement &a, const Placement &b) { return a.z < b.z; });
}

void TimelineZoomLane::stateChanged(const TimelineLaneContext &context)
{
    m_index.clear();
    const QList<ZoomRegion> &regions = context.state->zoomRegions();
    for (int i = 0; i < regions.size(); ++i)
        m_index.add(regions[i].start, std::max(regions[i].end, regions[i].start + 0.05), i);
    m_index.finish();
    m_scratch.reserve(size_t(regions.size()) + 1);
}

void TimelineZoomLane::paint(QPainter &painter, const TimelineLaneContext &context)
{
    if (context.frame.height() <= 0 || !context.frame.intersects(context.exposed))
        return;
    placeMeeting(context, context.exposed.left(), context.exposed.right(), m_scratch);
    for (const Placement &placement : m_scratch)
        paintSegment(painter, context, placement);
}

void TimelineZoomLane::paintSegment(QPainter &painter, const TimelineLaneContext &context, const Placement &p)
{
    const QRectF bar = p.frame.adjusted(0, 3, 0, -3);
    if (bar.width() <= 0 || bar.height() <= 0)
        return;
    QColor fill = context.palette->blue;
    fill.setAlphaF(p.selected || p.active ? 0.32f : 0.2f);
    QColor edge = context.palette->blue;
    edge.setAlphaF(p.selected || p.active ? 0.95f : 0.55f);
    m_blocks.draw(painter, bar, fill, edge, p.selected ? 1.5 : 1, 6, context.devicePixelRatio);
}

} // namespace ombrix::editor
