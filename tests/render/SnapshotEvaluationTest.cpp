/*
 * Asks a render snapshot what holds at single moments: the camera, the zoom amount, the cursor's
 * look and ring, the gesture symbol and the strength of the motion blur trail. Tests on a
 * SceneRenderSnapshot fill its fields directly and then query it by time, often from a table that
 * puts boundary times beside inner ones. Reassigning a field between queries is enough to change
 * the next answer, as no refresh call stands between them. The sample grid and the cursor position
 * are checked through free functions that take their input as arguments.
 */
#include "RenderTestSupport.h"

#include "editor/model/CursorLookTimeline.h"
#include "editor/model/ZoomCamera.h"

#include <cmath>
#include <limits>

using namespace ombrix;
using namespace ombrix::render;
using namespace ombrix::render::test;
using Kind = model::CursorInteraction::Kind;
using model::CursorVisualStyle;

namespace {

// An absolute tolerance that suits values around 1, such as scales and frame fractions; it leaves
// room for rounding only.
constexpr double kTolerance = 1e-9;

void expectCamera(const editor::ZoomCamera &camera, double scale, double focusX, double focusY)
{
    EXPECT_NEAR(camera.scale, scale, kTolerance);
    EXPECT_NEAR(camera.focusX, focusX, kTolerance);
    EXPECT_NEAR(camera.focusY, focusY, kTolerance);
}

double smootherstep(double p)
{
    return p * p * p * (p * (6 * p - 15) + 10);
}

// A pointer moving right by `step` of the frame every 1/60 s, from x = 0 at t = 0.
QList<CursorSample> movingPointer(double step, int count = 12)
{
    QList<CursorSample> samples;
    // The default 12 samples end at 11/60 s, later than the 8/60 s the blur test asks about. With
    // y fixed, the distance travelled is the change in x alone.
    for (int i = 0; i < count; ++i)
        samples.append({ i / 60.0, step * i, 0.5 });
    return samples;
}

} // namespace

TEST(SnapshotSampleGrid, CountsGridPointsOverTheTrimmedRange)
{
    // The grid has 60 intervals a second and rounds up, so the last point is never before the trim
    // end: 1.001 s is 60.06 intervals and gives index 61. Ranges that are not finite or are far
    // too long give no index at all.
    const struct {
        double trimStart;
        double trimEnd;
        std::optional<int> lastIndex;
    } cases[] = {
        { 0, 0, 1 }, { 5, 3, 1 }, // empty and inverted ranges keep two points
        { 0, 1, 60 }, { 0, 1.001, 61 }, { 2, 12, 600 }, { 0, std::nan(""), std::nullopt },
        { -std::numeric_limits<double>::infinity(), 1, std::nullopt },
        { 0, 1e12, std::nullopt }, // no take is that long; refused rather than overflowing
    };
    for (const auto &c : cases)
        EXPECT_EQ(snapshotSampleLastIndex(c.trimStart, c.trimEnd), c.lastIndex) << c.trimStart << " ... " << c.trimEnd;
    // Grid times count from the trim start: index 3 is 3/60 = 0.05 s after 2.
    EXPECT_DOUBLE_EQ(snapshotSampleTime(2, 3), 2.05);
}

