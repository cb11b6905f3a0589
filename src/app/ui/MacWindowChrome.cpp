/*
 * Paints a window title bar with the render code's own height and drawing functions. The widget's
 * fixed height and the painted bar both derive from barHeight(), and the automatic style is
 * resolved at each paint, so a change of appearance needs no more than a repaint.
 */
#include "app/ui/MacWindowChrome.h"

#include "render/compose/FrameGeometry.h"
#include "render/compose/WindowChrome.h"
#include "services/KovaTheme.h"

#include <QPainter>

namespace ombrix::app {

MacWindowChrome::MacWindowChrome(
    QString title, double cornerRadius, model::MacWindowChromeStyle style, double canvasHeight, QWidget *parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_cornerRadius(cornerRadius)
    , m_style(style)
    , m_canvasHeight(canvasHeight)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Widget heights are whole pixels, so the bar height is rounded up to leave room for all of
    // it: a bar of 27.2 gets a widget 28 high, while paintEvent() still draws 27.2.
    setFixedHeight(qCeil(barHeight(m_canvasHeight)));
    connect(&KovaTheme::appearanceNotifier(), &KovaTheme::AppearanceNotifier::appearanceChanged, this,
        qOverload<>(&QWidget::update));
}

double MacWindowChrome::barHeight(double canvasHeight)
{
    return render::chromeBarHeight(true, canvasHeight);
}

// An explicit style wins over the appearance: light stays light in a dark appearance, while
// automatic becomes dark there.
model::MacWindowChromeStyle MacWindowChrome::resolvedStyle(model::MacWindowChromeStyle style, bool darkAppearance)
{
    if (style != model::MacWindowChromeStyle::automatic)
        return style;
    return darkAppearance ? model::MacWindowChromeStyle::dark : model::MacWindowChromeStyle::light;
}

void MacWindowChrome::setTitle(const QString &title)
{
    m_title = title;
    update();
}

void MacWindowChrome::setStyle(model::MacWindowChromeStyle style)
{
    m_style = style;
    update();
}

void MacWindowChrome::setCanvasHeight(double canvasHeight)
{
    m_canvasHeight = canvasHeight;
    setFixedHeight(qCeil(barHeight(m_canvasHeight)));
}

QSize MacWindowChrome::sizeHint() const
{
    // The width is only a preference, as the horizontal policy lets the bar expand; the height
    // matches the fixed one.
    return { 480, qCeil(barHeight(m_canvasHeight)) };
}

void MacWindowChrome::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const bool dark = KovaTheme::currentAppearance() == Appearance::Dark;
    const QRectF bar(0, 0, width(), barHeight(m_canvasHeight));
    render::drawWindowChrome(p, resolvedStyle(m_style, dark), m_title, bar, 1.0);
}

} // namespace ombrix::app
