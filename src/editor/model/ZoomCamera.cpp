/*
 * Turns zoom regions into a single camera for a timeline time. Each region gets a weight from its
 * ramps, the weighted scales and aims are averaged, and the largest weight decides how far that
 * average pulls away from the neutral camera. The functions hold no state, so they can be called
 * for times in any order.
 */
#include "editor/model/ZoomCamera.h"

#include "editor/model/CursorTrackLookup.h"

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

// Lower bound for the divisors below, in seconds, so that a zero-length ramp or region does not
// divide by zero.
constexpr double kMinimumRampLength = 0.001;

double clamp01(double value)
{
    // std::clamp hands a NaN straight back, because both of its comparisons fail, so NaN is caught
    // first.
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

double smootherstep(double p)
{
    return p * p * p * (p * (6 * p - 15) + 10);
}

QPointF regionFocus(const ZoomRegion &region, const ZoomCameraInputs &inputs, double t)
{
    const QPointF fixed(region.focusX, region.focusY);
    if (!region.followCursor)
        return fixed;
    if (inputs.cinematicFocus) {
        const std::optional<CinematicFocusDetection> detection = inputs.cinematicFocus->focusDetection(t);
        if (!detection || !detection->tracksSubject())
            return fixed;
        return detection->normalizedRect.center();
    }
    const std::optional<double> source = sourceTime(inputs.clips, t);
    if (!source)
        return fixed;
    return smoothedCursorPosition(inputs.cursorPoints, *source, inputs.cameraSmoothing).value_or(fixed);
}

} // namespace

ZoomEaseRamps zoomEaseRamps(const ZoomRegion &region)
{
    const double e = clamp01(region.easeSpeed);
    double a = 0.3 + (0.95 - 0.3) * e;
    double b = 0.45 + 0.95 * e;
    double length = region.end - region.start;
    // Negated so that a NaN length becomes 0 as well as a negative one.
    if (!(length > 0))
        length = 0;
    // At easeSpeed 0 the ramps want 0.3 + 0.45 = 0.75 s. A 0.5 s region scales both by 0.5 / 0.75,
    // giving 0.2 s in and 0.3 s out.
    if (length < a + b) {
        const double factor = length / std::max(a + b, kMinimumRampLength);
        a *= factor;
        b *= factor;
    }
    return { a, b };
}

double zoomRegionWeight(const ZoomRegion &region, double t)
{
    const ZoomEaseRamps ramps = zoomEaseRamps(region);
    const double a = ramps.easeIn;
    const double b = ramps.easeOut;
    // Written so that a NaN time or bound gives no weight.
    if (!(t >= region.start - a) || !(t <= region.end + b))
        return 0;
    if (region.start <= t && t <= region.end)
        return 1;
    double p = 0;
    if (t < region.start)
        p = (t - (region.start - a)) / std::max(a, kMinimumRampLength);
    else if (t > region.end)
        p = ((region.end + b) - t) / std::max(b, kMinimumRampLength);
    else
        return 0; // end < t < start: an inverted region
    const double w = smootherstep(clamp01(p));
    return w > 0 ? w : 0;
}

double zoomAmount(const QList<ZoomRegion> &regions, double t)
{
    double largest = 0;
    for (const ZoomRegion &region : regions)
        largest = std::max(largest, zoomRegionWeight(region, t));
    return largest;
}

ZoomCamera zoomCamera(const ZoomCameraInputs &inputs, double t)
{
    double sumWeight = 0;
    double sumScale = 0;
    double sumX = 0;
    double sumY = 0;
    double largest = 0;
    for (const ZoomRegion &region : inputs.zoomRegions) {
        const double w = zoomRegionWeight(region, t);
        if (!(w > 0))
            continue;
        const QPointF focus = regionFocus(region, inputs, t);
        sumWeight += w;
        sumScale += w * region.scale;
        sumX += w * focus.x();
        sumY += w * focus.y();
        largest = std::max(largest, w);
    }
    if (!(largest > 0) || !(sumWeight > 0))
        return ZoomCamera::neutral();
    const double meanScale = sumScale / sumWeight;
    const double meanX = sumX / sumWeight;
    const double meanY = sumY / sumWeight;
    // The mean divides the weight out and the largest weight puts it back: a lone region of scale
    // 2 at weight 0.5 has mean 2 and gives 1 + 0.5 * (2 - 1) = 1.5.
    return { 1 + largest * (meanScale - 1), 0.5 + largest * (meanX - 0.5), 0.5 + largest * (meanY - 0.5) };
}

double faceCamScale(double zoomAmount, bool zoomReactiveFaceCam, double zoomReactiveFaceCamScale)
{
    if (!zoomReactiveFaceCam)
        return 1;
    const double s = zoomReactiveFaceCamScale;
    if (!(s < 1))
        return 1;
    // With scale 0.75 and zoom amount 0.5 the factor is 1 + 0.5 * (0.75 - 1) = 0.875.
    return 1 + zoomAmount * (std::max(s, 0.1) - 1);
}

} // namespace ombrix::editor
