/*
 * Draws a self-painted push button that shows whether a recording runs, as a dot or a symbol
 * beside a title. The Look given at construction supplies both states' titles and symbols, and
 * setRunning swaps between them. The indicator width and the text metrics feed both sizeHint and
 * paintEvent, so the measured size and the painted content have to change together. Clicks are
 * left to QAbstractButton: the chip does not flip its own state, its owner calls setRunning.
 */
#include "editor/screen/TakeChip.h"

#include "editor/screen/EditorSurfaces.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace ombrix::editor {

namespace {
// Between the side margins a dot chip holds 9 + 5 + the title's width, so it asks for the title's
// width plus 32.
constexpr int kTakeChipSideMargin = 9;
constexpr int kTakeChipVerticalMargin = 5;
constexpr int kTakeChipSpacing = 5;
} // namespace

TakeChip::TakeChip(Look look, QWidget *parent)
    : QAbstractButton(parent)
    , m_look(std::move(look))
{
    setText(m_look.idleTitle);
    setAccessibleName(m_look.idleTitle);
    setFont(app::kovaFont(12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The colours are looked up while painting, so a repaint is all that a change of appearance
    // needs.
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        qOverload<>(&QWidget::update));
}

void TakeChip::setRunning(bool running)
{
    // Returning early on an unchanged state lets callers repeat the current state without a new
    // layout or repaint.
    if (running == m_running)
        return;
    m_running = running;
    const QString title = running ? m_look.runningTitle : m_look.idleTitle;
    setText(title);
    setAccessibleName(title);
    // The two titles can differ in width and the size policy is fixed, so the layout has to ask
    // for the size hint again.
    updateGeometry();
    update();
}

// An empty idle symbol selects the dot for both states; runningSymbol is not consulted then. A
// symbol gets 2 points more than its nominal size, 12 in all.
qreal TakeChip::indicatorWidth() const
{
    return m_look.idleSymbol.isEmpty() ? kDotSize : kSymbolSize + 2;
}

QSize TakeChip::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int indicator = int(std::ceil(indicatorWidth()));
    const int width
        = kTakeChipSideMargin + indicator + kTakeChipSpacing + metrics.horizontalAdvance(text()) + kTakeChipSideMargin;
    // The taller of indicator and text sets the height, so a small font cannot squeeze the
    // indicator.
    const int height = std::max(indicator, metrics.height()) + 2 * kTakeChipVerticalMargin;
    return { width, height };
}

void TakeChip::changeEvent(QEvent *event)
{
    // paintEvent dims a disabled chip, so the switch has to trigger a repaint; the size stays the
    // same.
    if (event->type() == QEvent::EnabledChange)
        update();
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QAbstractButton::changeEvent(event);
}

void TakeChip::paintEvent(QPaintEvent *)
{
    using app::KovaTheme::Color;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(kDisabledOpacity);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintTintedCardSurface(p, frame, m_running, std::nullopt, 7);
    // Multiplied rather than set, so the opacity already chosen for a disabled chip is kept as a
    // factor. It comes after the surface, so pressing dims the content drawn from here on.
    if (isDown())
        p.setOpacity(p.opacity() * 0.7);

    const QColor red = app::KovaTheme::color(Color::red);
    const QColor titleColor = m_running ? red : app::KovaTheme::color(Color::textSecondary);
    const QFontMetrics metrics(font());
    const qreal indicator = indicatorWidth();
    const qreal contentWidth = indicator + kTakeChipSpacing + metrics.horizontalAdvance(text());
    // Centres indicator and title as one block; at the hinted width this gives the 9-point side
    // margin again.
    const qreal left = (width() - contentWidth) / 2;
    const QPointF centre(left + indicator / 2, height() / 2.0);
    if (m_look.idleSymbol.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(app::withOpacity(red, m_running ? 1.0 : 0.7));
        p.drawEllipse(centre, kDotSize / 2, kDotSize / 2);
        if (m_running) {
            // The radius is 9 × 1.6 / 2 = 7.2, and the 2-point pen reaches 8.2 from the centre.
            // That is 3.7 beyond the dot's edge, within the 5-point gap to the title, so the ring
            // needs no room in the layout.
            const qreal ring = kDotSize * kRingScale / 2;
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(app::withOpacity(red, 0.4), 2));
            p.drawEllipse(centre, ring, ring);
        }
    } else {
        const QString symbol = m_running ? m_look.runningSymbol : m_look.idleSymbol;
        const QPixmap picture
            = app::SymbolImage::pixmap(symbol, QSize(int(indicator), int(indicator)), titleColor, devicePixelRatioF());
        p.drawPixmap(QPointF(left, (height() - indicator) / 2), picture);
    }
    p.setPen(titleColor);
    p.setFont(font());
    // The rectangle is deliberately as wide as the whole chip: the text is left-aligned, so only
    // its left edge matters and rounding cannot cut the title short.
    p.drawText(
        QRectF(left + indicator + kTakeChipSpacing, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (hasFocus()) {
        p.setPen(QPen(app::withOpacity(titleColor, 0.6), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame.adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
    }
}

} // namespace ombrix::editor
