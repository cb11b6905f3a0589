/*
 * Draws an input level as a row of coloured bars. bars works out the tone and light of each bar
 * from the level alone, and paintEvent lays them out and fills them. A new level, another bar
 * count or a change of appearance asks for a repaint.
 */
#include "editor/screen/LevelMeter.h"

#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"

#include <QPainter>
#include <QPainterPath>

namespace ombrix::editor {

QList<LevelMeter::Bar> LevelMeter::bars(float level, int barCount)
{
    QList<Bar> result;
    if (barCount <= 0)
        return result;
    result.reserve(barCount);
    for (int i = 0; i < barCount; ++i) {
        // With 12 bars, bars 0 to 7 are green (7/12 = 0.58), 8 and 9 yellow, 10 and 11 red. A
        // level of 0.5 lights bars 0 to 5; a level of 0 lights none, since 0 is not below 0.
        const float t = float(i) / float(barCount);
        Bar bar;
        bar.tone = t < 0.6f ? Tone::green : t < 0.8f ? Tone::yellow : Tone::red;
        bar.lit = t < level;
        result.append(bar);
    }
    return result;
}

QColor LevelMeter::color(Tone tone)
{
    using app::KovaTheme::Color;
    switch (tone) {
    case Tone::green:
        return app::KovaTheme::color(Color::green);
    case Tone::yellow:
        return QColor::fromRgbF(1.0f, 0.8f, 0.0f);
    case Tone::red:
        break;
    }
    return app::KovaTheme::color(Color::red);
}

LevelMeter::LevelMeter(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("editor.levelMeter"));
    setFixedSize(kVoiceTakeSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        qOverload<>(&QWidget::update));
}

void LevelMeter::setLevel(float level)
{
    m_level = level;
    update();
}

void LevelMeter::setBarCount(int count)
{
    if (count == m_barCount)
        return;
    m_barCount = count;
    update();
}

void LevelMeter::paintEvent(QPaintEvent *)
{
    const QList<Bar> shown = bars(m_level, m_barCount);
    if (shown.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal n = qreal(shown.size());
    // At 48 points and 12 bars this is (48 - 16.5) / 12 = 2.625. The lower bound keeps the width
    // from going negative when the gaps alone exceed the meter.
    const qreal barWidth = std::max<qreal>((width() - kBarSpacing * (n - 1)) / n, 0);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QRectF bar(qreal(i) * (barWidth + kBarSpacing), 0, barWidth, height());
        QPainterPath shape;
        shape.addRoundedRect(bar, 1, 1);
        p.fillPath(shape, app::withOpacity(color(shown[i].tone), shown[i].lit ? 1.0 : kDimOpacity));
    }
}

} // namespace ombrix::editor
