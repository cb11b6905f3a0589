#pragma once

#include <QPointF>
#include <QRectF>

#include <optional>

namespace ombrix::model {

// Where a point of the captured frame (fractions, x from the left, y from the top)
// lands in a view that shows only the crop rectangle (fractions of the captured
// frame) stretched over its whole size. A crop with a width or height of 0 or less
// counts as no crop and leaves the point as it is. With a crop, a point outside it
// gives nothing (points on its edges are kept, at 0 or 1); inside, the point is
// re-expressed as fractions of the crop. A point that is not a finite number gives
// nothing: there is nowhere to draw it. Pure; safe on any thread.
inline std::optional<QPointF> mapPointIntoCrop(const QPointF &point, const std::optional<QRectF> &cropRect)
{
    if (!qIsFinite(point.x()) || !qIsFinite(point.y()))
        return std::nullopt;
    if (!cropRect || !(cropRect->width() > 0) || !(cropRect->height() > 0))
        return point;
    const QRectF &crop = *cropRect;
    const double left = crop.x();
    const double top = crop.y();
    const double right = left + crop.width();
    const double bottom = top + crop.height();
    // Written as "inside" so that a crop with a bound that is not a number keeps nothing.
    if (!(left <= point.x() && point.x() <= right && top <= point.y() && point.y() <= bottom))
        return std::nullopt;
    return QPointF((point.x() - left) / crop.width(), (point.y() - top) / crop.height());
}

} // namespace ombrix::model
