/*
 * Draws a row of rounded bars whose heights blend between a still level and a travelling sine
 * wave. One looping animation supplies the shared phase, and one ease per bar moves that bar's mix
 * between 0 and 1; painting combines the two. Motion runs only while it is both requested and the
 * widget is visible, so the show and hide events start and stop it as well as the setter.
 */
#include "voice/ui/WaveformBars.h"

#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace ombrix::voice {

// The count is capped by the number of heights before the list is moved, which works because
// m_barCount is declared ahead of m_heights.
WaveformBars::WaveformBars(int barCount, QList<double> heights, QWidget *parent)
    : QWidget(parent)
    , m_barCount(std::min<int>(barCount, int(heights.size())))
    , m_heights(std::move(heights))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_mix = QList<double>(m_barCount, 0.0);

    m_phaseAnimation = new QVariantAnimation(this);
    m_phaseAnimation->setStartValue(0.0);
    // The sine has the same value at 0 and 2π, so the endless loop wraps without a jump.
    m_phaseAnimation->setEndValue(2 * std::numbers::pi);
    m_phaseAnimation->setDuration(1500);
    m_phaseAnimation->setLoopCount(-1);
    m_phaseAnimation->setEasingCurve(QEasingCurve::Linear);
    connect(m_phaseAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_phase = value.toDouble();
        update();
    });
    for (int i = 0; i < m_barCount; ++i) {
        auto *ease = new QVariantAnimation(this);
        ease->setDuration(400);
        ease->setEasingCurve(QEasingCurve::InOutSine);
        connect(ease, &QVariantAnimation::valueChanged, this, [this, i](const QVariant &value) {
            m_mix[i] = value.toDouble();
            update();
        });
        m_eases.append(ease);
    }
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        qOverload<>(&QWidget::update));
}

WaveformBars::~WaveformBars() = default;

double WaveformBars::barHeight(int index, double phase, const QList<double> &heights, bool animating)
{
    if (!animating || index < 0 || index >= heights.size())
        return kStillHeight;
    // With the standard heights, bar 2 at phase 0 gives |sin(1.6)| × 12 + 3, about 15. The tallest
    // possible bar is 14 + 3 = 17, inside the 18 high frame.
    return std::abs(std::sin(double(index) * 0.8 + phase)) * heights.at(index) + kStillHeight;
}

double WaveformBars::currentBarHeight(int index) const
{
    const double moving = barHeight(index, m_phase, m_heights, true);
    const double mix = index >= 0 && index < m_mix.size() ? m_mix.at(index) : 0.0;
    // A moving height of 15 at mix 0.5 is drawn at 3 + 12 × 0.5 = 9.
    return kStillHeight + (moving - kStillHeight) * mix;
}

bool WaveformBars::isMoving() const
{
    if (m_phaseAnimation->state() == QAbstractAnimation::Running)
        return true;
    for (const QVariantAnimation *ease : m_eases) {
        if (ease->state() == QAbstractAnimation::Running)
            return true;
    }
    return false;
}

QSize WaveformBars::sizeHint() const
{
    const double width = m_barCount * kBarWidth + std::max(0, m_barCount - 1) * kSpacing;
    return QSize(int(std::ceil(width)), int(kFrameHeight));
}

void WaveformBars::setAnimating(bool animating)
{
    if (animating == m_animating)
        return;
    m_animating = animating;
    // While hidden, a start is only remembered in m_animating, and showEvent acts on it.
    if (animating && isVisible())
        startMotion();
    else if (!animating)
        stopMotion(!isVisible());
    update();
}

void WaveformBars::startMotion()
{
    m_phaseAnimation->start();
    for (int i = 0; i < m_eases.size(); ++i) {
        QVariantAnimation *ease = m_eases.at(i);
        ease->stop();
        // Starting from the current mix lets a bar caught halfway through easing out rise again
        // without a jump.
        ease->setStartValue(m_mix.at(i));
        ease->setEndValue(1.0);
        // Bar 3 waits 180 ms. The state is checked again when the timer fires, since the bars may
        // have been stopped or hidden meanwhile.
        QTimer::singleShot(int(std::lround(i * 60.0)), ease, [this, ease] {
            if (m_animating && isVisible())
                ease->start();
        });
    }
}

void WaveformBars::stopMotion(bool immediately)
{
    m_phaseAnimation->stop();
    m_phase = 0;
    for (int i = 0; i < m_eases.size(); ++i) {
        QVariantAnimation *ease = m_eases.at(i);
        ease->stop();
        if (immediately) {
            m_mix[i] = 0;
            continue;
        }
        ease->setStartValue(m_mix.at(i));
        ease->setEndValue(0.0);
        ease->start();
    }
}

void WaveformBars::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_animating)
        startMotion();
}

void WaveformBars::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // m_animating is left as it is, so showing the widget again resumes the motion from still
    // bars.
    stopMotion(true);
}

void WaveformBars::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(app::withOpacity(app::KovaTheme::color(app::KovaTheme::Color::blue), 0.7));
    const double top = (height() - kFrameHeight) / 2;
    for (int i = 0; i < m_barCount; ++i) {
        const double h = currentBarHeight(i);
        // Bars grow from the frame's middle: in a widget 30 high, top is 6 and a bar 9 high starts
        // at 10.5.
        const QRectF bar(i * (kBarWidth + kSpacing), top + (kFrameHeight - h) / 2, kBarWidth, h);
        painter.drawRoundedRect(bar, kBarWidth / 2, kBarWidth / 2);
    }
}

} // namespace ombrix::voice
