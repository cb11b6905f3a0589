/*
 * Takes a moment on the edited timeline to a moment in the recording, and from there to a pointer
 * position, exact or smoothed. Both position look-ups round the time down to whole milliseconds
 * the same way, then search the samples by halving. They therefore need the samples in ascending
 * time order, which they do not check. No state is kept between calls.
 */
#include "editor/model/CursorTrackLookup.h"

#include "model/ClipComposition.h"

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

// Whole milliseconds of a finite time in seconds, truncated toward zero and kept
// inside the range of the sample times.
std::optional<qint64> wholeMilliseconds(double seconds)
{
    if (!std::isfinite(seconds))
        return std::nullopt;
    // Just under the largest qint64 (about 9.22e18), so the cast stays defined and the smoothing
    // window can still be added or subtracted without overflow.
    constexpr double kLimit = 9.0e18;
    return static_cast<qint64>(std::clamp(seconds * 1000.0, -kLimit, kLimit));
}

} // namespace

std::optional<double> sourceTime(const QList<model::Clip> &clips, double timelineTime)
{
    if (clips.isEmpty())
        return timelineTime;
    if (const auto mapping = model::clipMapping(clips, timelineTime))
        return mapping->sourceTime;
    return std::nullopt;
}

std::optional<QPointF> cursorPosition(const QList<library::CursorTelemetryPoint> &points, double sourceTime)
{
    if (points.isEmpty())
        return std::nullopt;
    const std::optional<qint64> msOrNothing = wholeMilliseconds(sourceTime);
    if (!msOrNothing)
        return std::nullopt;
    const qint64 ms = *msOrNothing;
    const auto &first = points.first();
    if (first.t >= ms)
        return QPointF(first.cx, first.cy);
    const auto &last = points.last();
    if (last.t <= ms)
        return QPointF(last.cx, last.cy);

    // The two early returns leave first.t < ms < last.t, so there are at least two samples here.
    // The loop keeps points[lo].t <= ms < points[hi].t until the two are neighbours.
    qsizetype lo = 0;
    qsizetype hi = points.size() - 1;
    while (lo + 1 < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (points.at(mid).t > ms)
            hi = mid;
        else
            lo = mid;
    }
    const auto &a = points.at(lo);
    const auto &b = points.at(hi);
    const double span = std::max(static_cast<double>(b.t - a.t), 1.0);
    // With samples at 100 and 133 ms and a time of 110 ms, f is 10 / 33, so the result lies about
    // 30% of the way from a to b.
    const double f = std::clamp(static_cast<double>(ms - a.t) / span, 0.0, 1.0);
    return QPointF(a.cx + (b.cx - a.cx) * f, a.cy + (b.cy - a.cy) * f);
}

double cursorSmoothingSigmaMs(double cameraSmoothing)
{
    // NaN is caught first because std::clamp would pass it through.
    const double smoothing = std::isnan(cameraSmoothing) ? 0.0 : std::clamp(cameraSmoothing, 0.0, 1.0);
    return 80.0 + 620.0 * smoothing;
}

std::optional<QPointF> smoothedCursorPosition(
    const QList<library::CursorTelemetryPoint> &points, double sourceTime, double cameraSmoothing)
{
    if (points.isEmpty())
        return std::nullopt;
    const std::optional<qint64> msOrNothing = wholeMilliseconds(sourceTime);
    if (!msOrNothing)
        return std::nullopt;
    const qint64 ms = *msOrNothing;
    const double sigma = cursorSmoothingSigmaMs(cameraSmoothing);
    // The window grows with sigma: 280 ms to each side at sigma 80, 1365 ms at sigma 390
    // (smoothing 0.5).
    const auto half = static_cast<qint64>(3.5 * sigma);
    const qint64 from = ms - half;
    const qint64 to = ms + half;

    auto it = std::lower_bound(points.cbegin(), points.cend(), from,
        [](const library::CursorTelemetryPoint &point, qint64 value) { return point.t < value; });
    if (it == points.cend() || it->t > to)
        return std::nullopt;

    double sumX = 0;
    double sumY = 0;
    double sumWeight = 0;
    for (; it != points.cend() && it->t <= to; ++it) {
        const double d = static_cast<double>(it->t - ms) / sigma;
        const double w = std::exp(-0.5 * d * d);
        sumX += w * it->cx;
        sumY += w * it->cy;
        sumWeight += w;
    }
    // Written as a negated comparison so that a NaN sum also gives nothing instead of reaching the
    // divisions.
    if (!(sumWeight > 0))
        return std::nullopt;
    return QPointF(sumX / sumWeight, sumY / sumWeight);
}

} // namespace ombrix::editor
