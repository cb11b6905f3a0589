/*
 * Draws the recording outline and the "REC" badge as a see-through layer that takes no mouse
 * input. The badge is laid out once in unscaled units by badgeLayout(), which both paintEvent()
 * and badgeRect() use, so the reported rectangle matches the drawn capsule. The outline follows
 * the widget's scale exactly, while the badge stops shrinking at kSmallestBadgeScale.
 */
#include "editor/screen/PreviewFaceTakeFrame.h"

#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ombrix::editor {

namespace {

const QString kText = QStringLiteral("REC");

// The badge in badge units (scale 1): padded 8 from the corner, 7 × 3 inside the
// capsule, an 8 × 8 dot, 5 of spacing, then the word.
struct BadgeLayout {
    QRectF capsule;
    QRectF dot;
    QPointF textOrigin;
};

// Lays the badge out from the font's metrics. With a word 20 wide and 11 high, the capsule is 47
// by 17 at (8, 8), the dot starts at (15, 12.5) and the word at x 28. The text origin is a
// baseline point, as drawText expects, hence the added ascent.
BadgeLayout badgeLayout(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(kText);
    const double contentHeight = std::max(8.0, metrics.height());
    BadgeLayout layout;
    layout.capsule = QRectF(8, 8, 7 + 8 + 5 + textWidth + 7, 3 + contentHeight + 3);
    layout.dot = QRectF(8 + 7, 8 + 3 + (contentHeight - 8) / 2, 8, 8);
    layout.textOrigin = QPointF(8 + 7 + 8 + 5, 8 + 3 + (contentHeight - metrics.height()) / 2 + metrics.ascent());
    return layout;
}

QFont badgeFont()
{
    return app::kovaFont(9, QFont::Bold);
}

} // namespace

PreviewFaceTakeFrame::PreviewFaceTakeFrame(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("previewFaceTakeFrame"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName(QStringLiteral("Recording face take"));
}

void PreviewFaceTakeFrame::setScale(double scale)
{
    if (scale == m_scale)
        return;
    m_scale = scale;
    update();
}

QRectF PreviewFaceTakeFrame::badgeRect() const
{
    // At scale 0.5 the badge is still drawn at 0.75, so its capsule starts 6 pixels from the
    // corner instead of 4.
    const double badgeScale = std::max(m_scale, kSmallestBadgeScale);
    const QRectF capsule = badgeLayout(badgeFont()).capsule;
    return QRectF(capsule.topLeft() * badgeScale, capsule.size() * badgeScale);
}

void PreviewFaceTakeFrame::paintEvent(QPaintEvent *)
{
    using Color = app::KovaTheme::Color;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor red = app::KovaTheme::color(Color::solidRed);

    // The outline, 2 units wide, centred on the camera's rounded edge.
    const double line = 2 * m_scale;
    QPainterPath outline;
    // A stroke lies half on each side of its path, so the path is inset by half the line to keep
    // the full width inside the widget: at scale 0.5 the line is 1 pixel and the inset 0.5.
    outline.addRoundedRect(
        QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2), kCorner * m_scale, kCorner * m_scale);
    p.setPen(QPen(red, line));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);

    // The badge, clipped to the camera's shape like the camera itself.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCorner * m_scale, kCorner * m_scale);
    // Set before the painter is scaled, because the shape is in widget pixels and the badge in its
    // own units.
    p.setClipPath(shape);
    const double badgeScale = std::max(m_scale, kSmallestBadgeScale);
    p.scale(badgeScale, badgeScale);
    const QFont font = badgeFont();
    const BadgeLayout layout = badgeLayout(font);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, qRound(0.55 * 255)));
    p.drawRoundedRect(layout.capsule, layout.capsule.height() / 2, layout.capsule.height() / 2);
    p.setBrush(red);
    p.drawEllipse(layout.dot);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(layout.textOrigin, kText);
}

} // namespace ombrix::editor
