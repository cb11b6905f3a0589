// The resolver of composition documents: spans per layer, modifier ranges, the
// timeline's length and the clamped trims. The comparisons are written so that a NaN
// falls to the branch each rule names; keep their direction when editing.
#include "model/CompositionDocument.h"

#include <cmath>
#include <limits>

namespace ombrix::model {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The first asset with the referenced id wins. Null comes back both for a layer without a
// reference and for a reference that matches no asset, so limitOf leaves both unclipped. The
// pointer leads into document.assets and holds only while that list is unchanged.
const Asset *assetOf(const CompositionDocument &document, const Layer &layer)
{
    if (!layer.assetRef)
        return nullptr;
    for (const Asset &asset : document.assets) {
        if (asset.id == *layer.assetRef)
            return &asset;
    }
    return nullptr;
}

// The end of the layer's asset; a layer without one is not clipped.
double limitOf(const CompositionDocument &document, const Layer &layer)
{
    const Asset *asset = assetOf(document, layer);
    return asset ? asset->intrinsicDuration : kInfinity;
}

double headOf(const Segment &segment)
{
    return segment.headOffset >= 0 ? segment.headOffset : 0;
}

// The out-point is pulled back to the end of the asset but never below the in-point;
// the in-point is never moved.
double lengthOf(const Segment &segment, double limit)
{
    // An in-point past the asset's end becomes the upper bound itself, so nothing is left to play.
    // With a limit of 10, a segment from 8 to 15 has length 2 and one from 12 to 15 has length 0.
    const double upper = segment.sourceStart <= limit ? limit : segment.sourceStart;
    const double clippedEnd = upper < segment.sourceEnd ? upper : segment.sourceEnd;
    const double length = clippedEnd - segment.sourceStart;
    // An out-point before the in-point, or a NaN, counts as 0, so a segment can never move the
    // timeline backwards.
    return length >= 0 ? length : 0;
}

double extentOf(const Layer &layer, double limit)
{
    double extent = 0;
    for (const Segment &segment : layer.placement.segments)
        extent += headOf(segment) + lengthOf(segment, limit);
    return extent;
}

// A zoom or mute layer's range, or an annotation's instant, clamped to 0...duration.
ResolvedModifier modifierOf(const Layer &layer, double duration)
{
    double start = 0;
    double end = 0;
    if (layer.kind == LayerKind::annotation) {
        if (layer.props.time) {
            const double time = *layer.props.time;
            start = duration < time ? duration : (time >= 0 ? time : 0);
        }
        end = start;
    } else {
        // A missing end falls back to the start, giving an empty range there. With a duration of
        // 10, 8 to 14 becomes 8 to 10, and 12 to 14 becomes 10 to 10.
        const double s = layer.props.timeRangeStart.value_or(0);
        const double e = layer.props.timeRangeEnd.value_or(s);
        const double a = duration < s ? duration : s;
        start = a >= 0 ? a : 0;
        const double b = duration < e ? duration : e;
        end = start <= b ? b : start;
    }
    return ResolvedModifier { layer.id, layer.kind, start, end, layer.props, layer.enabled };
}

} // namespace

double CompositionDocument::layerExtent(const Layer &layer) const
{
    return extentOf(layer, limitOf(*this, layer));
}

double CompositionDocument::timelineCap() const
{
    double cap = kInfinity;
    for (const Layer &layer : layers) {
        // The shortest of the layers that pass this test ends the timeline for all; one with an
        // extent of 0 brings every span's end to 0.
        if (!layer.enabled || isModifierKind(layer.kind) || !layer.assetRef || layer.placement.segments.isEmpty())
            continue;
        const double extent = layerExtent(layer);
        if (extent < cap)
            cap = extent;
    }
    return cap;
}

// Each segment gives one span, empty ones included, so a span's index is also its segment's index.
QList<ResolvedLayer::Span> CompositionDocument::layerSpans(const Layer &layer, double cap) const
{
    QList<ResolvedLayer::Span> spans;
    if (isModifierKind(layer.kind))
        return spans;
    const double limit = limitOf(*this, layer);
    spans.reserve(layer.placement.segments.size());
    double running = 0;
    for (const Segment &segment : layer.placement.segments) {
        double start = running + headOf(segment);
        const double reach = start + lengthOf(segment, limit);
        const double end = reach > cap ? cap : reach;
        // A segment whose head gap already runs past the cap would end before it begins;
        // it is held at the cap instead, as an empty span.
        if (start > cap)
            start = cap;
        // The source end follows from the capped length, so both stretches stay equally long. With
        // a cap of 10, segments 0 to 6 without a head and 2 to 9 after a head of 1 give spans 0 to
        // 6 and 7 to 10; the second plays source 2 to 5 and its gap starts at 6.
        spans.append(
            ResolvedLayer::Span { start, end, segment.sourceStart, segment.sourceStart + (end - start), running });
        running = reach >= cap ? cap : reach;
    }
    return spans;
}

