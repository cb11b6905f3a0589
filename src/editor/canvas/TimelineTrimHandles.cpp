/*
 * Lets the user drag either end of the kept time range and paints the two grips. pressed picks the
 * handle, and pressed and moved both go through drag, which computes the new time from an anchor
 * taken at the first change, writes it to the editor state and then reports it. released and
 * cancelled share endDrag, so a cancelled drag keeps the values already written. The anchor lives
 * from the first change until endDrag and marks whether a drag has begun.
 */
#include "editor/canvas/TimelineTrimHandles.h"

#include "editor/state/EditorState.h"

#include <QPainter>

#include <algorithm>

namespace ombrix::editor {

double TimelineTrimHandles::contentExtent(const EditorState &state)
{
    double extent = std::max(state.timelineDuration(), state.duration());
    for (const model::VideoOverlayClip &overlay : state.videoOverlays())
        extent = std::max(extent, overlay.startTime + overlay.duration);
    for (const model::AudioClip &clip : state.voiceClips())
        extent = std::max(extent, clip.startTime + clip.duration);
    return extent;
}

double TimelineTrimHandles::draggedValue(
    const Anchor &anchor, double delta, double trimStart, double trimEnd, double contentExtent)
{
    if (anchor.kind == Kind::start) {
        // With the end at 10 s the start can go no further than 9.5 s. The floor of 0 is applied
        // last, so it wins if the end lies below 0.5 s.
        const double v = std::min(anchor.originalValue + delta, trimEnd - minimumKeptLength);
        return std::max(v, 0.0);
    }
    const double upper = std::max(contentExtent * endReach, 0.001);
    const double v = std::min(anchor.originalValue + delta, upper);
    // The minimum length is applied last and so beats the upper limit: content of 0.2 s allows an
    // end at 0.26 s, but with the start at 0 the result is 0.5 s.
    return std::max(v, trimStart + minimumKeptLength);
}

std::optional<TimelineTrimHandles::Kind> TimelineTrimHandles::handleAt(
    const TimelineLaneContext &context, QPointF point)
{
    if (!context.state)
        return std::nullopt;
    if (endHitArea(context).contains(point))
        return Kind::end;
    if (startHitArea(context).contains(point))
        return Kind::start;
    return std::nullopt;
}

bool TimelineTrimHandles::hitTest(const TimelineLaneContext &context, QPointF point) const
{
    return handleAt(context, point).has_value();
}

void TimelineTrimHandles::pressed(const TimelineLaneContext &context, QPointF point)
{
    m_pressedKind = handleAt(context, point);
    m_pressX = point.x();
    // The drag has no minimum distance: the press is its first change.
    if (m_pressedKind)
        drag(context, 0);
}

void TimelineTrimHandles::moved(const TimelineLaneContext &context, QPointF point)
{
    // The whole distance from the press is passed on, not the step since the last move, so a
    // pointer that overshoots a limit has to come back before the end moves again.
    if (m_pressedKind)
        drag(context, point.x() - m_pressX);
}

void TimelineTrimHandles::released(const TimelineLaneContext &, QPointF)
{
    if (m_pressedKind)
        endDrag();
}

void TimelineTrimHandles::cancelled(const TimelineLaneContext &)
{
    if (m_pressedKind)
        endDrag();
}

void TimelineTrimHandles::drag(const TimelineLaneContext &context, double translation)
{
    EditorState &state = *context.state;
    const Kind kind = *m_pressedKind;
    if (!m_anchor || m_anchor->kind != kind) {
        // The undo step is taken before the selection and the trim values change, so that it is
        // recorded from the state before the drag.
        state.pushUndo();
        state.clearSelection();
        const bool beginning = !m_anchor;
        m_anchor = Anchor { kind, kind == Kind::start ? state.trimStart() : state.trimEnd() };
        if (beginning && m_reports.began)
            m_reports.began();
    }
    const TimelineGeometry &g = *context.geometry;
    // Converts points to seconds: 50 points on a 600-point track showing 60 s are 5 s.
    const double delta = translation * g.shownLength / std::max(g.trackWidth, 0.001);
    const double v = draggedValue(*m_anchor, delta, state.trimStart(), state.trimEnd(), contentExtent(state));
    if (kind == Kind::start)
        state.setTrimStart(v);
    else
        state.setTrimEnd(v);
    if (m_reports.liveTime)
        m_reports.liveTime(v);
    // Kept so that endDrag can report the last time once more.
    m_pendingScrubTime = v;
    if (m_reports.scrubbed)
        m_reports.scrubbed(v);
}

void TimelineTrimHandles::endDrag()
{
    if (const std::optional<double> pending = std::exchange(m_pendingScrubTime, std::nullopt);
        pending && m_reports.scrubbed)
        m_reports.scrubbed(*pending);
    if (m_reports.liveTime)
        m_reports.liveTime(std::nullopt);
    // Read before the reset. The drag's own state is cleared before the end is reported, so a
    // receiver that looks at anchor() then finds none.
    const bool began = m_anchor.has_value();
    m_anchor.reset();
    m_pressedKind.reset();
    if (began && m_reports.ended)
        m_reports.ended();
}

QRectF TimelineTrimHandles::startHitArea(const TimelineLaneContext &context)
{
    const double xs = context.x(context.state->trimStart());
    // The area reaches edgeInset to the left of the trim start and 6 points to the right. Near the
    // left edge it is moved to 0 and keeps its full width.
    return QRectF(std::max(xs - TimelineGeometry::edgeInset, 0.0), 0, hitWidth, context.laneHeight());
}

QRectF TimelineTrimHandles::endHitArea(const TimelineLaneContext &context)
{
    const double xe = context.x(context.state->trimEnd());
    // An end near or past the right edge of the content keeps its whole hit area inside it.
    return QRectF(std::min(xe, context.geometry->contentWidth - hitWidth), 0, hitWidth, context.laneHeight());
}

QRectF TimelineTrimHandles::startGrip(const TimelineLaneContext &context)
{
    const QRectF area = startHitArea(context);
    // Away from the left edge this starts exactly at the trim start, since the hit area ends 6
    // points past it and the grip is 6 wide.
    return QRectF(area.right() - gripWidth, 0, gripWidth, area.height());
}

QRectF TimelineTrimHandles::endGrip(const TimelineLaneContext &context)
{
    const QRectF area = endHitArea(context);
    return QRectF(area.left(), 0, gripWidth, area.height());
}

void TimelineTrimHandles::paint(QPainter &painter, const TimelineLaneContext &context)
{
    static const QColor capsule = QColor::fromRgbF(1, 1, 1, 0.7f);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const QRectF &grip : { startGrip(context), endGrip(context) }) {
        if (!grip.intersects(context.exposed) || grip.height() <= 0)
            continue;
        m_blocks.draw(painter, grip, context.palette->ink, Qt::transparent, 0, 3, context.devicePixelRatio);
        painter.setPen(Qt::NoPen);
        painter.setBrush(capsule);
        const double cx = grip.center().x();
        const double cy = grip.center().y();
        // Two 14-point capsules, one above and one below the centre, with a gap of 2 points
        // between them.
        painter.drawRoundedRect(QRectF(cx - 0.75, cy - 15, 1.5, 14), 0.75, 0.75);
        painter.drawRoundedRect(QRectF(cx - 0.75, cy + 1, 1.5, 14), 0.75, 0.75);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
}

} // namespace ombrix::editor
