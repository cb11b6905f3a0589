/*
 * Computes where an overlay's frame lands when it is moved, resized or edited from the menu. Drag
 * functions take a frame plus an offset and return a new frame, while the apply functions change
 * the clip in place. Both work in fractions of the canvas, and canvas units come in only where
 * real proportions matter, as for circles and displayed rectangles. Horizontal and vertical
 * positions are handled independently by the same one-axis helpers.
 */
#include "editor/canvas/PipGeometry.h"

#include "render/compose/RoundedClipPath.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ombrix::editor::pip {

namespace {

// The upper bound first, the lower bound last: a frame larger than the canvas sits at 0.
double inside(double origin, double size)
{
    return std::max(std::min(origin, 1 - size), 0.0);
}

// Snaps one axis. With size 0.3, an origin of 0.02 goes to 0.04, 0.33 goes to the centred 0.35,
// and 0.68 (end 0.98) goes to 0.66. The near edge is tested first, so it wins when several rules
// match.
double snapped(double origin, double size)
{
    const double end = origin + size;
    double x = origin;
    if (origin < kMargin)
        x = kMargin;
    else if (std::abs(1 - end) < kMargin)
        x = 1 - kMargin - size;
    else if (std::abs((1 - size) / 2 - origin) < kMargin)
        x = (1 - size) / 2;
    // The snap never puts the frame past an edge (an overlay wider than the margins).
    return inside(x, size);
}

QString pipText(const char *text)
{
    return QCoreApplication::translate("DraggablePIP", text);
}

} // namespace

// The offset is applied to `anchor`, not to the last result, so a drag passes its total distance
// from the start.
QRectF movedFrame(const QRectF &anchor, double dx, double dy)
{
    return QRectF(inside(anchor.x() + dx, anchor.width()), inside(anchor.y() + dy, anchor.height()), anchor.width(),
        anchor.height());
}

QRectF snappedFrame(const QRectF &live)
{
    return QRectF(snapped(live.x(), live.width()), snapped(live.y(), live.height()), live.width(), live.height());
}

QRectF resizedFrame(Corner corner, const QRectF &o, double dx, double dy)
{
    const bool left = corner == Corner::topLeft || corner == Corner::bottomLeft;
    const bool top = corner == Corner::topLeft || corner == Corner::topRight;
    double x = o.x();
    double w = o.width();
    if (left) {
        // The right edge is the fixed one, so x is limited and the width follows from it. For x
        // 0.2, width 0.3 and dx 0.4, x stops at 0.45 and the width at 0.05.
        x = std::max(std::min(o.x() + dx, o.right() - kMinSide), 0.0);
        w = o.right() - x;
    } else {
        w = std::max(std::min(o.width() + dx, 1 - o.x()), kMinSide);
    }
    double y = o.y();
    double h = o.height();
    if (top) {
        y = std::max(std::min(o.y() + dy, o.bottom() - kMinSide), 0.0);
        h = o.bottom() - y;
    } else {
        h = std::max(std::min(o.height() + dy, 1 - o.y()), kMinSide);
    }
    return QRectF(x, y, w, h);
}

double displayScale(bool selected, double cameraScale)
{
    if (selected)
        return 1;
    // Tested before the clamp because NaN compares false with everything and would pass through
    // both min and max.
    if (!(cameraScale == cameraScale)) // NaN: full size
        return 1;
    return std::max(std::min(cameraScale, 1.0), 0.1);
}

// Scales about the frame's centre. A frame at (0.5, 0.5) sized 0.2 by 0.2 on a 1000 by 500 canvas
// at scale 0.5 is centred on (600, 300) and becomes (550, 275, 100, 50).
QRectF displayedRect(const QRectF &frame, QSizeF canvas, double scale)
{
    const double w = frame.width() * canvas.width() * scale;
    const double h = frame.height() * canvas.height() * scale;
    const double cx = (frame.x() + frame.width() / 2) * canvas.width();
    const double cy = (frame.y() + frame.height() / 2) * canvas.height();
    return QRectF(cx - w / 2, cy - h / 2, w, h);
}

