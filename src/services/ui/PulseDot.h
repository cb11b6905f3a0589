#pragma once

#include <QWidget>

class QVariantAnimation;

namespace ombrix::mainwindow {

// The live-recording indicator: a solid red dot with a halo that keeps swelling to
// 1.7 times the dot and fading out, every 1.2 s (ease-out, never reversing), while it
// is shown: hiding it stops the animation (no repaints of a dot nobody sees), showing
// it again starts a new swell. The widget is large enough for the halo; the dot is
// centred in it.
class PulseDot final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHaloScale = 1.7;
    static constexpr int kPeriodMs = 1200;

    explicit PulseDot(int dotDiameter, QWidget *parent = nullptr);

    int dotDiameter() const { return m_diameter; }
    // Where the halo stands in its swell, 0 to 1 (0 until first shown).
    double phase() const { return m_phase; }
    bool isPulsing() const;
    // Draws the dot at a given phase of the halo (screenshots of the swell).
    void setPhase(double phase);

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_diameter;
    double m_phase = 0;
    QVariantAnimation *m_animation = nullptr;
};

} // namespace ombrix::mainwindow
