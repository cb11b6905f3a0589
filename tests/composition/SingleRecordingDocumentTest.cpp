/*
 * Tests how a recording and its list of clips become a document with one screen asset and one
 * screen layer. singleRecording takes the source duration as given, whereas a document from
 * compositionDocumentForTake carries a duration that covers both the measured video and the
 * furthest clip. The tests compare the stored fields, the segments made from the clips, the
 * encoded keys and, in one case, the resolved timeline.
 */
#include "CompositionTestSupport.h"

#include "model/TakeCompositionDocument.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::model;
using namespace ombrix::model::test;

namespace {

QList<Segment> segmentsOf(const CompositionDocument &doc)
{
    return doc.layers.at(0).placement.segments;
}

} // namespace

TEST(SingleRecordingDocument, HoldsOneScreenAssetAndOneScreenLayerOverIt)
{
    const QUuid recording = fixedId(7);
    // The heads of -1 and NaN both end up as 0 in the segments below, and the clip from
    // import-1.mp4 adds no second asset.
    const QList<Clip> clips { clip(0, 5, 0, "screen.mp4"), clip(10, 12, -1, "import-1.mp4"), clip(2, 3, kNaN) };
    const CompositionDocument doc
        = CompositionDocument::singleRecording(clips, QStringLiteral("screen.mp4"), recording, 30, 3, 0);

    EXPECT_EQ(doc.schemaVersion, 1);
    EXPECT_EQ(doc.version, 1);
    EXPECT_EQ(doc.recordingID, recording);
    EXPECT_EQ(doc.trimStart, 3);
    EXPECT_EQ(doc.trimEnd, 0);

    ASSERT_EQ(doc.assets.size(), 1);
    const Asset &asset = doc.assets.first();
    EXPECT_FALSE(asset.id.isNull());
    EXPECT_EQ(asset.kind, AssetKind::screen);
    EXPECT_EQ(asset.fileRef, QStringLiteral("screen.mp4"));
    EXPECT_EQ(asset.origin, AssetOrigin::captured);
    EXPECT_EQ(asset.captureStart, 0);
    EXPECT_EQ(asset.intrinsicDuration, 30);
    EXPECT_FALSE(asset.pixelSize.has_value());
    EXPECT_FALSE(asset.sampleRate.has_value());

    ASSERT_EQ(doc.layers.size(), 1);
    const Layer &layer = doc.layers.first();
    EXPECT_FALSE(layer.id.isNull());
    EXPECT_NE(layer.id, asset.id);
    EXPECT_EQ(layer.kind, LayerKind::screen);
    EXPECT_EQ(layer.assetRef, asset.id);
    EXPECT_EQ(layer.z, 0);
    EXPECT_TRUE(layer.enabled);
    EXPECT_TRUE(layer.props.isEmpty());
    // Every clip becomes a segment of the one asset, whatever file it shows.
    EXPECT_EQ(segmentsOf(doc), (QList<Segment> { { 0, 5, 0 }, { 10, 12, 0 }, { 2, 3, 0 } }));

    // Goes through the encoded form as well, since an unset optional field has to be missing from
    // the object and not be written as null.
    const QJsonObject object = json::encodeValue(doc).toObject();
    const QJsonObject assetObject = object.value(QStringLiteral("assets")).toArray().at(0).toObject();
    EXPECT_FALSE(assetObject.contains(QStringLiteral("pixelSize")));
    EXPECT_FALSE(assetObject.contains(QStringLiteral("sampleRate")));
    EXPECT_EQ(object.value(QStringLiteral("layers")).toArray().at(0).toObject().value(QStringLiteral("props")),
        QJsonObject {});
}

TEST(SingleRecordingDocument, WithoutClipsCoversTheWholeSource)
{
    const CompositionDocument doc
        = CompositionDocument::singleRecording({}, QStringLiteral("screen.mp4"), fixedId(7), 42, 0, 0);
    EXPECT_EQ(doc.assets.first().intrinsicDuration, 42);
    EXPECT_EQ(segmentsOf(doc), (QList<Segment> { { 0, 42, 0 } }));
}

TEST(SingleRecordingDocument, DrawsNewIdsOnEveryCallAndIsOtherwiseTheSame)
{
    const QList<Clip> clips { clip(0, 5) };
    const CompositionDocument a
        = CompositionDocument::singleRecording(clips, QStringLiteral("s.mp4"), fixedId(7), 5, 0, 0);
    CompositionDocument b = CompositionDocument::singleRecording(clips, QStringLiteral("s.mp4"), fixedId(7), 5, 0, 0);
    EXPECT_NE(a, b);
    EXPECT_NE(a.assets[0].id, b.assets[0].id);
    EXPECT_NE(a.layers[0].id, b.layers[0].id);
    // With the two drawn ids copied over, and the assetRef that follows the asset's id, nothing
    // else may differ. The clips' own ids play no part here because both calls get the same list.
    b.assets[0].id = a.assets[0].id;
    b.layers[0].id = a.layers[0].id;
    b.layers[0].assetRef = a.assets[0].id;
    EXPECT_EQ(a, b);
}

