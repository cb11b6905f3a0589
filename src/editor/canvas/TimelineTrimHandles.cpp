#include "editor/canvas/TimelineTrimHandles.h"

#include "editor/state/EditorState.h"

#include <QPainter>

#include <algorithm>

namespace ombrix::editor {

QRectF TimelineTrimHandles::startHitArea(const TimelineLaneContext &context)
{
    const double xs = context.x(context.state->trimStart());
    return QRectF(std::max(xs - TimelineGeometry::edgeInset, 0.0), 0, hitWidth, context.laneHeight());
}

QRectF TimelineTrimHandles::endHitArea(const TimelineLaneContext &context)
{
    const double xe = context.x(context.state->trimEnd());
    return QRectF(std::min(xe, context.geometry->contentWidth - hitWidth), 0, hitWidth, context.laneHeight());
}

QRectF TimelineTrimHandles::startGrip(const TimelineLaneContext &context)
{
    const QRectF area = startHitArea(context);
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
        painter.drawRoundedRect(QRectF(cx - 0.75, cy - 15, 1.5, 14), 0.75, 0.75);
        painter.drawRoundedRect(QRectF(cx - 0.75, cy + 1, 1.5, 14), 0.75, 0.75);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
}

} // namespace ombrix::editor