TEST(SnapshotZoomCamera, SampledCameraIsClampedAtTheEndsAndInterpolatedBetween)
{
    SceneRenderSnapshot snapshot;
    // Each sample holds time, scale, focus x and focus y.
    snapshot.cameraSamples = { { 0, 1, 0.5, 0.5 }, { 1, 3, 0.2, 0.8 }, { 2, 2, 0.4, 0.4 } };
    // Zoom regions play no part once there are samples.
    snapshot.zoomRegions = { zoom(0, 10, 5) };
    expectCamera(snapshot.zoomCamera(-1), 1, 0.5, 0.5);
    expectCamera(snapshot.zoomCamera(0), 1, 0.5, 0.5);
    // Half way between the first two samples each value is their mean: scale (1 + 3) / 2 = 2,
    // focus x (0.5 + 0.2) / 2 = 0.35, focus y (0.5 + 0.8) / 2 = 0.65.
    expectCamera(snapshot.zoomCamera(0.5), 2, 0.35, 0.65);
    expectCamera(snapshot.zoomCamera(1), 3, 0.2, 0.8);
    expectCamera(snapshot.zoomCamera(1.5), 2.5, 0.3, 0.6);
    expectCamera(snapshot.zoomCamera(2), 2, 0.4, 0.4);
    expectCamera(snapshot.zoomCamera(9), 2, 0.4, 0.4);

    // A single sample stands for every time.
    snapshot.cameraSamples = { { 3, 1.5, 0.1, 0.9 } };
    expectCamera(snapshot.zoomCamera(0), 1.5, 0.1, 0.9);
    expectCamera(snapshot.zoomCamera(7), 1.5, 0.1, 0.9);
}

TEST(SnapshotZoomCamera, SamplesCloserThanAMillisecondInterpolateOverOne)
{
    SceneRenderSnapshot snapshot;
    // The first two samples are 0.5 ms apart. The interval's length is taken as at least 1 ms,
    // which keeps the divisor away from 0 at the price of a jump at the second sample.
    snapshot.cameraSamples = { { 0, 1, 0.5, 0.5 }, { 0.0005, 2, 0.5, 0.5 }, { 1, 4, 0.5, 0.5 } };
    // 0.0004999 / 0.001 = 0.4999 of the way from 1 to 2; dividing by the real 0.0005 would give
    // 1.9998.
    EXPECT_NEAR(snapshot.zoomCamera(0.0004999).scale, 1.4999, 1e-9); // only half way, not almost 2
    EXPECT_EQ(snapshot.zoomCamera(0.0005).scale, 2); // the interval starting there, at its start
    // The long interval uses its real length: 0.49975 / 0.9995 = 0.5, half way from 2 to 4.
    EXPECT_NEAR(snapshot.zoomCamera(0.50025).scale, 3, 1e-9);
}

TEST(SnapshotZoomCamera, WithoutSamplesOrRegionsTheCameraIsNeutral)
{
    const SceneRenderSnapshot snapshot;
    expectCamera(snapshot.zoomCamera(3), 1, 0.5, 0.5);
    EXPECT_EQ(snapshot.zoomAmount(3), 0);
}

TEST(SnapshotZoomCamera, ShortRegionsCompressTheirEases)
{
    SceneRenderSnapshot snapshot;
    // Both eases together would take 2.35 s but the region lasts 0.5 s, so they shrink by one
    // common factor until their sum is 0.5 s.
    snapshot.zoomRegions = { zoom(10, 10.5, 3, 0.2, 0.8, 1) }; // eases 0.95 s and 1.4 s, scaled by 0.5/2.35
    const double easeIn = 0.95 * 0.5 / 2.35;
    const double easeOut = 1.4 * 0.5 / 2.35;
    // Pins the test's own arithmetic, on which the times in the table below rest.
    EXPECT_NEAR(easeIn, 0.202, 0.001);
    EXPECT_NEAR(easeOut, 0.298, 0.001);

    // The ease in runs before the region's start and the ease out after its end, so the amount is
    // 1 from 10 to 10.5 inclusive. A quarter of the way through the ease out, 0.75 of the ramp is
    // left, which the curve turns into 0.896.
    const struct {
        double t;
        double amount;
    } cases[] = {
        { 10 - easeIn - 1e-6, 0 },
        { 10 - easeIn / 2, 0.5 },
        { 10, 1 },
        { 10.25, 1 },
        { 10.5, 1 },
        { 10.5 + easeOut / 4, smootherstep(0.75) },
        { 10.5 + easeOut + 1e-6, 0 },
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(snapshot.zoomAmount(c.t), c.amount, 1e-6) << "t = " << c.t;
        // Scale and focus follow the same eased amount from the neutral camera: at 0.5 the scale
        // is 1 + 2 * 0.5 = 2 and the focus (0.35, 0.65).
        expectCamera(snapshot.zoomCamera(c.t), 1 + 2 * c.amount, 0.5 - 0.3 * c.amount, 0.5 + 0.3 * c.amount);
    }
}

