/*
 * Paints the glass surface from back to front: optional shadow, fill, then border. Fill and border
 * colours are looked up on each call, so a repaint is enough after the appearance changes.
 */
#include "services/ui/KovaGlassSurface.h"

#include "services/KovaTheme.h"

#include <QPainter>

namespace ombrix::app {

QFont kovaFont(qreal points, QFont::Weight weight)
{
    QFont font;
    // A pixel size does not vary with the screen's DPI. Fractions are rounded, so 12.5 becomes 13.
    font.setPixelSize(qRound(points));
    font.setWeight(weight);
    return font;
}

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

namespace KovaGlassSurface {

void paintShadow(QPainter &painter, const QRectF &rect, qreal corner, qreal opacity, qreal radius, qreal offsetY)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    // The shapes overlap, so their faint alphas add up towards the middle. With a radius of 16
    // they grow by 8 pixels down to 1; an opacity of 0.14 gives each an alpha of 4. Below an
    // opacity of 8/255 the alpha is cut to 0 and nothing shows.
    const int rings = 8;
    for (int i = rings; i > 0; --i) {
        const qreal grow = radius * i / rings / 2.0;
        QPainterPath ring;
        ring.addRoundedRect(
            rect.translated(0, offsetY).adjusted(-grow, -grow, grow, grow), corner + grow, corner + grow);
        painter.fillPath(ring, QColor(0, 0, 0, int(opacity * 255 / rings)));
    }
    painter.restore();
}

void paint(QPainter &painter, const QRectF &rect, const Style &style)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (style.shadow)
        paintShadow(painter, rect, style.corner, 0.14, 16, 8);
    QPainterPath shape;
    shape.addRoundedRect(rect, style.corner, style.corner);
    painter.fillPath(shape, KovaTheme::color(KovaTheme::Color::glassFill));
    if (style.strokeOpacity > 0) {
        const qreal width = 0.5;
        QPainterPath inner;
        // A stroke lies half on each side of its path. Moving the path in by 0.25, and reducing
        // the corner equally, keeps the whole border inside the fill.
        const QRectF inset = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
        inner.addRoundedRect(inset, style.corner - width / 2, style.corner - width / 2);
        QPen pen(withOpacity(KovaTheme::color(KovaTheme::Color::border), style.strokeOpacity), width);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setCapStyle(Qt::FlatCap);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(inner);
    }
    painter.restore();
}

} // namespace KovaGlassSurface
} // namespace ombrix::app
