/*
 * Checks how a cursor track is built and read, stage by stage. Targets become timed keyframes,
 * which must be in order before a position is eased between two neighbours, either by a direct
 * lookup or by a walker that keeps its place. Sampling joins those positions with press intervals
 * at a fixed rate, and a decoded JSON plan yields keyframes and presses together. Coordinates are
 * fractions of the frame; times are seconds, except in the samples, which hold milliseconds.
 */
#include "agent/SyntheticCursorPath.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <utility>

using namespace ombrix;
using agent::SyntheticCursorKeyframe;
using agent::SyntheticCursorKeyframes;

namespace {

// The size is asserted first because the loop indexes both lists by it. A failed ASSERT leaves
// only this helper, so the caller's next cases still run.
void expectKeyframes(const SyntheticCursorKeyframes &actual, const SyntheticCursorKeyframes &expected, const char *name)
{
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].time, expected[i].time, 1e-9) << name << " keyframe " << i;
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-9) << name << " keyframe " << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-9) << name << " keyframe " << i;
    }
}

} // namespace

TEST(SyntheticCursorPath, MovesRestUntilTheyLeaveAndTheFirstComesInFromAnOffsetPoint)
{
    // A first move has no earlier point, so it starts 0.28 across and 0.22 down from its target,
    // added or subtracted on each axis by itself: 0.5 gives 0.78, 0.8 gives 0.52. It leaves 0.58 s
    // ahead, or by the given seconds held within 0.35 to 0.65, but not before time 0. Targets are
    // clamped before the offset: 1.7 becomes 1, then 0.72.
    const struct {
        const char *name;
        SyntheticCursorKeyframes before;
        double x, y, time;
        std::optional<double> moveSeconds;
        SyntheticCursorKeyframes expected;
    } cases[] = {
        { "first move", {}, 0.5, 0.5, 2, std::nullopt, { { 1.42, 0.78, 0.72 }, { 2, 0.5, 0.5 } } },
        { "first move, both offsets subtracted", {}, 0.8, 0.9, 2, std::nullopt,
            { { 1.42, 0.52, 0.68 }, { 2, 0.8, 0.9 } } },
        { "first move near the corner", {}, 0.1, 0.7, 2, std::nullopt, { { 1.42, 0.38, 0.48 }, { 2, 0.1, 0.7 } } },
        { "a short lead", {}, 0.5, 0.5, 2, 0.1, { { 1.65, 0.78, 0.72 }, { 2, 0.5, 0.5 } } },
        { "a long lead", {}, 0.5, 0.5, 2, 1.0, { { 1.35, 0.78, 0.72 }, { 2, 0.5, 0.5 } } },
        { "a first move at 0.3 s leads in from time 0", {}, 0.5, 0.5, 0.3, std::nullopt,
            { { 0, 0.78, 0.72 }, { 0.3, 0.5, 0.5 } } },
        { "clamped into the frame", {}, 1.7, -2, 1, std::nullopt, { { 0.42, 0.72, 0.22 }, { 1, 1, 0 } } },
        { "a later move holds first", { { 1, 0.2, 0.2 } }, 0.8, 0.2, 5, std::nullopt,
            { { 1, 0.2, 0.2 }, { 4.508, 0.2, 0.2 }, { 5, 0.8, 0.2 } } },
        { "a later move with its own time", { { 1, 0.2, 0.2 } }, 0.8, 0.2, 5, 0.1,
            { { 1, 0.2, 0.2 }, { 4.82, 0.2, 0.2 }, { 5, 0.8, 0.2 } } },
        { "no hold when there is no time to rest", { { 4.8, 0.2, 0.2 } }, 0.8, 0.2, 5, std::nullopt,
            { { 4.8, 0.2, 0.2 }, { 5, 0.8, 0.2 } } },
    };
    for (const auto &c : cases) {
        SyntheticCursorKeyframes keyframes = c.before;
        // A later move rests at the previous point until it has to leave. From 0.2 to 0.8 takes
        // 0.492 s, so the hold ends at 5 - 0.492 = 4.508. A last keyframe at 4.8 is already past
        // that, and no hold is added.
        agent::appendMove(keyframes, c.x, c.y, c.time, c.moveSeconds);
        expectKeyframes(keyframes, c.expected, c.name);
    }
    // Given seconds are held within 0.18 to 0.65. Without them the time depends on the distance,
    // from 0.22 for none to 0.56 across the diagonal.
    EXPECT_DOUBLE_EQ(agent::syntheticCursorMoveDuration(0.1, {}, {}), 0.18);
    EXPECT_DOUBLE_EQ(agent::syntheticCursorMoveDuration(1.0, {}, {}), 0.65);
    EXPECT_DOUBLE_EQ(agent::syntheticCursorMoveDuration(std::nullopt, { 0.5, 0.5 }, { 0.5, 0.5 }), 0.22);
    EXPECT_DOUBLE_EQ(agent::syntheticCursorMoveDuration(std::nullopt, { 0, 0 }, { 1, 1 }), 0.56);
}