TEST(SnapshotZoomCamera, InvertedRegionsAreNeverActive)
{
    SceneRenderSnapshot snapshot;
    snapshot.zoomRegions = { zoom(5, 4, 3, 0.1, 0.1, 1) };
    // Covers both ends, the span between them and the times just outside, where an ease could
    // otherwise show.
    for (const double t : { 3.9, 4.0, 4.5, 5.0, 5.1 }) {
        expectCamera(snapshot.zoomCamera(t), 1, 0.5, 0.5);
        EXPECT_EQ(snapshot.zoomAmount(t), 0) << "t = " << t;
    }
}

TEST(SnapshotZoomCamera, FirstActiveRegionDecidesTheCameraAndTheLargestTheAmount)
{
    SceneRenderSnapshot snapshot;
    // At 2.1 s the first region eases in (0.3 s ramp, weight 0.79) while the second
    // eases out (0.45 s ramp, weight 0.92).
    snapshot.zoomRegions = { zoom(2.2, 5, 4, 0.8, 0.8), zoom(0, 2, 2, 0.2, 0.2) };
    // The ramp of 0.3 s starts at 2.2 - 0.3 = 1.9. First means first in the list: this region
    // begins later on the timeline than the other.
    const double first = smootherstep((2.1 - 1.9) / 0.3);
    // The ease out ends at 2 + 0.45 = 2.45, so the weight falls with the time left until then.
    const double second = smootherstep((2.45 - 2.1) / 0.45);
    // If the weights were equal or the other way round, the checks below could not tell the first
    // region from the largest.
    ASSERT_LT(first, second);
    // Scale 1 + 3 * 0.79 = 3.37 towards the first region's focus, although the second region
    // weighs more.
    expectCamera(snapshot.zoomCamera(2.1), 1 + 3 * first, 0.5 + 0.3 * first, 0.5 + 0.3 * first);
    EXPECT_NEAR(snapshot.zoomAmount(2.1), second, 1e-9);

    // A region whose window just begins decides even while its weight is 0.
    snapshot.zoomRegions = { zoom(2, 6, 3), zoom(1, 3, 2, 0.1, 0.1) };
    // The exact moment the first region's ease in begins, while the second region is already at
    // full weight. The camera is therefore neutral even though the amount is 1.
    const double edge = 2 - editor::zoomEaseRamps(snapshot.zoomRegions.first()).easeIn;
    expectCamera(snapshot.zoomCamera(edge), 1, 0.5, 0.5);
    EXPECT_EQ(snapshot.zoomAmount(edge), 1);
}

