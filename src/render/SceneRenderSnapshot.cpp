/*
 * Evaluates a render snapshot at one timeline time: camera, pointer position, cursor look and
 * motion trail. The camera and pointer tracks are read alike: the end samples hold outside the
 * track, and inside it a binary search finds the two neighbours to interpolate between. The cursor
 * look comes from the overrides laid over the take's base look, and gestures are moved onto the
 * timeline before they are searched. The methods are const, and the sampling relies on tracks that
 * ascend in time.
 */
#include "render/SceneRenderSnapshot.h"

#include "editor/model/CursorLookTimeline.h"
#include "editor/model/InteractionTimeline.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace ombrix::render {

namespace {

// Two samples closer than this interpolate as if they were this far apart.
constexpr double kMinimumSampleGap = 0.001;

// Where t lies between two neighbouring samples of an ascending track that holds
// at least one sample: the index of the earlier one, of the later one and the
// fraction 0...1 between them.
struct SampleBracket {
    qsizetype lo = 0;
    qsizetype hi = 0;
    double fraction = 0;
};

template <typename Sample> SampleBracket bracket(const QList<Sample> &samples, double t)
{
    qsizetype lo = 0;
    qsizetype hi = samples.size() - 1;
    while (lo + 1 < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (samples.at(mid).t <= t)
            lo = mid;
        else
            hi = mid;
    }
    double gap = samples.at(hi).t - samples.at(lo).t;
    // The negation also replaces a NaN gap, so the division below never has a zero or NaN divisor.
    if (!(gap >= kMinimumSampleGap))
        gap = kMinimumSampleGap;
    const double f = (t - samples.at(lo).t) / gap;
    return { lo, hi, std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0) };
}

double lerp(double a, double b, double f)
{
    return a + (b - a) * f;
}

} // namespace

std::optional<int> snapshotSampleLastIndex(double trimStart, double trimEnd)
{
    if (!std::isfinite(trimStart) || !std::isfinite(trimEnd))
        return std::nullopt;
    const double length = std::max(0.0, trimEnd - trimStart);
    const double n = std::ceil(length * kSnapshotSampleRate);
    // Tested before the cast, because converting a double that does not fit an int is undefined. A
    // range of 2.01 s gives ceil(120.6) = 121 and passes.
    if (!(n < double(INT_MAX)))
        return std::nullopt;
    return std::max(1, static_cast<int>(n));
}

std::optional<QPointF> sampleCursorPosition(const QList<CursorSample> &samples, double t)
{
    if (samples.isEmpty())
        return std::nullopt;
    const CursorSample &first = samples.first();
    if (t <= first.t)
        return QPointF(first.x, first.y);
    const CursorSample &last = samples.last();
    if (last.t <= t)
        return QPointF(last.x, last.y);
    const SampleBracket b = bracket(samples, t);
    const CursorSample &from = samples.at(b.lo);
    const CursorSample &to = samples.at(b.hi);
    return QPointF(lerp(from.x, to.x, b.fraction), lerp(from.y, to.y, b.fraction));
}

editor::ZoomCamera SceneRenderSnapshot::zoomCamera(double t) const
{
    if (!cameraSamples.isEmpty()) {
        const CameraSample &first = cameraSamples.first();
        if (t <= first.t)
            return { first.scale, first.focusX, first.focusY };
        const CameraSample &last = cameraSamples.last();
        if (last.t <= t)
            return { last.scale, last.focusX, last.focusY };
        const SampleBracket b = bracket(cameraSamples, t);
        const CameraSample &from = cameraSamples.at(b.lo);
        const CameraSample &to = cameraSamples.at(b.hi);
        return { lerp(from.scale, to.scale, b.fraction), lerp(from.focusX, to.focusX, b.fraction),
            lerp(from.focusY, to.focusY, b.fraction) };
    }
    // Without samples the first region whose eased window holds t decides, even at
    // the very edge of its window where its weight is still 0: later regions are not
    // blended in as the editor's camera does.
    for (const editor::ZoomRegion &region : zoomRegions) {
        const editor::ZoomEaseRamps ramps = editor::zoomEaseRamps(region);
        // The eases widen the region on both sides, so a time before region.start can already
        // select it.
        if (!(region.start - ramps.easeIn <= t && t <= region.end + ramps.easeOut))
            continue;
        const double a = editor::zoomRegionWeight(region, t);
        // The weight blends from the neutral camera: at weight 0.5 a region of scale 2 focused at
        // x 0.8 gives scale 1.5 and focus x 0.65.
        return { 1 + a * (region.scale - 1), 0.5 + a * (region.focusX - 0.5), 0.5 + a * (region.focusY - 0.5) };
    }
    return editor::ZoomCamera::neutral();
}

