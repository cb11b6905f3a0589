/*
 * Turns a rectangle and a radius into one outline, first as a rectangle with a corner radius, then
 * as a path built from that shape.
 */
#include "render/compose/RoundedClipPath.h"

#include <algorithm>
#include <cmath>

namespace ombrix::render {

RoundedShape roundedClipShape(const QRectF &rect, double radius)
{
    const QRectF r = rect.normalized();
    const double m = std::min(r.width(), r.height());
    const double corner = std::isnan(radius) ? 0.0 : std::max(radius, 0.0);
    // For 100 x 40 the circle starts at a radius of 19.5: it is 40 across, centred, and leaves 30
    // free on either side.
    if (corner >= 999 || m / 2 - 0.5 <= corner)
        return { QRectF(r.center().x() - m / 2, r.center().y() - m / 2, m, m), m / 2 };
    return { r, std::min(m / 2, corner) };
}

QPainterPath roundedClipPath(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const RoundedShape shape = roundedClipShape(rect, radius);
    const QRectF r = rect.normalized();
    const double m = std::min(r.width(), r.height());
    const double corner = std::isnan(radius) ? 0.0 : std::max(radius, 0.0);
    // Must stay the same test as in roundedClipShape, or path and shape would disagree.
    if (corner >= 999 || m / 2 - 0.5 <= corner)
        path.addEllipse(shape.rect);
    else if (shape.radius > 0)
        path.addRoundedRect(shape.rect, shape.radius, shape.radius);
    else
        path.addRect(shape.rect);
    return path;
}

} // namespace ombrix::render
