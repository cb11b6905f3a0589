/*
 * Chooses the tick spacing of the time ruler, formats its labels and paints the part that is
 * exposed. The painter's paint first calls prepare, which picks the spacing from the seconds in
 * view and lays out the labels again only if the spacing or the shown length has changed. It then
 * turns the x range into tick numbers and draws the minor ticks, then the labels.
 */
#include "editor/canvas/TimelineRuler.h"

#include "editor/canvas/TimelineGeometry.h"
#include "editor/canvas/TimelineLaneItem.h"

#include <QFontDatabase>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

RulerIntervals rulerIntervals(double visibleSeconds)
{
    struct Row {
        double below;
        double major;
    };
    static constexpr Row rows[]
        = { { 5, 0.5 }, { 10, 1 }, { 30, 2 }, { 60, 5 }, { 180, 10 }, { 600, 30 }, { 1800, 60 } };
    double major = 120;
    // The rows rise, and the first limit above the visible time wins. The test is strict: 9.9 s
    // gives a label each second, 10 s falls to the next row and gives one every 2 s. From 1800 s
    // on, the 120 s default stays.
    for (const Row &row : rows) {
        if (visibleSeconds < row.below) {
            major = row.major;
            break;
        }
    }
    // Each row gives five minor steps to a major one, which the i % 5 test in paint relies on. The
    // smallest row, 0.5 / 5, lands on the 0.1 floor.
    return { major, std::max(major / 5, 0.1) };
}

int rulerTickCount(double shownLength, double interval)
{
    // A hair of tolerance so that 7.5 / 0.2 (37.5000...01 in binary) is not a tick more.
    const double steps = std::ceil(shownLength / interval - 1e-9);
    // The extra one counts the tick at 0: 7.5 s at 2 s steps gives ceil(3.75) + 1 = 5 ticks, at 0,
    // 2, 4, 6 and 8. A negative length still gives one.
    return int(std::max(steps, 0.0)) + 1;
}

QString rulerLabel(double t)
{
    if (t != std::floor(t)) {
        // Half-second labels of a zoomed-in ruler keep their fraction past 10 s too, so
        // that 12.5 s does not read "13s" beside 13 s.
        if (t < 60)
            return QString::number(t, 'f', 1) + QLatin1Char('s');
        const double minutes = std::floor(t / 60);
        return QString::number(static_cast<long long>(minutes)) + QLatin1Char('m')
            + QString::number(t - minutes * 60, 'f', 1) + QLatin1Char('s');
    }
    const auto s = static_cast<long long>(std::round(t));
    if (s <= 59)
        return QString::number(s) + QLatin1Char('s');
    if (s % 60 == 0)
        return QString::number(s / 60) + QLatin1Char('m');
    return QString::number(s / 60) + QLatin1Char('m') + QString::number(s % 60) + QLatin1Char('s');
}

TimelineRulerPainter::TimelineRulerPainter()
    : m_font(QFontDatabase::systemFont(QFontDatabase::FixedFont))
{
    m_font.setPixelSize(10);
    m_font.setWeight(QFont::Normal);
}

void TimelineRulerPainter::prepare(const TimelineGeometry &geometry)
{
    // Zooming in shortens the time in view: 60 s at zoom 4 is 15 s, so labels stand 2 s apart. The
    // floor avoids a division by zero.
    const RulerIntervals intervals = rulerIntervals(geometry.shownLength / std::max(geometry.zoomScale, 0.001));
    // Exact comparison is enough, since these are stored copies of values computed the same way.
    if (intervals.major == m_intervals.major && intervals.minor == m_intervals.minor
        && geometry.shownLength == m_shownLength && !m_labels.empty())
        return;
    m_intervals = intervals;
    m_shownLength = geometry.shownLength;
    const int count = rulerTickCount(geometry.shownLength, intervals.major);
    m_labels.clear();
    m_labels.reserve(size_t(count));
    m_widestLabel = 0;
    for (int i = 0; i < count; ++i) {
        QStaticText text(rulerLabel(i * intervals.major));
        text.setTextFormat(Qt::PlainText);
        text.setPerformanceHint(QStaticText::AggressiveCaching);
        text.prepare(QTransform(), m_font);
        m_widestLabel = std::max(m_widestLabel, text.size().width());
        m_labels.push_back(std::move(text));
    }
}

void TimelineRulerPainter::paint(
    QPainter &painter, const TimelineGeometry &g, const TimelinePalette &palette, double from, double to)
{
    prepare(g);
    const double perSecond = g.trackWidth / g.shownLength;
    // Both index helpers go one tick beyond the exposed edge and then clamp to the ticks that
    // exist, so rounding cannot drop a tick at the border.
    const auto firstIndex = [&](double x, double interval) {
        return std::max(0, int(std::floor((x - TimelineGeometry::edgeInset) / perSecond / interval)) - 1);
    };
    const auto lastIndex = [&](double x, double interval, int count) {
        return std::min(count - 1, int(std::ceil((x - TimelineGeometry::edgeInset) / perSecond / interval)) + 1);
    };

    QColor strong = palette.muted;
    strong.setAlphaF(0.5f);
    QColor faint = palette.muted;
    faint.setAlphaF(0.22f);
    const int minorCount = rulerTickCount(g.shownLength, m_intervals.minor);
    const int i1 = lastIndex(to, m_intervals.minor, minorCount);
    for (int i = firstIndex(from, m_intervals.minor); i <= i1; ++i) {
        const bool tall = i % 5 == 0;
        painter.fillRect(QRectF(g.x(i * m_intervals.minor), 13, 1, tall ? 5 : 3), tall ? strong : faint);
    }

    painter.setFont(m_font);
    painter.setPen(palette.muted);
    const int labelCount = int(m_labels.size());
    const int j1 = lastIndex(to, m_intervals.major, labelCount);
    // A label starts 3 points right of its tick and may be as wide as the widest one, so a tick
    // left of the exposed stretch can still have text inside it.
    for (int j = firstIndex(from - 3 - m_widestLabel, m_intervals.major); j <= j1; ++j)
        painter.drawStaticText(QPointF(g.x(j * m_intervals.major) + 3, 0), m_labels[size_t(j)]);
}

} // namespace ombrix::editor
