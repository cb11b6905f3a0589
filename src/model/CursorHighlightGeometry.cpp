/*
 * Computes the shapes and measures for drawing the pointer, its ring and its trail from a
 * position, size or strength, with no shared state. The outline and the arrow's placement use the
 * same tip fractions, so drawing the shape into the computed frame puts its tip on the pointer;
 * change them together.
 */
#include "model/CursorHighlightGeometry.h"

#include <algorithm>

namespace ombrix::model {

QPainterPath cursorPointerShape(const QRectF &rect)
{
    const auto at = [&rect](double fx, double fy) {
        return QPointF(rect.left() + fx * rect.width(), rect.top() + fy * rect.height());
    };
    QPainterPath path;
    path.moveTo(at(kCursorArrowTipX, kCursorArrowTipY));
    path.lineTo(at(0.18, 0.86));
    path.lineTo(at(0.40, 0.64));
    path.lineTo(at(0.56, 0.94));
    path.quadTo(at(0.61, 0.96), at(0.66, 0.90));
    path.lineTo(at(0.51, 0.60));
    path.lineTo(at(0.82, 0.60));
    path.closeSubpath();
    return path;
}

CursorArrowGeometry cursorArrowGeometry(const QPointF &pointer, double size)
{
    CursorArrowGeometry geometry;
    const QPointF centre = pointer + QPointF(kCursorArrowCentreOffsetX * size, kCursorArrowCentreOffsetY * size);
    geometry.frame = QRectF(centre - QPointF(size / 2, size / 2), QSizeF(size, size));
    // For size 34 the frame starts 6.12 left of and 2.04 above the pointer, and the tip fractions
    // add exactly that back.
    geometry.tip = geometry.frame.topLeft() + QPointF(kCursorArrowTipX * size, kCursorArrowTipY * size);
    geometry.outlineWidth = std::max(0.12 * size, 2.2);
    geometry.innerStrokeWidth = std::max(0.035 * size, 0.8);
    return geometry;
}

CursorRingGeometry cursorRingGeometry(double diameter)
{
    CursorRingGeometry geometry;
    geometry.haloDiameter = 1.35 * diameter;
    geometry.haloLineWidth = std::max(0.32 * diameter, 6.0);
    geometry.ringDiameter = diameter;
    return geometry;
}

QList<CursorTrailCopy> cursorTrailCopies(double strength)
{
    QList<CursorTrailCopy> copies;
    if (!(strength > 0))
        return copies;
    // A strength of 1 gives opacities 0.28, 0.21 and 0.14 at scales 0.82, 0.76 and 0.70.
    for (int i = 1; i <= kCursorTrailCopies; ++i)
        copies.append({ i, i / 60.0, 0.88 - 0.06 * i, (1 - i / 5.0) * strength * 0.35 });
    return copies;
}

} // namespace ombrix::model
