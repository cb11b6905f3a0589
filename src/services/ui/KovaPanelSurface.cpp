/*
 * Works out a column's inset card and paints it, shadow first and fill on top, and restores the
 * painter's state afterwards.
 */
#include "services/ui/KovaPanelSurface.h"

#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"

#include <QPainter>
#include <QPainterPath>

namespace ombrix::app::KovaPanelSurface {

QRectF cardRect(const QRectF &column, qreal padding)
{
    return column.adjusted(padding, padding, -padding, -padding);
}

void paintCard(QPainter &painter, const QRectF &column, qreal cornerRadius, qreal padding)
{
    const QRectF card = cardRect(column, padding);
    // Padding of half the column's width or height leaves nothing to paint: a column 20 wide with
    // padding 10 gives a card 0 wide.
    if (card.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    KovaGlassSurface::paintShadow(painter, card, cornerRadius, kShadowOpacity, kShadowRadius, kShadowOffsetY);
    QPainterPath shape;
    shape.addRoundedRect(card, cornerRadius, cornerRadius);
    painter.fillPath(shape, KovaTheme::color(KovaTheme::Color::paneBackground));
    painter.restore();
}

} // namespace ombrix::app::KovaPanelSurface
