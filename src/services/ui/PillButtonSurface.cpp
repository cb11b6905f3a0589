/*
 * Paints the filled pill over its shadow and supplies its colours, taking the fill from the
 * theme's text colour and the label from its button background.
 */
#include "services/ui/PillButtonSurface.h"

#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"

#include <QPainter>
#include <QPainterPath>

namespace ombrix::app::PillButtonSurface {

QMarginsF shadowMargins()
{
    // Left, top, right, bottom; the bottom is deepest because paint() shifts the shadow 2 points
    // down.
    return { 3, 2, 3, 5 };
}

QColor labelColor()
{
    return KovaTheme::color(KovaTheme::Color::buttonBackground);
}

QColor fillColor()
{
    return KovaTheme::color(KovaTheme::Color::textPrimary);
}

void paint(QPainter &painter, const QRectF &shape, qreal cornerRadius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    KovaGlassSurface::paintShadow(painter, shape, cornerRadius, 0.12, 6, 2);
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    painter.fillPath(path, fillColor());
    painter.restore();
}

} // namespace ombrix::app::PillButtonSurface
