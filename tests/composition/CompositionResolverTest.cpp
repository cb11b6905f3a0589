/*
 * Tests how a document's layers are laid out on one timeline. A layer's segments follow one
 * another, each after its head gap, and become spans that map composition time to source time. The
 * shortest qualifying content layer caps the timeline, and spans, modifier ranges and trims are
 * clamped to it. The tests build small documents, call resolve() and compare numbers worked out by
 * hand. Expected spans are written as composition start and end, source start and end, then the
 * start of the head gap.
 */
#include "CompositionTestSupport.h"

#include <gtest/gtest.h>

using namespace ombrix::model;
using namespace ombrix::model::test;
using Span = ResolvedLayer::Span;

namespace {

const QUuid kAsset = fixedId(10);

void expectSpans(const QList<Span> &actual, const QList<Span> &expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "span " << i);
        EXPECT_DOUBLE_EQ(actual[i].compositionStart, expected[i].compositionStart);
        EXPECT_DOUBLE_EQ(actual[i].compositionEnd, expected[i].compositionEnd);
        EXPECT_DOUBLE_EQ(actual[i].sourceStart, expected[i].sourceStart);
        EXPECT_DOUBLE_EQ(actual[i].sourceEnd, expected[i].sourceEnd);
        EXPECT_DOUBLE_EQ(actual[i].headGapStart, expected[i].headGapStart);
    }
}

LayerProps range(std::optional<double> start, std::optional<double> end)
{
    LayerProps props;
    props.timeRangeStart = start;
    props.timeRangeEnd = end;
    return props;
}

LayerProps instant(std::optional<double> time)
{
    LayerProps props;
    props.time = time;
    return props;
}

// A single screen layer of exactly 10 s, for the clamping tables.
Layer tenSecondScreen()
{
    return contentLayer(LayerKind::screen, kAsset, { { 0, 10, 0 } });
}

} // namespace

TEST(CompositionResolver, DocumentWithoutLayersResolvesToNothingWhateverItsTrims)
{
    // The trims 4 and 9 have no timeline to fall into, so the result equals a default-constructed
    // one.
    const ResolvedComposition resolved = document({}, {}, 4, 9).resolve();
    EXPECT_EQ(resolved, ResolvedComposition {});
    EXPECT_EQ(document({}, {}).timelineCap(), kInfinity);
}

TEST(CompositionResolver, SegmentsAreClippedToTheAssetAndPlacedAfterTheirHeads)
{
    // The asset lasts 11 s, so the second segment's out-point moves from 12 to 11. The first
    // segment fills 0 to 5, the head of 1 leaves a gap from 5 to 6, and the remaining second of
    // source plays from 6 to 7, which gives the extent of 7.
    const Layer screen = contentLayer(LayerKind::screen, kAsset, { { 0, 5, 0 }, { 10, 12, 1 } });
    const CompositionDocument doc = document({ asset(kAsset, 11) }, { screen });
    EXPECT_DOUBLE_EQ(doc.layerExtent(screen), 7);

    const ResolvedComposition resolved = doc.resolve();
    EXPECT_DOUBLE_EQ(resolved.duration, 7);
    EXPECT_DOUBLE_EQ(resolved.contentEnd, 7);
    ASSERT_EQ(resolved.layers.size(), 1);
    const ResolvedLayer &layer = resolved.layers.first();
    EXPECT_EQ(layer.id, screen.id);
    EXPECT_EQ(layer.assetRef, kAsset);
    expectSpans(layer.spans, { { 0, 5, 0, 5, 0 }, { 6, 7, 10, 11, 5 } });

    struct Case {
        double time;
        std::optional<qsizetype> span;
        double source = 0;
    };
    // Both ends of a span belong to it: 5 maps to the end of the first span and 7 to the end of
    // the second. 6.5 lies 0.5 into the second span and gives source 10.5. The gap, times outside
    // the spans and NaN map to nothing.
    for (const Case &c :
        std::initializer_list<Case> { { -0.5, std::nullopt }, { 0, 0, 0 }, { 5, 0, 5 }, { 5.5, std::nullopt },
            { 6, 1, 10 }, { 6.5, 1, 10.5 }, { 7, 1, 11 }, { 7.1, std::nullopt }, { kNaN, std::nullopt } }) {
        SCOPED_TRACE(testing::Message() << "t = " << c.time);
        const auto mapping = layer.mapping(c.time);
        ASSERT_EQ(mapping.has_value(), c.span.has_value());
        if (!mapping)
            continue;
        EXPECT_EQ(mapping->spanIndex, *c.span);
        EXPECT_DOUBLE_EQ(mapping->sourceTime, c.source);
        EXPECT_EQ(mapping->compositionStart, layer.spans[*c.span].compositionStart);
        EXPECT_EQ(mapping->compositionEnd, layer.spans[*c.span].compositionEnd);
    }
}