// The order matters: the cap must be known before any span is laid out, and the duration, the
// latest end among all spans, before modifiers and trims can be clamped to it.
ResolvedComposition CompositionDocument::resolve() const
{
    ResolvedComposition resolved;
    const double cap = timelineCap();

    resolved.layers.reserve(layers.size());
    double duration = 0;
    for (const Layer &layer : layers) {
        ResolvedLayer out { layer.id, layer.kind, layer.assetRef, layer.z, layer.enabled, layer.props,
            layerSpans(layer, cap) };
        for (const ResolvedLayer::Span &span : out.spans) {
            if (duration < span.compositionEnd)
                duration = span.compositionEnd;
        }
        resolved.layers.append(std::move(out));
    }
    resolved.duration = duration;

    // This needs a second pass because a modifier may stand before the content layer that sets the
    // duration. Modifier layers are thus in both lists, without spans in the first.
    for (const Layer &layer : layers) {
        if (isModifierKind(layer.kind))
            resolved.modifiers.append(modifierOf(layer, duration));
    }

    const double a = duration < trimStart ? duration : trimStart;
    resolved.trimStart = a >= 0 ? a : 0;
    if (trimEnd <= 0) {
        resolved.trimEnd = duration;
    } else {
        const double b = duration < trimEnd ? duration : trimEnd;
        // An end before the start is raised to it: with a duration of 20, trims of 5 and 3 give 5
        // to 5.
        resolved.trimEnd = resolved.trimStart <= b ? b : resolved.trimStart;
    }
    // The cap is infinite when no enabled layer bounds the timeline; the duration can then still
    // come from disabled layers or layers without an asset.
    resolved.contentEnd = std::isfinite(cap) ? cap : duration;
    return resolved;
}

std::optional<ResolvedLayer::Mapping> ResolvedLayer::mapping(double time) const
{
    if (spans.isEmpty())
        return std::nullopt;
    if (!(spans.first().compositionStart <= time))
        return std::nullopt;
    qsizetype i = 0;
    // Stops at the first span ending at or after the time, so an instant shared by two spans
    // belongs to the earlier one. With spans 0 to 4 and 6 to 9, time 4 maps to the first, while 5
    // lies in the gap and gives nothing.
    while (!(spans.at(i).compositionEnd >= time)) {
        if (i + 1 == spans.size())
            return std::nullopt;
        if (spans.at(i + 1).compositionStart > time)
            return std::nullopt;
        ++i;
    }
    const Span &span = spans.at(i);
    const double played = span.sourceEnd - span.sourceStart;
    const double elapsed = time - span.compositionStart;
    // Held to the span's source length, so rounding in the subtraction cannot carry the result
    // past the source end.
    double d = played < elapsed ? played : elapsed;
    if (!(d >= 0))
        d = 0;
    return Mapping { i, span.sourceStart + d, span.compositionStart, span.compositionEnd };
}

size_t qHash(const ResolvedLayer::Span &span, size_t seed) noexcept
{
    return qHashMulti(
        seed, span.compositionStart, span.compositionEnd, span.sourceStart, span.sourceEnd, span.headGapStart);
}

size_t qHash(const ResolvedLayer::Mapping &mapping, size_t seed) noexcept
{
    return qHashMulti(seed, mapping.spanIndex, mapping.sourceTime, mapping.compositionStart, mapping.compositionEnd);
}

size_t qHash(const ResolvedLayer &layer, size_t seed) noexcept
{
    // Hashing the presence flag keeps an absent reference distinct from a present null id.
    seed = qHashMulti(seed, layer.id, rawValue(layer.kind), layer.assetRef.has_value());
    if (layer.assetRef)
        seed = qHashMulti(seed, *layer.assetRef);
    seed = qHashMulti(seed, layer.z, layer.enabled, layer.props);
    return qHashRange(layer.spans.cbegin(), layer.spans.cend(), seed);
}

size_t qHash(const ResolvedModifier &modifier, size_t seed) noexcept
{
    return qHashMulti(seed, modifier.id, rawValue(modifier.kind), modifier.compositionStart, modifier.compositionEnd,
        modifier.props, modifier.enabled);
}

size_t qHash(const ResolvedComposition &composition, size_t seed) noexcept
{
    seed = qHashMulti(seed, composition.duration);
    seed = qHashRange(composition.layers.cbegin(), composition.layers.cend(), seed);
    seed = qHashRange(composition.modifiers.cbegin(), composition.modifiers.cend(), seed);
    return qHashMulti(seed, composition.contentEnd, composition.trimStart, composition.trimEnd);
}

} // namespace ombrix::model
