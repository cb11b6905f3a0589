#include "render/compose/RoundedClipPath.h"

#include <algorithm>
#include <cmath>

namespace ombrix::render {

QPainterPath roundedClipPath(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const QRectF r = rect.normalized();
    const double m = std::min(r.width(), r.height());
    const double corner = std::isnan(radius) ? 0.0 : std::max(radius, 0.0);
    if (corner >= 999 || m / 2 - 0.5 <= corner) {
        path.addEllipse(QRectF(r.center().x() - m / 2, r.center().y() - m / 2, m, m));
    } else {
        const double c = std::min(m / 2, corner);
        if (c > 0)
            path.addRoundedRect(r, c, c);
        else
            path.addRect(r);
    }
    return path;
}

} // namespace ombrix::render
