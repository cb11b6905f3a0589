/*
 * Reduces a trim and its speed ramps to a sorted, non-overlapping, trim-relative ramp list. The
 * constructor does the clipping and adds up the output duration once. Frame times then look their
 * position up in that list through SpeedRampTimeMap, and the pieces walk the same list, so both
 * follow the same ramps.
 */
#include "render/ExportTimeMap.h"

#include "model/SpeedRampTimeMap.h"
#include "render/SceneRenderSnapshot.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace ombrix::render {

ExportTimeMap::ExportTimeMap(double trimStart, double trimEnd, const QList<model::SpeedRamp> &ramps)
    : m_trimStart(std::isfinite(trimStart) ? trimStart : 0)
{
    const double span = trimEnd - trimStart;
    m_span = span > 0 && std::isfinite(span) ? span : 0;

    QList<model::SpeedRamp> kept;
    for (const model::SpeedRamp &ramp : ramps) {
        if (!std::isfinite(ramp.start) || !std::isfinite(ramp.end))
            continue;
        model::SpeedRamp clipped = ramp;
        clipped.start = std::clamp(ramp.start - m_trimStart, 0.0, m_span);
        clipped.end = std::clamp(ramp.end - m_trimStart, 0.0, m_span);
        kept.append(clipped);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.start < b.start; });

    double previousEnd = 0;
    double saved = 0;
    for (model::SpeedRamp ramp : kept) {
        // Relies on the sort above: after a ramp from 2 to 6, one from 4 to 8 shrinks to 6 to 8,
        // and one from 3 to 5 is dropped by the next check.
        ramp.start = std::max(ramp.start, previousEnd);
        if (!(ramp.end > ramp.start))
            continue;
        ramp.speed = ramp.effectiveSpeed();
        previousEnd = ramp.end;
        // With trim 10 to 20, a ramp from 12 to 16 at speed 2 is kept as 2 to 6 and saves 4 - 4 /
        // 2 = 2 seconds, leaving 8 of output. A speed below 1 makes the term negative and
        // lengthens the output.
        saved += ramp.length() - ramp.length() / ramp.speed;
        m_ramps.append(ramp);
    }
    const double duration = m_span - saved;
    m_outputDuration = duration > 0 && std::isfinite(duration) ? duration : 0;
}

ExportTimeMap::ExportTimeMap(const SceneRenderSnapshot &snapshot)
    : ExportTimeMap(snapshot.trimStart, snapshot.trimEnd, snapshot.speedRamps)
{
}

int ExportTimeMap::frameCount(int fps) const
{
    if (fps < 1)
        return 1;
    const double frames = std::ceil(m_outputDuration * fps);
    if (!(frames >= 1))
        return 1;
    return frames >= double(INT_MAX) ? INT_MAX : int(frames);
}

double ExportTimeMap::sourceTime(double outputTime) const
{
    return model::SpeedRampTimeMap::sourceTime(m_ramps, outputTime);
}

double ExportTimeMap::frameTime(std::int64_t index, int fps) const
{
    return timelineTime(double(index) / double(std::max(fps, 1)));
}

QList<ExportTimeMap::Piece> ExportTimeMap::pieces() const
{
    QList<Piece> result;
    if (m_span <= 0)
        return result;
    double timeline = 0;
    double output = 0;
    // Moves both cursors together and skips empty stretches, so a ramp that starts at 0 gets no
    // piece before it.
    auto add = [&](double timelineEnd, double speed) {
        const double length = timelineEnd - timeline;
        if (length <= 0)
            return;
        const double outputLength = length / speed;
        result.append(Piece { output, outputLength, m_trimStart + timeline, length, speed });
        timeline = timelineEnd;
        output += outputLength;
    };
    for (const model::SpeedRamp &ramp : m_ramps) {
        add(ramp.start, 1.0);
        add(ramp.end, ramp.speed);
    }
    add(m_span, 1.0);
    return result;
}

} // namespace ombrix::render
