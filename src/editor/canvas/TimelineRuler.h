#pragma once

#include <QFont>
#include <QStaticText>
#include <QString>

#include <vector>

class QPainter;

namespace ombrix::editor {

// The ruler's label and tick spacing, in seconds, for the seconds the panel shows.
struct RulerIntervals {
    double major = 1;
    double minor = 0.2;
};

RulerIntervals rulerIntervals(double visibleSeconds);
// The number of labels (or minor ticks) for a shown length: index 0 to count - 1, the
// last at or just past the end.
int rulerTickCount(double shownLength, double interval);
// A ruler label: "0.5s", "12.5s" or "1m0.5s" when not whole, else "45s", "1m", "1m30s"
// (C locale).
QString rulerLabel(double seconds);

struct TimelineGeometry;
struct TimelinePalette;

// Draws the ruler row of the timeline: minor ticks (every fifth taller and darker,
// under a label) and time labels, only those within the painted stretch. The label
// texts are laid out once per shown length and interval, not per paint.
class TimelineRulerPainter {
public:
    TimelineRulerPainter();
    // Paints content x from..to of the ruler, its top at y 0.
    void paint(
        QPainter &painter, const TimelineGeometry &geometry, const TimelinePalette &palette, double from, double to);
    // What the last paint used.
    const RulerIntervals &intervals() const { return m_intervals; }
    const QFont &font() const { return m_font; }

private:
    void prepare(const TimelineGeometry &geometry);

    QFont m_font;
    RulerIntervals m_intervals;
    double m_shownLength = -1;
    std::vector<QStaticText> m_labels;
    double m_widestLabel = 0;
};

} // namespace ombrix::editor
