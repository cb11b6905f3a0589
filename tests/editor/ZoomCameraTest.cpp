/*
 * Checks the zoom camera and the cursor look-ups that feed it. A region's distance in time gives
 * an eased weight, and the weights of overlapping regions blend their scales and focus points into
 * one camera, whose strength also shrinks the face camera. A region that follows takes its focus
 * from the cinematic tracker if one is set, otherwise from the smoothed pointer at the source time
 * reached through the clips, and falls back to its fixed focus. The free functions are tested with
 * plain values, the editor state with the whole chain.
 */
#include "EditorTestSupport.h"

#include "editor/model/CursorTrackLookup.h"
#include "editor/model/ZoomCamera.h"

#include <cmath>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

namespace {

constexpr double kTolerance = 1e-9;

// The neutral camera is scale 1 with focus (0.5, 0.5). A failure is reported at these lines, not
// at the caller's.
void expectCamera(const ZoomCamera &camera, double scale, double focusX, double focusY)
{
    EXPECT_NEAR(camera.scale, scale, kTolerance);
    EXPECT_NEAR(camera.focusX, focusX, kTolerance);
    EXPECT_NEAR(camera.focusY, focusY, kTolerance);
}

// A focus source that answers one detection for every time.
class FixedCinematicFocus : public CinematicTracker {
public:
    explicit FixedCinematicFocus(std::optional<CinematicFocusDetection> detection)
        : m_detection(detection)
    {
    }
    // An empty optional means that the tracker has no detection at this time, which differs from
    // having no tracker set.
    std::optional<CinematicFocusDetection> focusDetection(double) const override { return m_detection; }
    QList<ZoomRegion> zoomRegions(double, double) const override { return {}; }

private:
    std::optional<CinematicFocusDetection> m_detection;
};

} // namespace

// The ramps lie outside the region: the weight rises from 1.7 to 2, stays 1 up to 6 and falls
// until 6.45. The quarter point is 6/1024 - 15/256 + 10/64 = 0.103515625, which tells this curve
// from a linear or a cubic one.
TEST(ZoomCamera, RegionWeightFollowsTheEaseCurve)
{
    const ZoomRegion region = zoom(2, 6); // easeSpeed 0: 0.3 s in, 0.45 s out
    const struct {
        double t;
        double weight;
    } cases[] = {
        { 1.0, 0 }, { 1.7, 0 }, // the very edge of the ramp gives no weight
        { 1.85, 0.5 }, { 2.0, 1 }, { 4.0, 1 }, { 6.0, 1 }, { 6.225, 0.5 }, { 6.45, 0 }, { 7.0, 0 },
        { 1.7 + 0.3 * 0.25, 0.103515625 }, // smootherstep(0.25)
    };
    for (const auto &c : cases)
        EXPECT_NEAR(zoomRegionWeight(region, c.t), c.weight, 1e-12) << "t = " << c.t;
    // NaN fails every ordered comparison, so it needs a defined answer; a NaN weight would spread
    // into the blended camera.
    EXPECT_EQ(zoomRegionWeight(region, std::nan("")), 0);
}

TEST(ZoomCamera, ShortRegionsGetProportionallyShortRamps)
{
    // Ease speed 0.5 asks for ramps of 0.625 s and 0.925 s. Their sum of 1.55 s exceeds the
    // region's 1 s, so both are divided by 1.55 and together last exactly 1 s.
    const ZoomRegion region = zoom(10, 11, 2, 0.5, 0.5, false, 0.5);
    const ZoomEaseRamps ramps = zoomEaseRamps(region);
    EXPECT_NEAR(ramps.easeIn, 0.625 / 1.55, 1e-12);
    EXPECT_NEAR(ramps.easeOut, 0.925 / 1.55, 1e-12);
    EXPECT_NEAR(zoomRegionWeight(region, 10 - ramps.easeIn / 2), 0.5, 1e-12);
    EXPECT_NEAR(zoomRegionWeight(region, 11 + ramps.easeOut / 2), 0.5, 1e-12);

    // Ease speeds outside 0...1 are clamped.
    const ZoomEaseRamps fastest = zoomEaseRamps(zoom(0, 10, 2, 0.5, 0.5, false, 7));
    EXPECT_NEAR(fastest.easeIn, 0.95, 1e-12);
    EXPECT_NEAR(fastest.easeOut, 1.4, 1e-12);
    const ZoomEaseRamps slowest = zoomEaseRamps(zoom(0, 10, 2, 0.5, 0.5, false, -1));
    EXPECT_NEAR(slowest.easeIn, 0.3, 1e-12);
    EXPECT_NEAR(slowest.easeOut, 0.45, 1e-12);
}