TEST(CompositionResolver, ShortestEnabledContentLayerCapsTheTimeline)
{
    const QUuid cameraAsset = fixedId(11);
    const Layer screen = contentLayer(LayerKind::screen, kAsset, { { 0, 10, 0 } });
    // The camera's 2 to 8 is 6 s long against the screen's 10, so the timeline ends at 6 and the
    // screen's span is shortened in both composition and source time.
    Layer camera = contentLayer(LayerKind::camera, cameraAsset, { { 2, 8, 0 } });
    CompositionDocument doc
        = document({ asset(kAsset, 60), asset(cameraAsset, 60, AssetKind::camera) }, { screen, camera });

    ResolvedComposition resolved = doc.resolve();
    EXPECT_DOUBLE_EQ(doc.timelineCap(), 6);
    EXPECT_DOUBLE_EQ(resolved.duration, 6);
    EXPECT_DOUBLE_EQ(resolved.contentEnd, 6);
    expectSpans(resolved.layers[0].spans, { { 0, 6, 0, 6, 0 } });
    expectSpans(resolved.layers[1].spans, { { 0, 6, 2, 8, 0 } });

    // A disabled layer no longer sets the cap, so the cap goes back to the screen's 10, but the
    // layer is still resolved with its spans.
    doc.layers[1].enabled = false;
    resolved = doc.resolve();
    EXPECT_DOUBLE_EQ(doc.timelineCap(), 10);
    EXPECT_DOUBLE_EQ(resolved.duration, 10);
    ASSERT_EQ(resolved.layers.size(), 2);
    EXPECT_FALSE(resolved.layers[1].enabled);
    expectSpans(resolved.layers[1].spans, { { 0, 6, 2, 8, 0 } });
}

TEST(CompositionResolver, OnlyLayersWithAnAssetRefAndSegmentsSetTheCap)
{
    // An assetRef that names no asset is not clipped, but still caps the timeline.
    const Layer dangling = contentLayer(LayerKind::videoOverlay, fixedId(99), { { 0, 30, 0 } });
    // Three layers that must not set the cap: one has no assetRef, one has no segments, and the
    // zoom has both but is a modifier kind. If loose or zoom counted, the cap would be 3 or 1
    // instead of 30.
    const Layer loose = contentLayer(LayerKind::audio, std::nullopt, { { 0, 3, 0 } });
    const Layer empty = contentLayer(LayerKind::camera, kAsset, {});
    Layer zoom = modifierLayer(LayerKind::zoom, range(0, 1));
    zoom.assetRef = kAsset;
    zoom.placement.segments = { { 0, 1, 0 } };
    const CompositionDocument doc = document({ asset(kAsset, 15) }, { dangling, loose, empty, zoom });

    EXPECT_DOUBLE_EQ(doc.layerExtent(dangling), 30);
    EXPECT_DOUBLE_EQ(doc.timelineCap(), 30);
    const ResolvedComposition resolved = doc.resolve();
    EXPECT_DOUBLE_EQ(resolved.duration, 30);
    expectSpans(resolved.layers[0].spans, { { 0, 30, 0, 30, 0 } });
    expectSpans(resolved.layers[1].spans, { { 0, 3, 0, 3, 0 } });
    EXPECT_TRUE(resolved.layers[2].spans.isEmpty());
    EXPECT_TRUE(resolved.layers[3].spans.isEmpty()); // modifier kinds place no media
    EXPECT_EQ(doc.layerSpans(zoom, 100), QList<Span> {});

    // Without any qualifying layer the cap is infinite and contentEnd is the duration.
    const CompositionDocument uncapped = document({}, { loose });
    EXPECT_EQ(uncapped.timelineCap(), kInfinity);
    EXPECT_DOUBLE_EQ(uncapped.resolve().contentEnd, 3);
}