TEST(SyntheticCursorPath, PositionsSmoothstepBetweenOrderedKeyframesAndSamplesCoverBothEnds)
{
    SyntheticCursorKeyframes keyframes { { 2, 0.5, 0.5 }, { 1, 0.9, 0.9 }, { 1, 0.1, 0.1 }, { 3, 0.5, 0.5 } };
    // Two keyframes share time 1, the higher point listed first. The lower one must come out
    // first, so ties are settled by position and not by the order of insertion.
    agent::sortCursorKeyframes(keyframes);
    expectKeyframes(keyframes, { { 1, 0.1, 0.1 }, { 1, 0.9, 0.9 }, { 2, 0.5, 0.5 }, { 3, 0.5, 0.5 } }, "ordered");

    // At 1.25 the cursor is a quarter of the way in time from 0.9 to 0.5, and smoothstep gives 3 *
    // 0.0625 - 2 * 0.015625 = 0.15625, hence 0.8375.
    const struct {
        double time;
        QPointF expected;
    } positions[] = {
        { 0, { 0.1, 0.1 } }, // before the first: the first point
        { 1, { 0.1, 0.1 } }, // the first pair at its end (u = 1) is the same point
        { 1.5, { 0.7, 0.7 } }, // halfway: smoothstep 0.5
        { 1.25, { 0.9 - 0.4 * 0.15625, 0.9 - 0.4 * 0.15625 } },
        { 2, { 0.5, 0.5 } },
        { 9, { 0.5, 0.5 } },
    };
    agent::CursorKeyframeWalker walker(keyframes);
    for (const auto &c : positions) {
        const QPointF p = agent::cursorKeyframePosition(keyframes, c.time);
        EXPECT_NEAR(p.x(), c.expected.x(), 1e-9) << c.time;
        EXPECT_NEAR(p.y(), c.expected.y(), 1e-9) << c.time;
    }
    // The walker gives the same positions for times that only grow, and starts over for an earlier one.
    for (double t : { 0.0, 0.5, 1.0, 1.0, 1.25, 1.5, 2.0, 2.5, 9.0, 1.5, 2.2 })
        EXPECT_EQ(walker.position(t), agent::cursorKeyframePosition(keyframes, t)) << t;
    EXPECT_EQ(agent::cursorKeyframePosition({}, 1), QPointF(0.5, 0.5));

    // Frames 0 and 600 are both included, which makes 601 samples. Times are rounded to whole
    // milliseconds, 16.67 to 17 and 33.33 to 33, without the rounding adding up: frame 600 is
    // exactly 10000.
    const QList<library::CursorTelemetryPoint> samples
        = agent::sampleSyntheticCursorTrack(0, 600, 60, keyframes, { { 1.5, 2.0 } });
    ASSERT_EQ(samples.size(), 601);
    EXPECT_EQ(samples[1].t, 17);
    EXPECT_EQ(samples[2].t, 33);
    EXPECT_EQ(samples[3].t, 50);
    EXPECT_EQ(samples[600].t, 10000);
    EXPECT_FALSE(samples[89].pressed);
    EXPECT_TRUE(samples[90].pressed) << "the interval's start is included";
    EXPECT_TRUE(samples[120].pressed) << "and its end";
    EXPECT_FALSE(samples[121].pressed);
    EXPECT_NEAR(samples[90].cx, 0.7, 1e-9);

    // The sampled presses, walked once in the order they begin, agree with asking every
    // press at each sample: unordered and overlapping presses, one inside another, one
    // ending before it begins, NaN ends, a press of no length on a sample's time.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const agent::SyntheticCursorPresses presses { { 4.0, 4.5 }, { 1.0, 3.0 }, { 1.5, 2.0 }, { 2.9, 3.2 }, { 6.0, 5.0 },
        { nan, 7.0 }, { 7.5, nan }, { 8.5, 8.5 }, { -1.0, 0.1 } };
    const QList<library::CursorTelemetryPoint> pressedSamples
        = agent::sampleSyntheticCursorTrack(0, 600, 60, keyframes, presses);
    for (qsizetype i = 0; i < pressedSamples.size(); ++i)
        EXPECT_EQ(pressedSamples[i].pressed, agent::isCursorPressed(presses, double(i) / 60)) << i;
    // The comparison above would also pass if both ways were wrong alike, so known samples are
    // pinned. Sample 190 is 3.17 s, held only by the press from 2.9 to 3.2; 360 is 6 s, where a
    // press ends before it begins.
    for (const auto &[sample, pressed] : std::initializer_list<std::pair<int, bool>> { { 0, true }, { 59, false },
             { 120, true }, { 190, true }, { 200, false }, { 240, true }, { 360, false }, { 420, false },
             { 450, false }, { 510, true }, { 511, false } })
        EXPECT_EQ(pressedSamples[sample].pressed, pressed) << sample;
}

