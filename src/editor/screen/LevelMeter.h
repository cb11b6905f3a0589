#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

namespace ombrix::editor {

// A live input level as a row of bars: green for the first 60 % of the row, yellow to
// 80 %, red beyond, each lit (opaque) while its position lies below the level and dim
// (20 %) otherwise. The bars share the width equally, 1.5 points apart, as tall as the
// meter, with corners of 1 point. It draws only when a new level is set. GUI thread.
class LevelMeter final : public QWidget {
    Q_OBJECT
public:
    // The voice take's meter beside its chip.
    static constexpr int kVoiceTakeBarCount = 12;
    static constexpr QSize kVoiceTakeSize { 48, 14 };
    static constexpr qreal kBarSpacing = 1.5;
    static constexpr qreal kDimOpacity = 0.2;

    enum class Tone { green, yellow, red };
    struct Bar {
        Tone tone = Tone::green;
        bool lit = false;
        friend bool operator==(const Bar &, const Bar &) = default;
    };
    // The bars of `barCount` (none for zero or a negative count) at `level`: bar i sits
    // at i / barCount (single precision), lit when that is below the level.
    static QList<Bar> bars(float level, int barCount);
    static QColor color(Tone tone);

    explicit LevelMeter(QWidget *parent = nullptr);

    float level() const { return m_level; }
    void setLevel(float level);
    int barCount() const { return m_barCount; }
    void setBarCount(int count);

    QSize sizeHint() const override { return kVoiceTakeSize; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    float m_level = 0;
    int m_barCount = kVoiceTakeBarCount;
};

} // namespace ombrix::editor
