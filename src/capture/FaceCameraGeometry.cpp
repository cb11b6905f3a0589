/*
 * Works out, from plain values and with nothing remembered between calls, where the camera bubble
 * stands, how it is masked and what a recording is told about it. makesCircle is the one test for
 * a circle; squaring the window, masking and the recorded radius all go through it, so they agree.
 * maskShape feeds both maskPath and the point test with which controlsArea places its rows. Text
 * without numbers reads back as an all-zero frame, which initialFrame takes as unset.
 */
#include "capture/FaceCameraGeometry.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace ombrix::capture::FaceCameraGeometry {

namespace {
double shorterSide(QSizeF size)
{
    return std::min(size.width(), size.height());
}
} // namespace

bool makesCircle(double radius, QSizeF size)
{
    // For 260 × 160 the threshold is 79.5. An empty size gives −0.5, so even radius 0 passes;
    // squareForCircle and recordingCornerRadius therefore rule out empty frames themselves.
    return radius >= shorterSide(size) * 0.5 - 0.5;
}

QRectF defaultFrame(std::optional<QRectF> mainAvailable)
{
    const QRectF area = mainAvailable.value_or(kFallbackScreen);
    // On the 1280 × 800 fallback x is 1280 − 260 − 24 = 996 and y is 800 − 80 − 160 = 560.
    const double x = area.x() + area.width() - kDefaultSize.width() - kDefaultRightMargin;
    const double y = area.y() + area.height() - kDefaultBottomMargin - kDefaultSize.height();
    return QRectF(QPointF(x, y), kDefaultSize);
}

bool isOnAnyScreen(const QRectF &frame, const QList<QRectF> &screens)
{
    // The slightest overlap is enough, but a shared edge is not, and a frame without width or
    // height overlaps nothing.
    return std::any_of(screens.begin(), screens.end(), [&](const QRectF &screen) { return screen.intersects(frame); });
}

QRectF initialFrame(const QRectF &stored, const QList<QRectF> &screens, std::optional<QRectF> mainAvailable)
{
    const bool set = !(stored.x() == 0 && stored.y() == 0 && stored.width() == 0 && stored.height() == 0);
    if (set && isOnAnyScreen(stored, screens) && stored.width() >= kMinimumStoredSize.width()
        && stored.height() >= kMinimumStoredSize.height())
        return stored;
    return defaultFrame(mainAvailable);
}

double presetRadius(FaceCameraShapePreset preset, std::optional<QSizeF> windowSize)
{
    if (!windowSize) {
        switch (preset) {
        case FaceCameraShapePreset::rectangle:
            return 0;
        case FaceCameraShapePreset::rounded:
            return 28;
        case FaceCameraShapePreset::circle:
            return 200;
        }
        return 0;
    }
    const double s = shorterSide(*windowSize);
    switch (preset) {
    case FaceCameraShapePreset::rectangle:
        return 0;
    case FaceCameraShapePreset::rounded:
        return std::min(s * 0.25, 28.0);
    case FaceCameraShapePreset::circle:
        // The floor of 200 keeps the radius a circle while the window grows, up to a shorter side
        // of 401.
        return std::max(s * 0.5, 200.0);
    }
    return 0;
}

QRectF squareAround(const QRectF &frame, double side)
{
    QRectF square(0, 0, side, side);
    square.moveCenter(frame.center());
    return square;
}

std::optional<QRectF> squareForCircle(const QRectF &frame, double radius)
{
    if (shorterSide(frame.size()) <= 0 || !makesCircle(radius, frame.size()))
        return std::nullopt;
    const double side = std::max({ frame.width(), frame.height(), kCircleMinimumSide });
    const QRectF target = squareAround(frame, side);
    // A 260 × 160 frame with radius 200 becomes 260 × 260. Once the window has that size this test
    // returns nothing, so applying the result repeatedly settles.
    if (std::abs(target.width() - frame.width()) <= 0.5 && std::abs(target.height() - frame.height()) <= 0.5)
        return std::nullopt;
    return target;
}

MaskShape maskShape(const QRectF &bounds, double radius)
{
    const double s = shorterSide(bounds.size());
    if (makesCircle(radius, bounds.size())) {
        QRectF square(0, 0, s, s);
        square.moveCenter(bounds.center());
        return { true, square, s * 0.5 };
    }
    // The inner max turns a negative radius or NaN into 0.
    return { false, bounds, std::min(s * 0.5, std::max(0.0, radius)) };
}

QPainterPath maskPath(const QRectF &bounds, double radius)
{
    const MaskShape shape = maskShape(bounds, radius);
    QPainterPath path;
    if (shape.ellipse)
        path.addEllipse(shape.rect);
    else
        path.addRoundedRect(shape.rect, shape.cornerRadius, shape.cornerRadius);
    return path;
}

