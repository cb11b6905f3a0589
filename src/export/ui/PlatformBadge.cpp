/*
 * Draws a platform's mark as a gradient-filled rounded square with a glyph on top. The drawing
 * sits in a static function that takes a painter and a box, so it works with or without a widget;
 * the widget's paint event just passes its own rectangle and pixel ratio. Colours come from one
 * lookup per platform, and the glyph is either a tinted symbol or a letter. Measures are fractions
 * of the square's side, apart from the edge's fixed width.
 */
#include "export/ui/PlatformBadge.h"

#include "services/ui/SymbolImage.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ombrix::exporting {

namespace {

QColor rgb(double r, double g, double b)
{
    return QColor::fromRgbF(float(r), float(g), float(b));
}

struct Look {
    QColor start;
    QColor end;
    QColor glyph;
};

Look lookOf(SocialPlatform platform)
{
    switch (platform) {
    case SocialPlatform::x:
        return { rgb(0.08, 0.08, 0.08), rgb(0, 0, 0), Qt::white };
    case SocialPlatform::linkedin:
        return { rgb(0.07, 0.45, 0.74), rgb(0.04, 0.36, 0.62), Qt::white };
    case SocialPlatform::youtube:
        return { rgb(0.92, 0.16, 0.16), rgb(0.78, 0.1, 0.1), Qt::white };
    case SocialPlatform::notion:
        return { rgb(0.98, 0.98, 0.98), rgb(0.88, 0.88, 0.88), Qt::black };
    case SocialPlatform::messages:
        return { rgb(0.2, 0.78, 0.35), rgb(0.13, 0.62, 0.27), Qt::white };
    }
    // Reached only by a value outside the enumeration; it gives a black square, on which paint
    // draws no glyph.
    return { Qt::black, Qt::black, Qt::white };
}

void drawSymbol(QPainter &painter, const QString &name, const QRectF &box, qreal points, const QPointF &shift,
    const QColor &tint, qreal dpr)
{
    // The pixmap's box is 15 % larger than the symbol's nominal size and rounded up: 11 points
    // give 12.65, so 13.
    const int side = qCeil(points * 1.15);
    const QPixmap pixmap = app::SymbolImage::pixmap(name, QSize(side, side), tint, dpr);
    if (pixmap.isNull())
        return;
    // Centring needs the size in painter units, while the source rectangle below is in pixels. A
    // 26-pixel pixmap with a ratio of 2 is 13 units wide, so it starts 6.5 units left of the
    // centre.
    const QSizeF logical = pixmap.deviceIndependentSize();
    painter.drawPixmap(QRectF(box.center() + shift - QPointF(logical.width() / 2, logical.height() / 2), logical),
        pixmap, QRectF(pixmap.rect()));
}

void drawText(QPainter &painter, const QString &text, const QRectF &box, qreal points, QFont::StyleHint hint,
    const QPointF &shift, const QColor &tint)
{
    QFont font;
    font.setStyleHint(hint);
    if (hint == QFont::Serif)
        font.setFamily(QStringLiteral("serif"));
    // Qt accepts only pixel sizes above zero, so a tiny badge still asks for 1.
    font.setPixelSize(std::max(1, qRound(points)));
    font.setWeight(QFont::Black);
    painter.setFont(font);
    painter.setPen(tint);
    painter.drawText(box.translated(shift), Qt::AlignCenter, text);
}

} // namespace

PlatformBadge::PlatformBadge(SocialPlatform platform, qreal side, QWidget *parent)
    : QWidget(parent)
    , m_platform(platform)
    , m_side(side)
{
    // Clicks pass through to the widget underneath, so the badge does not block the row it sits
    // in.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

QSize PlatformBadge::sizeHint() const
{
    // A fractional side is rounded up so the mark is not cut off: 18.5 gives 19.
    const int side = qCeil(m_side);
    return { side, side };
}

void PlatformBadge::paint(QPainter &painter, const QRectF &box, SocialPlatform platform, qreal dpr)
{
    // The largest centred square is used, so a box that is not square does not stretch the mark:
    // 30 by 20 gives a square of 20 with 5 free on the left and right.
    const qreal size = std::min(box.width(), box.height());
    const QRectF square(box.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
    const Look look = lookOf(platform);
    // Paired with the restore at the end, so the caller's pen, font and render hints come back
    // unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath shape;
    shape.addRoundedRect(square, 0.22 * size, 0.22 * size);
    QLinearGradient fill(square.topLeft(), square.bottomRight());
    fill.setColorAt(0, look.start);
    fill.setColorAt(1, look.end);
    painter.fillPath(shape, fill);
    QPen edge(QColor(255, 255, 255, 26)); // 10 %
    edge.setWidthF(0.5);
    painter.setPen(edge);
    painter.drawPath(shape);

    switch (platform) {
    case SocialPlatform::x:
        drawSymbol(painter, QStringLiteral("xmark"), square, 0.55 * size, {}, look.glyph, dpr);
        break;
    case SocialPlatform::linkedin:
        drawText(painter, QStringLiteral("in"), square, 0.55 * size, QFont::SansSerif, { 0, -0.02 * size }, look.glyph);
        break;
    case SocialPlatform::youtube:
        // The triangle is moved slightly right of the centre: by 1 unit when the side is 50.
        drawSymbol(painter, QStringLiteral("play.fill"), square, 0.45 * size, { 0.02 * size, 0 }, look.glyph, dpr);
        break;
    case SocialPlatform::notion:
        drawText(painter, QStringLiteral("N"), square, 0.62 * size, QFont::Serif, {}, look.glyph);
        break;
    case SocialPlatform::messages:
        drawSymbol(painter, QStringLiteral("envelope.fill"), square, 0.55 * size, {}, look.glyph, dpr);
        break;
    }
    painter.restore();
}

void PlatformBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_platform, devicePixelRatioF());
}

} // namespace ombrix::exporting