TEST(ZoomCamera, DegenerateRegions)
{
    // A region without length has ramps without length, so it holds full weight at its one instant
    // and none beside it. The division by the ramp length must not be reached here.
    const ZoomRegion instant = zoom(3, 3);
    EXPECT_EQ(zoomRegionWeight(instant, 3), 1);
    EXPECT_EQ(zoomRegionWeight(instant, 2.999), 0);
    EXPECT_EQ(zoomRegionWeight(instant, 3.001), 0);

    // An end before the start gives no weight anywhere, including at both bounds and between them.
    const ZoomRegion inverted = zoom(5, 4);
    for (const double t : { 3.9, 4.0, 4.5, 5.0, 5.1 })
        EXPECT_EQ(zoomRegionWeight(inverted, t), 0) << t;
}

TEST(ZoomCamera, NeutralWithoutRegions)
{
    const auto state = makeState();
    expectCamera(state->zoomCamera(3), 1, 0.5, 0.5);
    EXPECT_EQ(state->zoomAmount(3), 0);
    EXPECT_EQ(state->faceCamScale(3), 1);
}

TEST(ZoomCamera, OverlappingRegionsBlend)
{
    ZoomCameraInputs inputs;
    inputs.zoomRegions = { zoom(0, 10, 2, 0.2, 0.2), zoom(2, 8, 1.5, 0.6, 0.6) };
    // At 5 s both weights are 1, so the result is the plain mean: (2 + 1.5) / 2 = 1.75. At 1 s the
    // second region has not begun its ramp, which starts at 1.7 s.
    expectCamera(zoomCamera(inputs, 5), 1.75, 0.4, 0.4);
    expectCamera(zoomCamera(inputs, 1), 2, 0.2, 0.2);

    // While one region eases in, the weights mix and the largest decides the distance.
    inputs.zoomRegions = { zoom(0, 3, 3, 0.2, 0.8), zoom(3.4, 8, 2, 0.8, 0.2) };
    // The second ramp runs from 3.1 to 3.4 s, so at 3.225 s it is 0.125 / 0.3 of the way in, a
    // weight of about 0.347.
    const double t = 3.0 + 0.225; // the first eases out at half weight, the second eases in
    const double w1 = zoomRegionWeight(inputs.zoomRegions[0], t);
    const double w2 = zoomRegionWeight(inputs.zoomRegions[1], t);
    ASSERT_NEAR(w1, 0.5, 1e-12);
    ASSERT_GT(w2, 0);
    // The weighted mean alone would show a region's full scale at the faintest weight, because a
    // single weight cancels out. Multiplying by the largest weight makes the camera leave and
    // reach neutral smoothly. Here the mean scale is about 2.59 and the camera's 1 + 0.5 * 1.59,
    // about 1.80.
    const double largest = std::max(w1, w2);
    const double meanScale = (w1 * 3 + w2 * 2) / (w1 + w2);
    const double meanX = (w1 * 0.2 + w2 * 0.8) / (w1 + w2);
    const double meanY = (w1 * 0.8 + w2 * 0.2) / (w1 + w2);
    expectCamera(zoomCamera(inputs, t), 1 + largest * (meanScale - 1), 0.5 + largest * (meanX - 0.5),
        0.5 + largest * (meanY - 0.5));
    EXPECT_NEAR(zoomAmount(inputs.zoomRegions, t), largest, 1e-12);
}

TEST(ZoomCamera, FollowingRegionsAimAtTheSmoothedPointer)
{
    const auto state = makeState();
    // Smoothing 0 gives the narrowest window, 280 ms to each side, which the single-sample case at
    // the end relies on.
    state->setCameraSmoothing(0);
    // The pointer rests at (0.9, 0.1) from 0 to 10 s of the recording.
    state->setCursorTrack(library::CursorTelemetry { restingSamples(0, 10000, 100, 0.9, 0.1), 60 });
    state->setZoomRegions({ zoom(1, 9, 2, 0.3, 0.3, true) });
    expectCamera(state->zoomCamera(5), 2, 0.9, 0.1);

    // Over a gap of the main lane the region keeps its fixed focus.
    state->setClips({ clip(0, 3), clip(3, 10, 2) }); // gap from 3 s to 5 s
    expectCamera(state->zoomCamera(4), 2, 0.3, 0.3);
    expectCamera(state->zoomCamera(6), 2, 0.9, 0.1);

    // Without samples near the source time the fixed focus stands in too.
    state->setClips({});
    // The only sample is 5 s away from the requested time, far outside the window.
    state->setCursorTrack(library::CursorTelemetry { samples({ { 0, 0.9, 0.1 } }), 60 });
    expectCamera(state->zoomCamera(5), 2, 0.3, 0.3);
}

