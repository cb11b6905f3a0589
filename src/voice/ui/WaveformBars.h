#pragma once

#include <QList>
#include <QWidget>

class QVariantAnimation;

namespace ombrix::voice {

// The preview's level meter: thin accent capsules, 2.5 wide with 2 between, in a frame
// 18 high. Still, every bar is 3 high; moving, bar i is |sin(i × 0.8 + phase)| ×
// heights[i] + 3 high, the phase looping over 2π every 1.5 s, each bar easing in and
// out over 0.4 s, 0.06 s after the one before. No animation runs while the bars are
// still or hidden.
class WaveformBars : public QWidget {
    Q_OBJECT
public:
    static constexpr double kBarWidth = 2.5;
    static constexpr double kSpacing = 2;
    static constexpr double kFrameHeight = 18;
    static constexpr double kStillHeight = 3;
    static inline const QList<double> kStandardHeights { 4, 8, 12, 6, 10, 14, 5, 9 };

    explicit WaveformBars(int barCount = 8, QList<double> heights = kStandardHeights, QWidget *parent = nullptr);
    ~WaveformBars() override;

    // The height of bar `index` at `phase`.
    static double barHeight(int index, double phase, const QList<double> &heights, bool animating);

    void setAnimating(bool animating);
    bool isAnimating() const { return m_animating; }
    double phase() const { return m_phase; }
    // The height bar `index` is drawn at now (its ease applied).
    double currentBarHeight(int index) const;
    // Whether any animation is running.
    bool isMoving() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void startMotion();
    void stopMotion(bool immediately);

    int m_barCount;
    QList<double> m_heights;
    bool m_animating = false;
    double m_phase = 0;
    QVariantAnimation *m_phaseAnimation = nullptr;
    QList<QVariantAnimation *> m_eases;
    QList<double> m_mix; // per bar: 0 still, 1 moving
};

} // namespace ombrix::voice
