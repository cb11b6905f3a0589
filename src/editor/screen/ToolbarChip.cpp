/*
 * Paints a toolbar button made of a symbol and a title on a card or glass surface. The setters
 * store the look and schedule a repaint, and those that affect the size also ask for a new layout.
 * paintEvent first lays down the surface from the highlight and the tint, then draws the content
 * in the colour chosen by foreground(). sizeHint and paintEvent share the same symbol, spacing and
 * text measures and must be kept in step.
 */
#include "editor/screen/ToolbarChip.h"

#include "editor/screen/EditorSurfaces.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace ombrix::editor {

namespace {
constexpr int kSpacing = 5;
constexpr int kVerticalMargin = 5;
} // namespace

ToolbarChip::ToolbarChip(const QString &symbol, const QString &title, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
{
    setText(title);
    setAccessibleName(title);
    setFont(app::kovaFont(12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Theme colours are read in paintEvent, so repainting is enough when the appearance changes.
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        qOverload<>(&QWidget::update));
}

// The symbol's box depends on m_symbolSize, not on the picture, so a new symbol needs no new
// layout.
void ToolbarChip::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void ToolbarChip::setSymbolSize(qreal points)
{
    m_symbolSize = points;
    updateGeometry();
    update();
}

void ToolbarChip::setTint(const std::optional<QColor> &tint)
{
    m_tint = tint;
    update();
}

void ToolbarChip::setHighlighted(bool highlighted, const std::optional<QColor> &foreground)
{
    // The foreground takes part in the comparison, so a change of colour alone still repaints.
    if (highlighted == m_highlighted && foreground == m_foreground)
        return;
    m_highlighted = highlighted;
    m_foreground = foreground;
    update();
}

void ToolbarChip::setSymbolColor(const std::optional<QColor> &color)
{
    m_symbolColor = color;
    update();
}

void ToolbarChip::setSurface(Surface surface)
{
    m_surface = surface;
    // Glass has side margins of 10 against 9 for the card, so the chip grows or shrinks by 2
    // points.
    updateGeometry();
    update();
}

QSize ToolbarChip::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The default symbol of 10 points takes a 12-point box; a card chip is then 9 + 12 + 5 + 9 =
    // 35 points wider than its title. Fractional sizes round up.
    const int symbol = int(std::ceil(m_symbolSize + 2));
    const int width = sideMargin() + symbol + kSpacing + metrics.horizontalAdvance(text()) + sideMargin();
    const int height = std::max(symbol, metrics.height()) + 2 * kVerticalMargin;
    return { width, height };
}

// The highlight wins over the tint: a chip with both draws its content in the highlight's
// foreground, or in the secondary text colour when none was given.
QColor ToolbarChip::foreground() const
{
    using app::KovaTheme::Color;
    if (m_tint && !m_highlighted)
        return *m_tint;
    if (m_highlighted && m_foreground)
        return *m_foreground;
    return app::KovaTheme::color(Color::textSecondary);
}

bool ToolbarChip::event(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutRequest)
        updateGeometry();
    // The base class still gets the event after the geometry update, because it carries the
    // button's own mouse, key and focus handling.
    return QAbstractButton::event(event);
}

void ToolbarChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_surface == Surface::glass) {
        // On glass the highlight shows as a denser surface, 0.58 against 0.34, plus the orange
        // wash below. The tint does not affect this surface, only the content.
        app::KovaGlassSurface::paint(p, frame, { 9, m_highlighted ? 0.58 : 0.34, false });
        if (m_highlighted) {
            QPainterPath shape;
            shape.addRoundedRect(frame, 9, 9);
            p.fillPath(shape, app::withOpacity(app::KovaTheme::color(app::KovaTheme::Color::orange), 0.12));
        }
    } else {
        // A tint alone counts as highlighted for the card. Without one the surface receives an
        // empty tint and uses its own default.
        paintTintedCardSurface(p, frame, m_highlighted || m_tint.has_value(), m_tint, 7);
    }
    // Set after the surface is painted, so pressing fades the symbol, the title and the focus
    // outline.
    if (isDown())
        p.setOpacity(0.7);
    const QColor fg = foreground();
    const QFontMetrics metrics(font());
    const qreal symbolSide = m_symbolSize + 2;
    const qreal contentWidth = symbolSide + kSpacing + metrics.horizontalAdvance(text());
    const qreal left = (width() - contentWidth) / 2;
    // The pixmap is requested at the device pixel ratio to stay sharp on dense screens; a separate
    // symbol colour replaces the title's colour here only.
    const QPixmap picture = app::SymbolImage::pixmap(
        m_symbol, QSize(int(symbolSide), int(symbolSide)), m_symbolColor.value_or(fg), devicePixelRatioF());
    p.drawPixmap(QPointF(left, (height() - symbolSide) / 2), picture);
    p.setPen(fg);
    p.setFont(font());
    // Starts at the title's left edge and is as wide as the chip, which leaves the left-aligned
    // text room to spare.
    p.drawText(QRectF(left + symbolSide + kSpacing, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (hasFocus()) {
        p.setPen(QPen(app::withOpacity(fg, 0.6), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame.adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
    }
}

} // namespace ombrix::editor