double SceneRenderSnapshot::zoomAmount(double t) const
{
    return editor::zoomAmount(zoomRegions, t);
}

std::optional<QSizeF> SceneRenderSnapshot::sourceSizeWithoutBackground() const
{
    if (background != model::BackgroundStyle::none)
        return std::nullopt;
    // A crop without a positive area is ignored, so the export keeps the full video size.
    if (cropRect && cropRect->width() > 0 && cropRect->height() > 0)
        return QSizeF(videoSize.width() * cropRect->width(), videoSize.height() * cropRect->height());
    return videoSize;
}

model::CursorLook SceneRenderSnapshot::baseCursorLook() const
{
    return { cursorVisualStyle, cursorIconSymbol, model::CursorRingStyle { cursorRingColor, cursorRingSize } };
}

std::pair<model::CursorVisualStyle, QString> SceneRenderSnapshot::effectiveCursorStyle(double t) const
{
    const model::CursorLook look = editor::effectiveCursorLook(cursorStyleOverrides, t, baseCursorLook());
    return { look.visualStyle, look.iconSymbol };
}

model::CursorRingStyle SceneRenderSnapshot::cursorRing(double t) const
{
    return editor::effectiveCursorLook(cursorStyleOverrides, t, baseCursorLook()).ringStyle;
}

std::optional<QString> SceneRenderSnapshot::cursorInteractionSymbol(double t) const
{
    return editor::cursorInteractionSymbol(timelineCursorInteractions(), t);
}

double SceneRenderSnapshot::cursorMotionBlurAmount(double t) const
{
    if (!cursorMotionBlur)
        return 0;
    const model::CursorVisualStyle style = effectiveCursorStyle(t).first;
    if (style != model::CursorVisualStyle::ring && style != model::CursorVisualStyle::icon)
        return 0;
    const std::optional<QPointF> present = sampleCursorPosition(cursorSamples, t);
    if (!present)
        return 0;
    double travelled = 0;
    QPointF later = *present;
    for (int k = 1; k <= editor::kMotionBlurLookBackSteps; ++k) {
        // The dereference holds because a position at t proved the track non-empty. Steps that
        // reach back before the first sample stay at its position and add no length.
        const QPointF earlier = *sampleCursorPosition(cursorSamples, t - double(k) / kSnapshotSampleRate);
        // The path is summed step by step, so a pointer that moves 0.02 away and back counts 0.04,
        // not 0.
        travelled += std::hypot(earlier.x() - later.x(), earlier.y() - later.y());
        later = earlier;
    }
    const double amount = travelled / editor::kFullMotionBlurDistance;
    return std::isnan(amount) ? 0.0 : std::min(amount, 1.0);
}

QList<model::ClickAnnotation> SceneRenderSnapshot::timelineAnnotations() const
{
    return editor::timelineAnnotations(annotations, clips);
}

QList<model::CursorInteraction> SceneRenderSnapshot::timelineCursorInteractions() const
{
    return editor::timelineCursorInteractions(cursorInteractions, clips);
}

} // namespace ombrix::render
