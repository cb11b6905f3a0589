#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace ombrix {

// Exact geometry comparisons. Qt's operator== on QRectF/QPointF is fuzzy; stored
// records compare exactly. Rectangles compare in standardized form (a negative
// width or height is flipped), and a NaN component never compares equal.
inline QRectF standardized(const QRectF &r)
{
    return r.normalized();
}

inline bool exactlyEqual(const QPointF &a, const QPointF &b)
{
    return a.x() == b.x() && a.y() == b.y();
}
inline bool exactlyEqual(const QSizeF &a, const QSizeF &b)
{
    return a.width() == b.width() && a.height() == b.height();
}
inline bool exactlyEqual(const QRectF &a, const QRectF &b)
{
    const QRectF sa = standardized(a);
    const QRectF sb = standardized(b);
    return sa.x() == sb.x() && sa.y() == sb.y() && sa.width() == sb.width() && sa.height() == sb.height();
}

} // namespace ombrix
