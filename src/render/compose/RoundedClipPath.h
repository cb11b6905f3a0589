#pragma once

#include <QPainterPath>
#include <QRectF>

namespace ombrix::render {

// The rounded shape of a rectangle with corner radius `radius` (non-zero winding):
// a radius of 999 or more, or one reaching half the shorter side less half a pixel,
// gives the circle of that shorter side's diameter centred in the rectangle (also
// for a rectangle that is not square); otherwise a rounded rectangle with corners of
// min(half the shorter side, radius). A negative radius counts as 0. Shapes, plates,
// shadows and borders of overlays and captions all take their outline from here.
QPainterPath roundedClipPath(const QRectF &rect, double radius);

// The same shape as a rounded rectangle: the rectangle itself (or the circle's
// square) and its corner radius (half the side for the circle).
struct RoundedShape {
    QRectF rect;
    double radius = 0;
};
RoundedShape roundedClipShape(const QRectF &rect, double radius);

} // namespace ombrix::render
