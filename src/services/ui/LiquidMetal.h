#pragma once

#include <QColor>
#include <QPushButton>
#include <QRectF>

#include <functional>
#include <optional>

class QPainter;

namespace ombrix::app {

// The finish of primary buttons: a rounded gradient capsule with a sheen, a bright
// border, a rim highlight, a drop shadow and, optionally, a band of light sweeping
// across every 5.5 s.
enum class LiquidMetalStyle { blue, ink, chrome, recording };

struct LiquidMetalStyleValues {
    QColor content;
    QColor base[3];
    double sheenTop;
    double sheenClearAt;
    double sheenBottom;
    double border;
    double rimTop;
    QColor rimBottom;
    QColor shadow;
    double shadowRadius;
    double shadowOffsetY;
};
const LiquidMetalStyleValues &liquidMetalValues(LiquidMetalStyle style);

// Seconds since 1 January 2001 UTC, the reference of the shine's cycle.
double liquidMetalReferenceTime();
// The band's horizontal phase at time t: −1.4 at rest, sweeping to 1.4 during 1.1 s
// of each 5.5 s cycle, then 1.4 at rest.
double liquidMetalShinePhase(double t);
// Whether the band is inside the shape (the sweep), so that a repaint shows change.
bool liquidMetalShineVisible(double t);

// Paints the finish in `rect` (the shadow reaches outside it). `shinePhase` none: no
// band. The blurred shadow is cached per size and style.
void paintLiquidMetal(
    QPainter &p, const QRectF &rect, LiquidMetalStyle style, qreal cornerRadius, std::optional<double> shinePhase);

// Whether motion is reduced: the injected answer when set, else the desktop's
// animations-off setting where one is known.
bool liquidMetalReduceMotion();
void setLiquidMetalReduceMotionForTesting(std::optional<bool> reduce);

// A push button wearing the finish; its label in the style's content colour. Every
// shining button shares one timer, which runs only while some shining button is
// visible and repaints only during the sweep.
class LiquidMetalButton final : public QPushButton {
    Q_OBJECT
public:
    LiquidMetalButton(
        const QString &text, LiquidMetalStyle style, qreal cornerRadius, bool shine, QWidget *parent = nullptr);
    ~LiquidMetalButton() override;

    LiquidMetalStyle style() const { return m_style; }
    void setLiquidMetalStyle(LiquidMetalStyle style);
    bool shine() const { return m_shine; }
    void setShine(bool shine);

    // The time the next paint draws at; tests fix it.
    static void setClockForTesting(std::function<double()> clock);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    LiquidMetalStyle m_style;
    qreal m_cornerRadius;
    bool m_shine;
};

} // namespace ombrix::app
