/*
 * Draws a faint full ring with a stronger arc over it and turns the arc by a timer. The timer runs
 * from the show event to the hide event, and the angle is kept in between.
 */
#include "services/ui/BusySpinner.h"

#include "services/KovaTheme.h"

#include <QPainter>

namespace ombrix::app {

// The theme colour is read once, here; afterwards only setColor() changes it.
BusySpinner::BusySpinner(int diameter, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_color(KovaTheme::color(KovaTheme::Color::textSecondary))
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 30 degrees every 50 ms make a full turn in 600 ms.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void BusySpinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At a diameter of 16 the pen is 2 wide and the ring 12 across, so the stroke's outer edge
    // stays inside the widget.
    const qreal width = std::max(1.5, m_diameter / 8.0);
    const QRectF ring = QRectF(rect()).adjusted(width, width, -width, -width);
    QColor track = m_color;
    track.setAlphaF(track.alphaF() * 0.25f);
    painter.setPen(QPen(track, width));
    painter.drawEllipse(ring);
    QPen pen(m_color, width);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Angles are in sixteenths of a degree and count anticlockwise, so the minus sign turns the
    // arc clockwise.
    painter.drawArc(ring, -m_angle * 16, 100 * 16);
}

void BusySpinner::showEvent(QShowEvent *)
{
    m_timer.start();
}

void BusySpinner::hideEvent(QHideEvent *)
{
    m_timer.stop();
}

} // namespace ombrix::app