TEST(SnapshotCursorLook, LaterOverridesWinForStyleAndRing)
{
    SceneRenderSnapshot snapshot;
    snapshot.cursorVisualStyle = CursorVisualStyle::ring;
    snapshot.cursorIconSymbol = QStringLiteral("sparkle");
    snapshot.cursorRingColor = QColor(10, 20, 30);
    snapshot.cursorRingSize = 44;
    // The second override lies inside the first, so 3...4 has two candidates and the later entry
    // must win there.
    snapshot.cursorStyleOverrides = {
        styleOverride(1, 5, CursorVisualStyle::icon, QStringLiteral("scope"), QStringLiteral("blue")),
        styleOverride(3, 4, CursorVisualStyle::pointer, QStringLiteral("hand.tap.fill"), QStringLiteral("plaid")),
        styleOverride(6, 7, CursorVisualStyle::touch, QStringLiteral("scope"), QStringLiteral("RED")),
    };
    const model::CursorRingStyle own { QColor(10, 20, 30), 44 };
    // Both ends of an override belong to it: 1 and 5 still show the icon, 5.0001 is back to the
    // take's own look.
    const struct {
        double t;
        CursorVisualStyle style;
        const char *icon;
        model::CursorRingStyle ring;
    } cases[] = {
        { 0, CursorVisualStyle::ring, "sparkle", own },
        { 1, CursorVisualStyle::icon, "scope", model::CursorRingStyle::blue() },
        { 2, CursorVisualStyle::icon, "scope", model::CursorRingStyle::blue() },
        // The later override names no preset: the take's ring, not the earlier blue.
        { 3.5, CursorVisualStyle::pointer, "hand.tap.fill", own },
        { 5, CursorVisualStyle::icon, "scope", model::CursorRingStyle::blue() },
        { 5.0001, CursorVisualStyle::ring, "sparkle", own },
        { 6.5, CursorVisualStyle::touch, "scope", model::CursorRingStyle::red() }, // names are matched lowercased
    };
    for (const auto &c : cases) {
        const auto [style, icon] = snapshot.effectiveCursorStyle(c.t);
        EXPECT_EQ(style, c.style) << "t = " << c.t;
        EXPECT_EQ(icon, QString::fromLatin1(c.icon)) << "t = " << c.t;
        EXPECT_EQ(snapshot.cursorRing(c.t), c.ring) << "t = " << c.t;
    }
}

