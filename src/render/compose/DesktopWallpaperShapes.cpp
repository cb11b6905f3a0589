/*
 * Builds a ribbon's outline as one closed path: the upper edge from left to right, then the lower
 * edge back, each made of two cubic curves that meet at mid-width.
 */
#include "render/compose/DesktopWallpaperShapes.h"

namespace ombrix::render {

QPainterPath desktopRibbonPath(const QRectF &rect, double phase, double amplitude)
{
    const double w = rect.width();
    const double h = rect.height();
    const double cy = rect.center().y() + phase * h;
    const double a = amplitude * h;
    const auto x = [&](double fraction) { return rect.left() + fraction * w; };
    const double midX = rect.center().x();

    QPainterPath path;
    path.moveTo(x(-0.1), cy - a);
    // With a height of 1000 and an amplitude of 0.09, a is 90, so at mid-width the band runs from
    // cy + 31.5 to cy + 103.5.
    path.cubicTo(x(0.18), cy - 1.9 * a, x(0.34), cy + 1.8 * a, midX, cy + 0.35 * a);
    path.cubicTo(x(0.68), cy - 1.4 * a, x(0.86), cy + 1.3 * a, x(1.1), cy - 0.2 * a);
    path.lineTo(x(1.1), cy + 1.7 * a);
    path.cubicTo(x(0.78), cy + 2.2 * a, x(0.62), cy + 0.4 * a, midX, cy + 1.15 * a);
    path.cubicTo(x(0.3), cy + 2.1 * a, x(0.14), cy + 0.25 * a, x(-0.1), cy + 0.95 * a);
    path.closeSubpath();
    path.setFillRule(Qt::WindingFill);
    return path;
}

} // namespace ombrix::render
