#pragma once

#include "model/LayerKind.h"
#include "model/LayerProps.h"

#include <QHashFunctions>
#include <QList>
#include <QUuid>

#include <optional>

// What the resolver (CompositionDocument::resolve) makes of a composition document:
// values a player or a renderer uses directly. Plain values, equal and hashed over
// every field; they may be used from any thread.
namespace ombrix::model {

struct ResolvedLayer {
    // Which stretch of the layer's asset plays over which stretch of the timeline.
    // headGapStart <= compositionStart <= compositionEnd for the documents of this
    // system; sourceEnd - sourceStart always equals compositionEnd - compositionStart.
    struct Span {
        double compositionStart = 0;
        double compositionEnd = 0;
        double sourceStart = 0;
        double sourceEnd = 0; // the out-point actually played
        double headGapStart = 0; // where the segment's head offset begins: the previous span's end, or 0

        friend bool operator==(const Span &, const Span &) = default;
    };

    // The answer of mapping(): the span covering a timeline time and the source instant
    // it shows there.
    struct Mapping {
        qsizetype spanIndex = 0;
        double sourceTime = 0;
        double compositionStart = 0;
        double compositionEnd = 0;

        friend bool operator==(const Mapping &, const Mapping &) = default;
    };

    QUuid id;
    LayerKind kind = LayerKind::screen;
    std::optional<QUuid> assetRef;
    int z = 0; // carried along; resolution does not order by it
    bool enabled = true; // disabled layers are resolved like the others
    LayerProps props;
    QList<Span> spans; // one per segment, in segment order; empty for the modifier kinds

    // The first span whose end is at or after `time`, when it has begun by then: a time
    // on the boundary of two touching spans belongs to the earlier one. Nothing inside a
    // head gap, before the first span, after the last, or for a NaN time. The source
    // time never leaves the span's source range.
    std::optional<Mapping> mapping(double time) const;

    friend bool operator==(const ResolvedLayer &, const ResolvedLayer &) = default;
};

// The range a zoom, mute or annotation layer acts on, clamped to the timeline.
struct ResolvedModifier {
    QUuid id;
    LayerKind kind = LayerKind::zoom;
    double compositionStart = 0;
    double compositionEnd = 0; // equal to the start for an annotation
    LayerProps props;
    bool enabled = true;

    friend bool operator==(const ResolvedModifier &, const ResolvedModifier &) = default;
};

struct ResolvedComposition {
    double duration = 0; // the latest span end of any layer; 0 without spans
    QList<ResolvedLayer> layers; // every layer of the document, in document order
    QList<ResolvedModifier> modifiers; // every zoom, mute and annotation layer, in document order
    double contentEnd = 0; // the timeline cap when finite, otherwise the duration
    double trimStart = 0; // clamped to 0...duration
    double trimEnd = 0; // clamped to trimStart...duration; 0 or less in the document means the end

    friend bool operator==(const ResolvedComposition &, const ResolvedComposition &) = default;
};

size_t qHash(const ResolvedLayer::Span &span, size_t seed = 0) noexcept;
size_t qHash(const ResolvedLayer::Mapping &mapping, size_t seed = 0) noexcept;
size_t qHash(const ResolvedLayer &layer, size_t seed = 0) noexcept;
size_t qHash(const ResolvedModifier &modifier, size_t seed = 0) noexcept;
size_t qHash(const ResolvedComposition &composition, size_t seed = 0) noexcept;

} // namespace ombrix::model