TEST(SyntheticCursorPath, TheOverlayPathOfAPlanMovesPressesAndDrags)
{
    // The drag's 10 s are cut to 2.5, so it presses from 1 to 3.5 and moves all that time, with no
    // hold before its end point. Its move_seconds of 0.1 does not shorten the lead-in, which still
    // begins 0.58 s ahead, at 0.42.
    const struct {
        const char *name;
        const char *plan;
        agent::SyntheticCursorPresses presses;
        SyntheticCursorKeyframes keyframes; // empty: not checked
    } cases[] = {
        { "a click holds 0.14 s", R"([{"time": 2, "x": 0.5, "y": 0.5}])", { { 2, 2.14 } },
            { { 1.42, 0.78, 0.72 }, { 2, 0.5, 0.5 } } },
        { "a double click 0.28 s", R"([{"time": 2, "x": 0.5, "y": 0.5, "action": "double_click"}])", { { 2, 2.28 } },
            {} },
        { "a press 0.14 s", R"([{"time": 2, "x": 0.5, "y": 0.5, "action": " Press"}])", { { 2, 2.14 } }, {} },
        { "a move presses nothing", R"([{"time": 2, "x": 0.5, "y": 0.5, "action": "move"}])", {}, {} },
        { "a drag lasts its clamped duration", R"([{"time": 1, "x": 0.5, "y": 0.5, "action": "drag", "duration": 10,
            "end_x": 0.9, "end_y": 0.1, "move_seconds": 0.1}])",
            { { 1, 3.5 } }, { { 0.42, 0.78, 0.72 }, { 1, 0.5, 0.5 }, { 3.5, 0.9, 0.1 } } },
        { "a swipe without an end is a plain move",
            R"([{"time": 1, "x": 0.5, "y": 0.5, "action": "swipe", "end_x": 1}])", {},
            { { 0.42, 0.78, 0.72 }, { 1, 0.5, 0.5 } } },
        { "a step without a point only keeps the clock", R"([{"wait": 3, "x": 0.5}, {"x": 0.5, "y": 0.5}])",
            { { 3, 3.14 } }, { { 2.42, 0.78, 0.72 }, { 3, 0.5, 0.5 } } },
    };
    for (const auto &c : cases) {
        const agent::SyntheticCursorPath path = agent::overlayCursorPath(agent::decodeActionPlan(QByteArray(c.plan)));
        ASSERT_EQ(path.presses.size(), c.presses.size()) << c.name;
        for (qsizetype i = 0; i < path.presses.size(); ++i) {
            EXPECT_NEAR(path.presses[i].start, c.presses[i].start, 1e-9) << c.name;
            EXPECT_NEAR(path.presses[i].end, c.presses[i].end, 1e-9) << c.name;
        }
        if (!c.keyframes.isEmpty())
            expectKeyframes(path.keyframes, c.keyframes, c.name);
    }
    // A wait moves the clock but adds no keyframe, so a plan of waits alone has an empty track.
    EXPECT_TRUE(agent::overlayCursorPath(agent::decodeActionPlan(R"([{"wait": 1}])")).keyframes.isEmpty());
}
