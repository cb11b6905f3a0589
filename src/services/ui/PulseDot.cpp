/*
 * Paints a dot with a swelling halo, driven by a looping animation whose value becomes m_phase and
 * triggers a repaint. The animation is created on the first show, then stopped and restarted as
 * the widget is hidden and shown.
 */
#include "services/ui/PulseDot.h"

#include "services/KovaTheme.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace ombrix::mainwindow {

PulseDot::PulseDot(int dotDiameter, QWidget *parent)
    : QWidget(parent)
    , m_diameter(dotDiameter)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

QSize PulseDot::sizeHint() const
{
    // Rounded up so the full halo fits: a dot of 8 needs 13.6, so the side is 14.
    const int side = int(std::ceil(m_diameter * kHaloScale));
    return { side, side };
}

void PulseDot::setPhase(double phase)
{
    // While the animation runs, its next value replaces a phase set here.
    m_phase = std::clamp(phase, 0.0, 1.0);
    update();
}

void PulseDot::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Starting the stopped animation again begins from 0, so the existing object is reused and the
    // signal is connected once.
    if (m_animation) {
        m_animation->start();
        return;
    }
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(kPeriodMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_phase = value.toDouble();
        update();
    });
    m_animation->start();
}

void PulseDot::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_animation)
        m_animation->stop();
}

bool PulseDot::isPulsing() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void PulseDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre = QRectF(rect()).center();
    const QColor danger = app::KovaTheme::color(app::KovaTheme::Color::solidRed);

    // The halo behind: 35 % red, growing to 1.7 times while fading from 85 % to nothing.
    const double scale = 1.0 + (kHaloScale - 1.0) * m_phase;
    // Halfway, at phase 0.5, the scale is 1.35 and the opacity 0.425, which makes the halo's alpha
    // about 0.15.
    const double opacity = 0.85 * (1.0 - m_phase);
    QColor halo = danger;
    halo.setAlphaF(float(0.35 * opacity));
    painter.setBrush(halo);
    const double haloRadius = m_diameter * scale / 2.0;
    painter.drawEllipse(centre, haloRadius, haloRadius);

    // Drawn last to stay solid; at phase 0 the halo is exactly the dot's size and hidden beneath
    // it.
    painter.setBrush(danger);
    painter.drawEllipse(centre, m_diameter / 2.0, m_diameter / 2.0);
}

} // namespace ombrix::mainwindow