TEST(SingleRecordingDocument, ResolvesToTheClipLaneWithOutPointsPulledBackToTheSource)
{
    // The source is 8 s long, so the second clip's 6 to 10 shrinks to 6 to 8. Its head leaves a
    // gap from 5 to 6, and it then plays from 6 to 8; composition and source time agree here only
    // because the gap of 1 equals the second of source skipped between the clips.
    const QList<Clip> clips { clip(0, 5), clip(6, 10, 1) };
    const ResolvedComposition resolved
        = CompositionDocument::singleRecording(clips, QStringLiteral("screen.mp4"), fixedId(7), 8, 0, 0).resolve();
    EXPECT_DOUBLE_EQ(resolved.duration, 8); // 5 + 1 of gap + the 2 seconds left of the source
    EXPECT_DOUBLE_EQ(resolved.contentEnd, 8);
    ASSERT_EQ(resolved.layers.first().spans.size(), 2);
    EXPECT_EQ(resolved.layers.first().spans[1], (ResolvedLayer::Span { 6, 8, 6, 8, 5 }));
}

TEST(TakeCompositionDocument, SourceDurationCoversTheFurthestClipAndIsNeverEmpty)
{
    struct Case {
        const char *name;
        QList<double> clipEnds;
        double duration;
        double expected;
    };
    // The result is the largest of the measured duration and the clips' out-points, with NaN
    // values left out and 0.001 as the lower limit. So ends 8 and 15 with a duration of 12 give
    // 15, while a NaN end, an end of 5 and a duration of 3 give 5.
    for (const Case &c : std::initializer_list<Case> {
             { "no clips", {}, 12.5, 12.5 },
             { "no clips and no duration", {}, 0, 0.001 },
             { "no clips and a negative duration", {}, -4, 0.001 },
             { "a clip beyond the measured duration", { 8, 15 }, 12, 15 },
             { "clips inside the measured duration", { 3, 8 }, 12, 12 },
             { "tiny clip without duration", { 0.0004 }, 0, 0.001 },
             { "unknown duration", { 7 }, kNaN, 7 },
             { "an out-point that is not a number", { kNaN, 5 }, 3, 5 },
             { "nothing known", { kNaN }, kNaN, 0.001 },
         }) {
        SCOPED_TRACE(c.name);
        QList<Clip> clips;
        for (const double end : c.clipEnds)
            clips.append(clip(0, end));
        EXPECT_DOUBLE_EQ(takeSourceDuration(clips, c.duration), c.expected);
    }
}

TEST(TakeCompositionDocument, BuildsTheSingleRecordingDocumentOfTheTake)
{
    const QUuid recording = fixedId(7);
    // The last clip ends at 15, past the measured 12, so the asset is 15 long. The clips are out
    // of source order and must stay in the order given; the head of -0.5 becomes 0.
    const QList<Clip> clips { clip(4, 8, -0.5), clip(0, 2, 1), clip(9, 15, 0.25) };
    const QList<Clip> before = clips;
    const CompositionDocument doc
        = compositionDocumentForTake(recording, QStringLiteral("screen.mp4"), 12, clips, 1.5, 9);

    EXPECT_EQ(clips, before);
    EXPECT_EQ(doc.recordingID, recording);
    EXPECT_EQ(doc.trimStart, 1.5);
    EXPECT_EQ(doc.trimEnd, 9);
    EXPECT_EQ(doc.assets.first().fileRef, QStringLiteral("screen.mp4"));
    EXPECT_EQ(doc.assets.first().intrinsicDuration, 15);
    EXPECT_EQ(segmentsOf(doc), (QList<Segment> { { 4, 8, 0 }, { 0, 2, 1 }, { 9, 15, 0.25 } }));
}

TEST(TakeCompositionDocument, WithoutClipsIsOneSegmentOverTheMeasuredVideo)
{
    // A measured duration of 0 is raised to 0.001, so the one segment still has a length.
    const CompositionDocument doc = compositionDocumentForTake(fixedId(7), QStringLiteral("screen.mp4"), 0, {}, 0, 0);
    EXPECT_EQ(doc.assets.first().intrinsicDuration, 0.001);
    EXPECT_EQ(segmentsOf(doc), (QList<Segment> { { 0, 0.001, 0 } }));
    EXPECT_EQ(segmentsOf(compositionDocumentForTake(fixedId(7), QStringLiteral("screen.mp4"), 12.5, {}, 0, 0)),
        (QList<Segment> { { 0, 12.5, 0 } }));
}