TEST(SnapshotGestureSymbol, LongPressesSwipesAndTypingShowTheirSymbols)
{
    SceneRenderSnapshot snapshot;
    snapshot.cursorInteractions = { gesture(Kind::tap, 1, 5), gesture(Kind::typing, 2, 4),
        gesture(Kind::longPress, 10, 11), gesture(Kind::swipe, 20, 21), gesture(Kind::navigationTap, 30, 31) };
    // A symbol shows from 0.12 s before its gesture until 0.12 s after it, ends included: typing
    // over 2...4 lasts until 4.12, and the long press at 10 starts at 9.88.
    const struct {
        double t;
        std::optional<QString> symbol;
    } cases[] = {
        { 1.5, std::nullopt }, // a tap alone shows nothing
        { 3, QStringLiteral("character.cursor.ibeam") }, // an active tap does not hide a later typing
        { 4.12, QStringLiteral("character.cursor.ibeam") },
        { 4.121, std::nullopt },
        { 9.88, QStringLiteral("hand.draw.fill") },
        { 11.12, QStringLiteral("hand.draw.fill") },
        { 20.5, QStringLiteral("hand.draw.fill") },
        { 30.5, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(snapshot.cursorInteractionSymbol(c.t), c.symbol) << "t = " << c.t;
}

TEST(SnapshotGestureSymbol, GesturesArePlacedOnTheTimelineThroughTheClips)
{
    SceneRenderSnapshot snapshot;
    // The timeline shows source 5...10 first; source 0...5 is cut away.
    snapshot.clips = { clip(5, 10) };
    snapshot.cursorInteractions = { gesture(Kind::longPress, 1, 2), gesture(Kind::typing, 7, 8) };
    // Timeline 2.5 is source 5 + 2.5 = 7.5, in the middle of the typing.
    EXPECT_EQ(snapshot.cursorInteractionSymbol(2.5), QStringLiteral("character.cursor.ibeam"));
    EXPECT_EQ(snapshot.cursorInteractionSymbol(7.5), std::nullopt); // the source time is not the timeline's
    EXPECT_EQ(snapshot.cursorInteractionSymbol(1.5), std::nullopt); // the long press lies in the cut
    // A gesture that falls wholly in the cut is dropped from the list, not kept with an empty
    // span.
    EXPECT_EQ(snapshot.timelineCursorInteractions().size(), 1);
}

TEST(SnapshotCursorPosition, LookUpClampsAndInterpolates)
{
    EXPECT_EQ(sampleCursorPosition({}, 1), std::nullopt);
    const QList<CursorSample> one = { { 2, 0.3, 0.4 } };
    EXPECT_EQ(sampleCursorPosition(one, 0), QPointF(0.3, 0.4));
    EXPECT_EQ(sampleCursorPosition(one, 9), QPointF(0.3, 0.4));

    // Unevenly spaced on purpose of the cases below: one pair is 0.5 ms apart and the others about
    // a second.
    const QList<CursorSample> track = { { 0, 0, 0 }, { 0.0005, 1, 1 }, { 1, 2, 0 }, { 2, 4, 1 } };
    const struct {
        double t;
        QPointF position;
    } cases[] = {
        { -1, { 0, 0 } },
        { 0.0004, { 0.4, 0.4 } }, // under 1 ms apart: over 1 ms, never past the later sample
        { 0.0005, { 1, 1 } },
        { 1, { 2, 0 } },
        { 1.5, { 3, 0.5 } },
        { 2, { 4, 1 } },
        { 3, { 4, 1 } },
    };
    for (const auto &c : cases) {
        const std::optional<QPointF> p = sampleCursorPosition(track, c.t);
        // Stops here on an empty result, because the next lines dereference it.
        ASSERT_TRUE(p) << "t = " << c.t;
        EXPECT_NEAR(p->x(), c.position.x(), kTolerance) << "t = " << c.t;
        EXPECT_NEAR(p->y(), c.position.y(), kTolerance) << "t = " << c.t;
    }
}

TEST(SnapshotMotionBlur, TrailFollowsThePathOfTheLastFourFrames)
{
    SceneRenderSnapshot snapshot;
    snapshot.cursorMotionBlur = true;
    snapshot.cursorVisualStyle = CursorVisualStyle::ring;
    // Late enough that looking back four frames, to 4/60 s, still lands inside the track.
    const double t = 8 / 60.0;

    // The trail is full once the pointer covers 0.08 of the frame in the look-back; 0.4 is five
    // times that and is capped at 1.
    snapshot.cursorSamples = movingPointer(0.1);
    EXPECT_EQ(snapshot.cursorMotionBlurAmount(t), 1); // 0.4 over 4/60 s: full trail
    snapshot.cursorSamples = movingPointer(0.005);
    EXPECT_NEAR(snapshot.cursorMotionBlurAmount(t), 0.25, 1e-9); // 0.02 of 0.08
    EXPECT_EQ(snapshot.cursorMotionBlurAmount(0), 0); // before the track every look-back is its first sample
    snapshot.cursorSamples = { { 0, 0.5, 0.5 }, { 1, 0.5, 0.5 } };
    EXPECT_EQ(snapshot.cursorMotionBlurAmount(0.5), 0); // at rest
    snapshot.cursorSamples.clear();
    EXPECT_EQ(snapshot.cursorMotionBlurAmount(0.5), 0); // no pointer track

    // The moving track has to be back before the styles are tried, or a 0 could come from the
    // missing track instead of the style.
    snapshot.cursorSamples = movingPointer(0.1);
    for (const CursorVisualStyle style :
        { CursorVisualStyle::pointer, CursorVisualStyle::largePointer, CursorVisualStyle::touch }) {
        snapshot.cursorVisualStyle = style;
        EXPECT_EQ(snapshot.cursorMotionBlurAmount(t), 0) << rawValue(style).toStdString();
    }
    // The style in force decides: an icon override brings the trail back.
    snapshot.cursorStyleOverrides = { styleOverride(0, 1, CursorVisualStyle::icon) };
    EXPECT_EQ(snapshot.cursorMotionBlurAmount(t), 1);
    // The switch outranks everything else: track, time and override still ask for a full trail.
    snapshot.cursorMotionBlur = false;
    EXPECT_EQ(snapshot.cursorMotionBlurAmount(t), 0);
}