TEST(ZoomCamera, CinematicFocusTakesPrecedenceForFollowingRegions)
{
    const auto state = makeState();
    state->setCursorTrack(library::CursorTelemetry { restingSamples(0, 10000, 100, 0.9, 0.1), 60 });
    // Both regions have full weight at 5 s, so the camera shows the mean of the two focus points.
    // The second does not follow and contributes (0.7, 0.7) throughout.
    state->setZoomRegions({ zoom(1, 9, 2, 0.3, 0.3, true), zoom(1, 9, 2, 0.7, 0.7, false) });

    state->setCinematicTracker(
        std::make_shared<FixedCinematicFocus>(CinematicFocusDetection { 1, QRectF(0, 0.2, 0.2, 0.2) }));
    // The focus is the centre of the detected rectangle, (0.1, 0.3). The pointer at (0.9, 0.1)
    // would give (0.8, 0.4) instead.
    expectCamera(state->zoomCamera(5), 2, (0.1 + 0.7) / 2, (0.3 + 0.7) / 2);

    // These detections do not steer the camera, and the pointer does not step in: 0.5 is the mean
    // of the fixed focus 0.3 and 0.7. The rectangle's centre would give 0.4.
    for (const int untracked : { CinematicFocusDetection::kAutoFocus, CinematicFocusDetection::kFixedFocus }) {
        state->setCinematicTracker(
            std::make_shared<FixedCinematicFocus>(CinematicFocusDetection { untracked, QRectF(0, 0, 0.2, 0.2) }));
        expectCamera(state->zoomCamera(5), 2, 0.5, 0.5);
    }
    state->setCinematicTracker(std::make_shared<FixedCinematicFocus>(std::nullopt));
    expectCamera(state->zoomCamera(5), 2, 0.5, 0.5);
}

TEST(ZoomCamera, FaceCameraShrinksWithTheZoom)
{
    // The result is 1 - amount * (1 - scale), with the scale held within 0.1 to 1. For scale 0.75
    // at amount 0.5 that is 1 - 0.5 * 0.25 = 0.875.
    const struct {
        bool reactive;
        double scale;
        double amount;
        double expected;
    } cases[] = {
        { true, 0.75, 1, 0.75 },
        { true, 0.75, 0.5, 0.875 },
        { true, 0.75, 0, 1 },
        { true, 0.05, 1, 0.1 },
        { true, 1.0, 1, 1 },
        { true, 1.5, 1, 1 },
        { false, 0.5, 1, 1 },
    };
    // The argument order differs from the order of the table's columns.
    for (const auto &c : cases)
        EXPECT_NEAR(faceCamScale(c.amount, c.reactive, c.scale), c.expected, 1e-12)
            << c.reactive << " " << c.scale << " " << c.amount;

    const auto state = makeState();
    state->setZoomRegions({ zoom(2, 6) });
    state->setZoomReactiveFaceCamScale(0.05);
    EXPECT_NEAR(state->faceCamScale(4), 0.1, 1e-12);
    EXPECT_EQ(state->faceCamScale(0), 1);
}

// --- Cursor look-ups -------------------------------------------------------------------------

TEST(CursorTrackLookup, SourceTimeMapsThroughTheClips)
{
    EXPECT_EQ(sourceTime({}, 7.5), 7.5);
    // On the timeline the first clip covers 0 to 10 s, a gap follows until 12 s, and the second
    // clip covers 12 to 22 s. Time 17 is 5 s into the second clip, hence source 35.
    const QList<model::Clip> clips { clip(10, 20), clip(30, 40, 2) };
    EXPECT_EQ(sourceTime(clips, 5), 15);
    EXPECT_EQ(sourceTime(clips, 10), 20); // a shared boundary belongs to the earlier clip
    EXPECT_FALSE(sourceTime(clips, 11).has_value()); // in the gap
    EXPECT_EQ(sourceTime(clips, 17), 35);
    EXPECT_FALSE(sourceTime(clips, 22.5).has_value()); // past the end
}

