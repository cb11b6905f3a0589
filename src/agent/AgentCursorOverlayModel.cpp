/*
 * Stateless geometry for the live agent pointer: a source yields the frame to cover, a path yields
 * the pointer's unit position and press at a time, and that position passes through the crop into
 * view pixels, where the arrow and ring are outlined.
 */
#include "agent/AgentCursorOverlayModel.h"

#include <algorithm>

namespace ombrix::agent {

namespace {

double clamp01(double value)
{
    return std::min(std::max(value, 0.0), 1.0);
}

} // namespace

bool isVirtualControl(const std::optional<QString> &controlMode)
{
    return controlMode && controlMode->trimmed().toLower() == QLatin1String("virtual");
}

QRectF overlaySourceFrame(const recording::RecordingSource &source)
{
    if (const recording::DisplaySource *display = source.display())
        return display->platformDisplay.logicalGeometry();
    if (const recording::WindowSource *window = source.window())
        return window->platformWindow.logicalGeometry;
    // A source that is neither a display nor a window must be an application, since this pointer
    // is used unchecked.
    return source.application()->platformDisplay.logicalGeometry();
}

bool overlayFrameIsLargeEnough(const QRectF &frame)
{
    return frame.width() > 10 && frame.height() > 10;
}

QPointF overlayViewPoint(double x, double y, const std::optional<QRectF> &crop, QSizeF frame)
{
    double cx = clamp01(x);
    double cy = clamp01(y);
    // Without a crop of positive size the point refers to the whole frame. With crop x 0.2 and
    // width 0.4, x 0.5 becomes 0.4, or 400 on a frame 1000 wide.
    if (crop && crop->width() > 0 && crop->height() > 0) {
        cx = crop->x() + cx * crop->width();
        cy = crop->y() + cy * crop->height();
    }
    return { cx * frame.width(), cy * frame.height() };
}

std::optional<CursorState> cursorStateAt(const SyntheticCursorPath &path, double t)
{
    if (path.keyframes.isEmpty())
        return std::nullopt;
    const QPointF p = cursorKeyframePosition(path.keyframes, t);
    return CursorState { p.x(), p.y(), isCursorPressed(path.presses, t) };
}

QPainterPath agentCursorArrow(QPointF tip)
{
    // The offsets are 0.18 and 0.06 of 34, so the outline's first point falls on the tip.
    const QRectF box(tip.x() - 6.12, tip.y() - 2.04, 34, 34);
    const auto at = [&box](double fx, double fy) { return QPointF(box.x() + fx * 34, box.y() + fy * 34); };
    QPainterPath path;
    path.moveTo(at(0.18, 0.06));
    path.lineTo(at(0.18, 0.86));
    path.lineTo(at(0.40, 0.64));
    path.lineTo(at(0.56, 0.94));
    path.quadTo(at(0.61, 0.96), at(0.66, 0.90));
    path.lineTo(at(0.51, 0.60));
    path.lineTo(at(0.82, 0.60));
    path.closeSubpath();
    return path;
}

QRectF agentCursorRing(QPointF point)
{
    return { point.x() - 11, point.y() - 11, 22, 22 };
}

} // namespace ombrix::agent