TEST(CompositionResolver, SegmentLengthsAndHeadsFollowTheClippingRules)
{
    struct Case {
        const char *name;
        Segment segment;
        double extent;
        Span span;
    };
    // A preceding 2-second segment puts the running time at 2.
    const Segment lead { 0, 2, 0 };
    // The asset lasts 15 s. An out-point past that is pulled back to 15, and one that then lies
    // before the in-point, or is NaN, gives a zero-length span at the in-point: 20 to 25 becomes
    // 20 to 20. A negative or NaN head counts as 0, but a valid head is kept even when the segment
    // has no length, which is why the last case ends at 3.
    for (const Case &c : std::initializer_list<Case> {
             { "past the asset end", { 20, 25, 0 }, 2, { 2, 2, 20, 20, 2 } },
             { "out-point pulled back", { 10, 25, 0 }, 7, { 2, 7, 10, 15, 2 } },
             { "inverted", { 8, 4, 0 }, 2, { 2, 2, 8, 8, 2 } },
             { "negative head", { 3, 5, -2 }, 4, { 2, 4, 3, 5, 2 } },
             { "NaN head", { 3, 5, kNaN }, 4, { 2, 4, 3, 5, 2 } },
             { "NaN out-point", { 3, kNaN, 1 }, 3, { 3, 3, 3, 3, 2 } },
         }) {
        SCOPED_TRACE(c.name);
        const Layer layer = contentLayer(LayerKind::screen, kAsset, { lead, c.segment });
        const CompositionDocument doc = document({ asset(kAsset, 15) }, { layer });
        EXPECT_DOUBLE_EQ(doc.layerExtent(layer), c.extent);
        expectSpans(doc.resolve().layers[0].spans, { { 0, 2, 0, 2, 0 }, c.span });
    }
}

TEST(CompositionResolver, ZeroLengthSpanIsFoundOnlyAtItsOwnStartWhenNoEarlierSpanEndsThere)
{
    // The first zero-length span sits at 2, where the span before it ends. The second has a head
    // of 1, so its gap runs from 2 to 3 and it sits at 3. The last span starts there too, but the
    // lookup gives the earlier of the two.
    const Layer layer = contentLayer(LayerKind::screen, kAsset, { { 0, 2, 0 }, { 5, 5, 0 }, { 7, 7, 1 }, { 8, 9, 0 } });
    const ResolvedLayer resolved = document({ asset(kAsset, 15) }, { layer }).resolve().layers[0];
    expectSpans(resolved.spans, { { 0, 2, 0, 2, 0 }, { 2, 2, 5, 5, 2 }, { 3, 3, 7, 7, 2 }, { 3, 4, 8, 9, 3 } });
    EXPECT_EQ(resolved.mapping(2)->spanIndex, 0); // the earlier span ends there
    EXPECT_EQ(resolved.mapping(3)->spanIndex, 2);
    EXPECT_DOUBLE_EQ(resolved.mapping(3)->sourceTime, 7);
    EXPECT_FALSE(resolved.mapping(2.5).has_value()); // inside the head gap
}

TEST(CompositionResolver, SegmentBeyondTheCapIsHeldAtTheCap)
{
    const QUuid cameraAsset = fixedId(11);
    const Layer screen = contentLayer(LayerKind::screen, kAsset, { { 0, 3, 0 } });
    // Uncapped, the camera's second segment would play from 4 to 8, after a gap from 2 to 4. The
    // screen caps the timeline at 3, so the span is kept with both ends at 3 and no source length,
    // and its gap still starts at 2.
    const Layer camera = contentLayer(LayerKind::camera, cameraAsset, { { 0, 2, 0 }, { 4, 8, 2 } });
    const CompositionDocument doc = document({ asset(kAsset, 60), asset(cameraAsset, 60) }, { screen, camera });
    const ResolvedComposition resolved = doc.resolve();
    EXPECT_DOUBLE_EQ(resolved.duration, 3);
    expectSpans(resolved.layers[1].spans, { { 0, 2, 0, 2, 0 }, { 3, 3, 4, 4, 2 } });
    EXPECT_FALSE(resolved.layers[1].mapping(3.5).has_value());
}

