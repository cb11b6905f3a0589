/*
 * Draws a push button entirely from its Look, in place of the widget style's drawing. The
 * constructor turns the look's text settings into the widget font, and sizeHint measures the label
 * in that font and adds the padding. paintEvent then works from back to front: shadow, fill,
 * outline, focus ring, label. Theme colours are looked up during painting, so a change of
 * appearance needs no more than a repaint.
 */
#include "services/ui/SurfaceButton.h"

#include "services/ui/PillButtonSurface.h"

#include <QPainter>
#include <QPainterPath>

namespace ombrix::app {

namespace {

void fillShape(QPainter &p, const QRectF &rect, qreal radius, const QColor &color, qreal opacity)
{
    // The opacity scales the colour's own alpha instead of replacing it: a colour at alpha 0.5
    // drawn with 0.85 ends up at 0.425.
    QColor c = color;
    c.setAlphaF(float(c.alphaF() * opacity));
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    p.fillPath(path, c);
}

} // namespace

SurfaceButton::SurfaceButton(const QString &text, Look look, QWidget *parent)
    : QPushButton(text, parent)
    , m_look(look)
{
    QFont f = font();
    f.setPixelSize(look.pixelSize);
    f.setWeight(look.weight);
    setFont(f);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    connect(&KovaTheme::appearanceNotifier(), &KovaTheme::AppearanceNotifier::appearanceChanged, this,
        qOverload<>(&QWidget::update));
}

QSize SurfaceButton::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    const QMargins &m = m_look.padding;
    const QSize content(text.width() + m.left() + m.right(), text.height() + m.top() + m.bottom());
    if (m_look.pill) {
        const QMarginsF shadow = PillButtonSurface::shadowMargins();
        return content + QSize(qCeil(shadow.left() + shadow.right()), qCeil(shadow.top() + shadow.bottom()));
    }
    // The extra height makes up for the strip that paintEvent leaves free below the shape for the
    // shadow.
    return content + QSize(0, m_look.shadow ? 3 : 0);
}

void SurfaceButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF shape = m_look.pill ? QRectF(rect()).marginsRemoved(PillButtonSurface::shadowMargins())
                               : QRectF(rect()).adjusted(1, 1, -1, m_look.shadow ? -3 : -1);
    // A negative radius becomes half the height: a shape 30 points high gets 15, which turns its
    // ends into half circles.
    const qreal radius = m_look.radius < 0 ? shape.height() / 2 : m_look.radius;
    if (m_look.pill) {
        // The opacity stays set on the painter, so the pill's label, drawn last, fades too.
        if (!isEnabled())
            p.setOpacity(0.55);
        PillButtonSurface::paint(p, shape, radius);
        if (isDown())
            fillShape(p, shape, radius, PillButtonSurface::labelColor(), 0.12);
    } else {
        if (m_look.shadow) {
            // A soft shadow: a few widening translucent outlines, 2 points down.
            for (int i = 3; i >= 1; --i)
                fillShape(p, shape.translated(0, 2).adjusted(-i * 0.7, -i * 0.4, i * 0.7, i * 0.7), radius + i,
                    KovaTheme::color(*m_look.shadow), m_look.shadowOpacity / 3);
        }
        fillShape(p, shape, radius, KovaTheme::color(m_look.fill), isDown() ? 0.85 : 1.0);
        if (m_look.outline) {
            QColor c = KovaTheme::color(*m_look.outline);
            c.setAlphaF(float(c.alphaF() * 0.55));
            // A pen is centred on its path, so the half-point inset keeps the 1 point line inside
            // the fill.
            QPainterPath path;
            path.addRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
            p.strokePath(path, QPen(c, 1));
        }
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        QPainterPath path;
        path.addRoundedRect(shape.adjusted(-0.5, -0.5, 0.5, 0.5), radius + 1, radius + 1);
        p.strokePath(path, QPen(KovaTheme::color(KovaTheme::Color::blue), 1));
    }
    if (m_look.pill)
        p.setPen(PillButtonSurface::labelColor());
    else
        p.setPen(m_look.whiteText ? QColor(Qt::white) : KovaTheme::color(m_look.text));
    p.drawText(shape, Qt::AlignCenter, text());
}

} // namespace ombrix::app