bool maskContains(const MaskShape &shape, QPointF p)
{
    const QRectF &r = shape.rect;
    // This also protects the divisions below: a rectangle without width or height contains no
    // point, so rx and ry are not zero.
    if (!r.contains(p))
        return false;
    if (shape.ellipse) {
        const double rx = r.width() / 2, ry = r.height() / 2;
        const double dx = (p.x() - r.center().x()) / rx, dy = (p.y() - r.center().y()) / ry;
        return dx * dx + dy * dy <= 1.0 + 1e-9;
    }
    // The point is compared with the nearest point of the rectangle shrunk by k. With 100 × 100
    // and k = 20, (5, 5) is measured from (20, 20): 225 + 225 exceeds 400, so it is outside. The
    // radius must not exceed half the shorter side, or the clamp bounds would cross; maskShape
    // ensures that.
    const double k = shape.cornerRadius;
    // Only the corner squares are rounded.
    const double cx = std::clamp(p.x(), r.left() + k, r.right() - k);
    const double cy = std::clamp(p.y(), r.top() + k, r.bottom() - k);
    const double dx = p.x() - cx, dy = p.y() - cy;
    return dx * dx + dy * dy <= k * k + 1e-9;
}

QRectF controlsArea(const QRectF &bounds, double radius, QSizeF rowSize, double padding)
{
    const MaskShape shape = maskShape(bounds, radius);
    double left = bounds.left();
    double width = bounds.width();
    if (shape.ellipse) {
        width = std::min(bounds.width(), rowSize.width() + 2 * padding);
        left = bounds.center().x() - width / 2;
    }
    const double h = rowSize.height();
    // The point at 45° on the end's arc; for h = 20 it lies about 2.93 in from both edges.
    const double end = h / 2 * (1 - std::sqrt(0.5)); // a capsule end's corner-most point
    // Testing the upper row is enough: the shape is symmetric top to bottom and the area shrinks
    // equally at both edges.
    const auto rowFits = [&](double top) {
        const double rowLeft = left + padding, rowRight = left + width - padding;
        const QPointF points[] = {
            { rowLeft + end, top + end },
            { rowRight - end, top + end },
            { rowLeft, top + h / 2 },
            { rowRight, top + h / 2 },
        };
        return std::all_of(std::begin(points), std::end(points), [&](QPointF p) { return maskContains(shape, p); });
    };
    for (double inset = 0; inset + 2 * (padding + h) <= bounds.height(); inset += 0.5) {
        if (rowFits(bounds.top() + inset + padding))
            return QRectF(left, bounds.top() + inset, width, bounds.height() - 2 * inset);
    }
    return bounds;
}

std::optional<QRectF> normalizedFaceFrame(const std::optional<QRectF> &panel, const QRectF &capture)
{
    if (!panel || !(capture.width() > 0) || !(capture.height() > 0))
        return std::nullopt;
    const QRectF &f = *panel;
    const double area = f.width() * f.height();
    // Written as negated comparisons so that NaN sizes are rejected too.
    if (!(f.width() > 0 && f.height() > 0 && area > 0))
        return std::nullopt;
    const QRectF inside = f.intersected(capture);
    const double insideArea = inside.isValid() ? inside.width() * inside.height() : 0;
    // Exactly half is too little. In a 1000 × 500 capture at the origin, a 200 × 100 panel at
    // (850, 50) has 0.75 inside and gives 0.85, 0.1, 0.15, 0.2; at x = 900 it gives nothing.
    if (!(insideArea / area > 0.5))
        return std::nullopt;
    const double x = std::clamp((inside.left() - capture.left()) / capture.width(), 0.0, 1.0);
    const double y = std::clamp((inside.top() - capture.top()) / capture.height(), 0.0, 1.0);
    const double w = std::clamp(inside.width() / capture.width(), 0.05, 1.0);
    const double h = std::clamp(inside.height() / capture.height(), 0.05, 1.0);
    return QRectF(x, y, w, h);
}

double recordingCornerRadius(const QRectF &frame, double radius)
{
    if (!(shorterSide(frame.size()) > 0))
        return radius;
    return makesCircle(radius, frame.size()) ? kRecordingCircleRadius : radius;
}

double storedRadius(std::optional<double> stored)
{
    // NaN compares false with 0, so only the finiteness test catches it.
    if (!stored || !std::isfinite(*stored) || *stored < 0)
        return kDefaultCornerRadius;
    return *stored;
}

QString frameToString(const QRectF &frame)
{
    const auto n = [](double v) { return QString::number(v, 'g', 12); };
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(n(frame.x()), n(frame.y()), n(frame.width()), n(frame.height()));
}

QRectF frameFromString(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("[-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?"));
    double values[4] = { 0, 0, 0, 0 };
    int count = 0;
    for (auto it = number.globalMatch(text); it.hasNext() && count < 4;) {
        const double v = it.next().captured().toDouble();
        // An overflowing number such as 1e999 becomes 0 but keeps its slot, so the numbers after
        // it do not shift.
        values[count++] = std::isfinite(v) ? v : 0;
    }
    return QRectF(values[0], values[1], values[2], values[3]);
}

} // namespace ombrix::capture::FaceCameraGeometry