QPainterPath overlayShape(const QRectF &rect, double cornerRadius)
{
    return render::roundedClipPath(rect, cornerRadius);
}

void applyPlacement(model::VideoOverlayClip &clip, Placement placement)
{
    QRectF &f = clip.normalizedFrame;
    // A frame wider than 0.96 would give a negative origin here, so it is held at 0.
    const double right = std::max(1 - kMargin - f.width(), 0.0);
    const double bottom = std::max(1 - kMargin - f.height(), 0.0);
    switch (placement) {
    case Placement::topRight:
        f.moveTo(right, kMargin);
        break;
    case Placement::bottomRight:
        f.moveTo(right, bottom);
        break;
    case Placement::bottomLeft:
        f.moveTo(kMargin, bottom);
        break;
    case Placement::topLeft:
        f.moveTo(kMargin, kMargin);
        break;
    }
}

void applyCornerRadius(model::VideoOverlayClip &clip, double radius, QSizeF canvas, const QRectF &displayed)
{
    if (radius >= 999) {
        const QRectF &f = clip.normalizedFrame;
        // Equal fractions are not equal lengths unless the canvas is square, so the side is
        // compared in canvas units and converted back per axis. On a 1000 by 500 canvas, a 0.4 by
        // 0.4 frame measures 400 by 200, so the side is 200 and the new frame 0.2 by 0.4.
        const double side = std::min(f.width() * canvas.width(), f.height() * canvas.height());
        const double nw = side / canvas.width();
        const double nh = side / canvas.height();
        const QPointF mid = f.center();
        clip.normalizedFrame = QRectF(inside(mid.x() - nw / 2, nw), inside(mid.y() - nh / 2, nh), nw, nh);
        clip.cornerRadius = std::min(canvas.width(), canvas.height());
        return;
    }
    // On a 40 by 30 displayed rectangle, a requested radius of 24 becomes 15.
    clip.cornerRadius = std::min(radius, std::min(displayed.width(), displayed.height()) / 2);
}

// The same fraction goes to both axes, so the result has the canvas's proportions: 0.24 on 1000 by
// 500 covers 240 by 120. Near an edge the centre gives way: a centre at 0.9 wants origin 0.78 but
// gets 0.76.
void applySizePreset(model::VideoOverlayClip &clip, double size)
{
    const QPointF mid = clip.normalizedFrame.center();
    clip.normalizedFrame = QRectF(inside(mid.x() - size / 2, size), inside(mid.y() - size / 2, size), size, size);
}

std::array<RadiusOption, 6> cornerRadiusOptions()
{
    const auto points = [](int v) { return pipText("%1pt").arg(v); };
    // The 999 entry is what selects the circle branch of applyCornerRadius; the other values are
    // plain radii.
    return { { { 0, points(0) }, { 8, points(8) }, { 16, points(16) }, { 24, points(24) }, { 32, points(32) },
        { 999, pipText("Round (circle)") } } };
}

std::array<ValueOption, 4> rotationOptions()
{
    // Shown verbatim; the minus is U+2212.
    return { { { 0, pipText("Reset") }, { -std::numbers::pi / 2, QStringLiteral("\u221290\u00b0") },
        { std::numbers::pi / 2, QStringLiteral("+90\u00b0") }, { std::numbers::pi, QStringLiteral("180\u00b0") } } };
}

std::array<ValueOption, 4> sizeOptions()
{
    const auto label = [](const char *name, double v) {
        // Rounded because a product such as 0.29 * 100 falls just below the whole number and a
        // bare int cast would drop it to 28.
        return pipText("%1 (%2%)").arg(pipText(name)).arg(int(std::lround(v * 100)));
    };
    return { { { 0.16, label("Small", 0.16) }, { 0.24, label("Medium", 0.24) }, { 0.32, label("Large", 0.32) },
        { 0.44, label("Extra Large", 0.44) } } };
}

std::array<ValueOption, 3> backgroundBlurOptions()
{
    return { { { 0, pipText("Off") }, { 0.5, pipText("Soft (50%)") }, { 1.0, pipText("Heavy (100%)") } } };
}

} // namespace ombrix::editor::pip