TEST(CursorTrackLookup, PositionInterpolatesInWholeMilliseconds)
{
    const auto two = samples({ { 0, 0, 0 }, { 100, 1, 1 } });
    // Times outside the track take the nearest end sample, but infinity and NaN yield nothing:
    // they have no millisecond value to convert to.
    const struct {
        double seconds;
        std::optional<QPointF> expected;
    } cases[] = {
        { -1, QPointF(0, 0) },
        { 0, QPointF(0, 0) },
        { 0.025, QPointF(0.25, 0.25) },
        { 0.0259, QPointF(0.25, 0.25) }, // truncated to 25 ms
        { 0.1, QPointF(1, 1) },
        { 3, QPointF(1, 1) },
        { std::nan(""), std::nullopt },
        { INFINITY, std::nullopt },
    };
    for (const auto &c : cases) {
        const std::optional<QPointF> position = cursorPosition(two, c.seconds);
        ASSERT_EQ(position.has_value(), c.expected.has_value()) << c.seconds;
        if (position) {
            EXPECT_NEAR(position->x(), c.expected->x(), 1e-12) << c.seconds;
            EXPECT_NEAR(position->y(), c.expected->y(), 1e-12) << c.seconds;
        }
    }
    EXPECT_FALSE(cursorPosition({}, 1).has_value());
    EXPECT_EQ(cursorPosition(samples({ { 500, 0.3, 0.7 } }), 0.1), QPointF(0.3, 0.7));
    EXPECT_EQ(cursorPosition(samples({ { 500, 0.3, 0.7 } }), 9), QPointF(0.3, 0.7));

    // The binary search finds the pair around the time in a longer track; a repeated
    // time does not divide by zero.
    const auto many
        = samples({ { 0, 0, 0 }, { 10, 0.1, 0 }, { 20, 0.2, 0 }, { 20, 0.4, 0 }, { 40, 0.6, 0 }, { 80, 1.0, 0 } });
    // At 15 ms the pair is 10 and 20 ms. At 30 ms it starts from the later of the two samples at
    // 20 ms, giving (0.4 + 0.6) / 2, and at exactly 20 ms that later sample wins as well.
    EXPECT_NEAR(cursorPosition(many, 0.015)->x(), 0.15, 1e-12);
    EXPECT_NEAR(cursorPosition(many, 0.060)->x(), 0.8, 1e-12);
    EXPECT_NEAR(cursorPosition(many, 0.030)->x(), 0.5, 1e-12);
    EXPECT_NEAR(cursorPosition(many, 0.020)->x(), 0.4, 1e-12);

    const auto state = makeState();
    EXPECT_FALSE(state->cursorPosition(0).has_value());
    state->setCursorTrack(library::CursorTelemetry { two, 60 });
    EXPECT_NEAR(state->cursorPosition(0.05)->x(), 0.5, 1e-12);
}

TEST(CursorTrackLookup, SmoothingWindowFollowsCameraSmoothing)
{
    // Sigma is 80 + 620 * smoothing with smoothing clamped to 0 to 1, so 0.5 gives 390 ms. NaN
    // counts as 0.
    const struct {
        double smoothing;
        double sigma;
    } sigmas[] = { { 0, 80 }, { -1, 80 }, { 0.5, 390 }, { 1, 700 }, { 3, 700 }, { std::nan(""), 80 } };
    for (const auto &c : sigmas)
        EXPECT_NEAR(cursorSmoothingSigmaMs(c.smoothing), c.sigma, 1e-9) << c.smoothing;

    // One sample at 1000 ms: inside the window of ±280 ms at smoothing 0, ±2450 ms at 1.
    const auto one = samples({ { 1000, 0.2, 0.8 } });
    // The window reaches 3.5 sigma to each side, 3.5 * 80 = 280 ms, and includes its edge: a
    // sample 280 ms away counts, one 281 ms away does not.
    EXPECT_EQ(smoothedCursorPosition(one, 1.28, 0), QPointF(0.2, 0.8));
    EXPECT_FALSE(smoothedCursorPosition(one, 1.281, 0).has_value());
    EXPECT_FALSE(smoothedCursorPosition(one, 0.719, 0).has_value());
    EXPECT_TRUE(smoothedCursorPosition(one, 3.45, 1).has_value());
    EXPECT_FALSE(smoothedCursorPosition(one, 3.451, 1).has_value());
    EXPECT_FALSE(smoothedCursorPosition({}, 1, 0).has_value());
    EXPECT_FALSE(smoothedCursorPosition(one, std::nan(""), 0).has_value());

    // Two samples symmetric about the time weigh equally; a nearer one weighs more.
    const auto pair = samples({ { 900, 0, 0 }, { 1100, 1, 1 } });
    EXPECT_NEAR(smoothedCursorPosition(pair, 1.0, 0.5)->x(), 0.5, 1e-12);
    // At 1050 ms the samples are 50 and 150 ms away, both inside the window. The near one has x =
    // 1 and the far one x = 0, so the mean reduces to the near one's share, about 0.827.
    const double sigma = 80;
    const double wNear = std::exp(-0.5 * std::pow(50 / sigma, 2));
    const double wFar = std::exp(-0.5 * std::pow(150 / sigma, 2));
    EXPECT_NEAR(smoothedCursorPosition(pair, 1.05, 0)->x(), wNear / (wNear + wFar), 1e-12);
}
