/*
 * Turns a frame number and the elapsed time into the fraction and status line shown during a
 * render. frameProgressReport() thins the frames to about two reports per second of output and
 * passes a clamped fraction to renderTimeRemainingText(), which extrapolates linearly and words
 * the estimate through durationText(). Nothing is kept between calls, so a report depends on its
 * arguments alone.
 */
#include "render/RenderProgress.h"

#include <algorithm>
#include <cmath>

namespace ombrix::render {

int reportInterval(int fps)
{
    return std::max(fps / 2, 1);
}

QString durationText(double seconds)
{
    double rounded = std::ceil(seconds);
    // Written as a negation so that NaN, like zero and negative durations, reads as 1 s.
    if (!(rounded >= 1))
        rounded = 1;
    // Durations past a year say as much as a year would.
    const auto s = static_cast<long long>(std::min(rounded, 31536000.0));
    if (s < 60)
        return QStringLiteral("about %1s").arg(s);
    if (s < 600) {
        if (s % 60 == 0)
            return QStringLiteral("about %1m").arg(s / 60);
        return QStringLiteral("about %1m %2s").arg(s / 60).arg(s % 60);
    }
    // 601 s gives 11 minutes; 3541 s gives 60 and so takes the hour branch.
    const auto m = static_cast<long long>(std::ceil(double(s) / 60.0));
    if (m <= 59)
        return QStringLiteral("about %1m").arg(m);
    if (m % 60 == 0)
        return QStringLiteral("about %1h").arg(m / 60);
    return QStringLiteral("about %1h %2m").arg(m / 60).arg(m % 60);
}

QString renderTimeRemainingText(double elapsedSeconds, double fraction)
{
    const double f = std::isnan(fraction) ? 1.0 : std::clamp(fraction, 0.0, 1.0);
    if (!(elapsedSeconds >= 1) || f < 0.02)
        return QStringLiteral("estimating time remaining");
    if (f >= 0.995)
        return QStringLiteral("finishing up");
    // A quarter done after 30 s leaves 0.75 * 30 / 0.25 = 90 s.
    const double remaining = (1 - f) * elapsedSeconds / f;
    if (!std::isfinite(remaining) || remaining <= 1)
        return QStringLiteral("finishing up");
    return durationText(remaining) + QStringLiteral(" remaining");
}

std::optional<FrameReport> frameProgressReport(int index, int fps, int totalFrames, double elapsedSeconds)
{
    if (index % reportInterval(fps) != 0)
        return std::nullopt;
    const double done = double(index) + 1;
    const double frames = double(std::max(totalFrames, 1));
    const double etaFraction = std::min(std::max(done, 1.0), frames) / frames;
    return FrameReport { renderTimeRemainingText(elapsedSeconds, etaFraction), done / frames };
}

} // namespace ombrix::render
