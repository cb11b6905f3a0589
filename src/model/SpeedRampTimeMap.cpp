#include "model/SpeedRampTimeMap.h"

#include <algorithm>
#include <cmath>

namespace ombrix::model::SpeedRampTimeMap {

namespace {

// A strict weak order even with NaN starts (plain `<` is not one, and std::sort
// needs one): numbers in order, NaN after them.
bool startsEarlier(const SpeedRamp &a, const SpeedRamp &b)
{
    if (std::isnan(a.start))
        return false;
    if (std::isnan(b.start))
        return true;
    return a.start < b.start;
}

bool startsLater(const SpeedRamp &a, const SpeedRamp &b)
{
    if (std::isnan(a.start))
        return false;
    if (std::isnan(b.start))
        return true;
    return a.start > b.start;
}

} // namespace

QList<ScaleOp> scaleOps(const QList<SpeedRamp> &ramps, double offset)
{
    QList<SpeedRamp> sorted = ramps;
    std::stable_sort(sorted.begin(), sorted.end(), startsLater);
    QList<ScaleOp> ops;
    ops.reserve(sorted.size());
    for (const SpeedRamp &ramp : sorted) {
        const double length = ramp.length();
        ops.append(ScaleOp { ramp.start - offset, length, length / ramp.effectiveSpeed() });
    }
    return ops;
}

double sourceTime(const QList<SpeedRamp> &ramps, double outputTime)
{
    const double t = outputTime;
    if (ramps.isEmpty())
        return t;
    QList<SpeedRamp> sorted = ramps;
    std::stable_sort(sorted.begin(), sorted.end(), startsEarlier);
    // Output time removed by the ramps walked so far (negative where slow ramps added time).
    double saved = 0;
    for (const SpeedRamp &ramp : sorted) {
        const double outStart = ramp.start - saved;
        if (outStart >= t)
            return t + saved;
        const double length = ramp.length();
        const double speed = ramp.effectiveSpeed();
        const double outLength = length / speed;
        const double outEnd = outStart + outLength;
        if (outEnd > t || std::isnan(outEnd))
            return ramp.start + (t - outStart) * speed;
        saved += length - outLength;
    }
    return t + saved;
}

} // namespace ombrix::model::SpeedRampTimeMap