TEST(CompositionResolver, ModifierRangesAreClampedToTheTimeline)
{
    struct Case {
        const char *name;
        LayerKind kind;
        LayerProps props;
        double start;
        double end;
    };
    // The screen layer makes the timeline 10 s long. Zoom and mute use timeRangeStart and
    // timeRangeEnd, an annotation uses its single time. Results are held within 0 to 10; a missing
    // start or time counts as 0, and an end that is missing or before the start becomes the start,
    // so 6 to 2 gives 6 to 6.
    for (const Case &c : std::initializer_list<Case> {
             { "zoom with a start only", LayerKind::zoom, range(3, std::nullopt), 3, 3 },
             { "zoom without a range", LayerKind::zoom, range(std::nullopt, std::nullopt), 0, 0 },
             { "zoom running past the end", LayerKind::zoom, range(8, 20), 8, 10 },
             { "zoom after the end", LayerKind::zoom, range(12, 20), 10, 10 },
             { "mute with a negative start", LayerKind::mute, range(-2, 4), 0, 4 },
             { "mute ending before its start", LayerKind::mute, range(6, 2), 6, 6 },
             { "annotation before the start", LayerKind::annotation, instant(-2), 0, 0 },
             { "annotation after the end", LayerKind::annotation, instant(15), 10, 10 },
             { "annotation inside", LayerKind::annotation, instant(4.5), 4.5, 4.5 },
             { "annotation without a time", LayerKind::annotation, instant(std::nullopt), 0, 0 },
             { "annotation at NaN", LayerKind::annotation, instant(kNaN), 0, 0 },
         }) {
        SCOPED_TRACE(c.name);
        Layer modifier = modifierLayer(c.kind, c.props);
        modifier.enabled = false;
        const ResolvedComposition resolved = document({ asset(kAsset, 60) }, { tenSecondScreen(), modifier }).resolve();
        ASSERT_EQ(resolved.modifiers.size(), 1);
        const ResolvedModifier &m = resolved.modifiers.first();
        EXPECT_EQ(m.id, modifier.id);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_DOUBLE_EQ(m.compositionStart, c.start);
        EXPECT_DOUBLE_EQ(m.compositionEnd, c.end);
        EXPECT_FALSE(m.enabled);
        // What was unset stays unset: the clamped range is not filled into the props. Presence
        // alone is compared, since the NaN time would not equal itself.
        EXPECT_EQ(m.props.timeRangeStart.has_value(), c.props.timeRangeStart.has_value());
        EXPECT_EQ(m.props.time.has_value(), c.props.time.has_value());
        EXPECT_TRUE(resolved.layers[1].spans.isEmpty());
    }
}

TEST(CompositionResolver, TrimsAreClampedToTheTimeline)
{
    struct Case {
        double trimStart;
        double trimEnd;
        double start;
        double end;
    };
    // A trimEnd of 0 or below means the end of the timeline, so 2 and -1 give 2 to 10. Both trims
    // are held within 0 to 10, a NaN start counts as 0, and an end before the start is raised to
    // it: 6 and 4 give 6 to 6.
    for (const Case &c : std::initializer_list<Case> { { 12, 0, 10, 10 }, { 2, 0, 2, 10 }, { 2, -1, 2, 10 },
             { 6, 4, 6, 6 }, { -3, 4, 0, 4 }, { 1, 25, 1, 10 }, { kNaN, 5, 0, 5 } }) {
        SCOPED_TRACE(testing::Message() << "trims " << c.trimStart << " " << c.trimEnd);
        const ResolvedComposition resolved
            = document({ asset(kAsset, 60) }, { tenSecondScreen() }, c.trimStart, c.trimEnd).resolve();
        EXPECT_DOUBLE_EQ(resolved.trimStart, c.start);
        EXPECT_DOUBLE_EQ(resolved.trimEnd, c.end);
    }
}

TEST(CompositionResolver, LayersKeepDocumentOrderWhateverTheirZ)
{
    Layer top = contentLayer(LayerKind::camera, std::nullopt, { { 0, 1, 0 } }, true, 5);
    top.props.label = QStringLiteral("face");
    const Layer bottom = contentLayer(LayerKind::screen, kAsset, { { 0, 4, 0 } }, true, 0);
    const Layer zoom = modifierLayer(LayerKind::zoom, range(1, 2));
    const Layer mute = modifierLayer(LayerKind::mute, range(0, 1));
    const ResolvedComposition resolved = document({ asset(kAsset, 60) }, { top, zoom, bottom, mute }).resolve();
    // layers holds the modifiers as well, at their document positions, so bottom is at index 2;
    // modifiers lists the zoom and the mute again, in the same order.
    ASSERT_EQ(resolved.layers.size(), 4);
    EXPECT_EQ(resolved.layers[0].id, top.id);
    EXPECT_EQ(resolved.layers[0].z, 5);
    EXPECT_EQ(resolved.layers[0].props, top.props);
    EXPECT_EQ(resolved.layers[2].id, bottom.id);
    ASSERT_EQ(resolved.modifiers.size(), 2);
    EXPECT_EQ(resolved.modifiers[0].id, zoom.id);
    EXPECT_EQ(resolved.modifiers[1].id, mute.id);
}
