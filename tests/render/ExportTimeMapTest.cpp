/*
 * Checks how a trimmed timeline with speed ramps maps onto the exported output, and how render
 * progress is worded. The first test runs a table of trims and ramps through the map and compares
 * duration, frame count and pieces; the second follows single output times back to the timeline
 * under one ramp. The last two check how often frames report and how elapsed time and finished
 * fraction become text.
 */
#include "render/ExportTimeMap.h"
#include "render/RenderProgress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ombrix;
using namespace ombrix::render;

namespace {
model::SpeedRamp ramp(double start, double end, double speed)
{
    return model::SpeedRamp { QUuid::createUuid(), start, end, speed };
}
} // namespace

TEST(ExportTimeMap, OutputDurationCountsOnlyWhatLiesInsideTheTrim)
{
    const double nan = std::nan("");
    const struct {
        const char *name;
        double trimStart, trimEnd;
        QList<model::SpeedRamp> ramps;
        double duration;
        // Duration times 30, rounded up and at least 1: 2.01 s is 60.3 frames, so 61.
        int frames30;
    } cases[] = {
        { "no ramps", 0, 10, {}, 10, 300 },
        { "4 s at speed 2", 0, 10, { ramp(2, 6, 2) }, 8, 240 },
        { "4 s at speed 0.5", 0, 10, { ramp(2, 6, 0.5) }, 14, 420 },
        { "4 s at speed 0 counts as 0.1", 0, 10, { ramp(2, 6, 0) }, 46, 1380 },
        { "NaN speed counts as 0.1", 0, 10, { ramp(2, 6, nan) }, 46, 1380 },
        { "ramps are timeline time, read under a trim", 5, 15, { ramp(7, 11, 2) }, 8, 240 },
        { "a ramp outside the trim changes nothing", 5, 15, { ramp(0, 4, 2), ramp(20, 30, 0.5) }, 10, 300 },
        { "a ramp across trimStart counts its inside", 5, 15, { ramp(3, 7, 2) }, 9, 270 },
        { "a ramp across trimEnd counts its inside", 0, 10, { ramp(8, 20, 2) }, 9, 270 },
        { "floored at 0, one frame", 0, 1, { ramp(0, 1, 100) }, 0.01, 1 },
        { "overlap starts where the earlier ramp ends", 0, 10, { ramp(4, 8, 2), ramp(2, 6, 2) }, 7, 210 },
        { "reversed ramp has no length", 0, 10, { ramp(6, 2, 2) }, 10, 300 },
        { "non-finite ramp left out", 0, 10, { ramp(nan, 4, 2) }, 10, 300 },
        { "empty span", 5, 5, { ramp(0, 10, 2) }, 0, 1 },
        { "negative span", 5, 2, {}, 0, 1 },
        { "2.0 s", 0, 2, {}, 2, 60 },
        { "2.01 s", 0, 2.01, {}, 2.01, 61 },
    };
    // Time outside the ramps runs at speed 1, so 4 s at speed 0 gives 6 + 4 / 0.1 = 46. The
    // overlap case lists its ramps out of order: 2 to 6, then 6 to 8, take 3 s at speed 2, plus 4
    // s outside, so 7.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ExportTimeMap map(c.trimStart, c.trimEnd, c.ramps);
        EXPECT_NEAR(map.outputDuration(), c.duration, 1e-9);
        EXPECT_EQ(map.frameCount(30), c.frames30);

        // The pieces tile the output and the timeline span exactly.
        double output = 0;
        double timeline = c.trimStart;
        for (const auto &piece : map.pieces()) {
            EXPECT_NEAR(piece.outputStart, output, 1e-9);
            EXPECT_NEAR(piece.timelineStart, timeline, 1e-9);
            // The piece must carry the speed really used, 0.1 and not the given 0 or NaN. A piece
            // of no length would give 0 / 0, and NaN fails the comparison.
            EXPECT_NEAR(piece.timelineDuration / piece.outputDuration, piece.speed, 1e-9);
            output += piece.outputDuration;
            timeline += piece.timelineDuration;
        }
        EXPECT_NEAR(output, map.outputDuration(), 1e-9);
        EXPECT_NEAR(timeline, c.trimStart + map.span(), 1e-9);
    }
}

TEST(ExportTimeMap, FrameTimesFollowTheRampsFromTrimStart)
{
    // Ramp 7...11 at speed 2 under a trim from 5: 2 s at speed 1, 4 s in 2, then speed 1.
    const ExportTimeMap map(5, 15, { ramp(7, 11, 2) });
    const struct {
        double output;
        double timeline;
    } cases[] = { { 0, 5 }, { 1, 6 }, { 2, 7 }, { 3, 9 }, { 4, 11 }, { 5, 12 }, { 8, 15 } };
    // Inside the ramp one output second covers two timeline seconds: output 3 is 7 + (3 - 2) * 2 =
    // 9.
    for (const auto &c : cases)
        EXPECT_NEAR(map.timelineTime(c.output), c.timeline, 1e-9) << c.output;
    EXPECT_NEAR(map.frameTime(90, 30), 9, 1e-9);

    const QList<ExportTimeMap::Piece> pieces = map.pieces();
    // Ends the test on a wrong count, so that pieces[1] is not read out of range.
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces[1], (ExportTimeMap::Piece { 2, 2, 7, 4, 2 }));
    EXPECT_EQ(ExportTimeMap(3, 3, {}).pieces(), QList<ExportTimeMap::Piece> {});
    EXPECT_EQ(ExportTimeMap(0, std::numeric_limits<double>::infinity(), {}).frameCount(30), 1);
}

TEST(RenderProgress, FrameReportsEveryHalfSecondOfFrames)
{
    EXPECT_EQ(reportInterval(24), 12);
    EXPECT_EQ(reportInterval(60), 30);
    // Half of 3 rounds down to 1, and a rate of 0 gives 1 too, so neither yields an interval of 0.
    EXPECT_EQ(reportInterval(3), 1);
    EXPECT_EQ(reportInterval(0), 1);

    QList<int> reported;
    QList<double> fractions;
    for (int i = 0; i < 60; ++i) {
        if (const auto report = frameProgressReport(i, 30, 60, 0.5)) {
            reported << i;
            fractions << report->fraction;
            EXPECT_EQ(report->message, QStringLiteral("estimating time remaining"));
        }
    }
    EXPECT_EQ(reported, (QList<int> { 0, 15, 30, 45 }));
    // The reported frame counts as finished: frame 15 gives 16/60, and frame 0 is already above
    // zero.
    EXPECT_EQ(fractions, (QList<double> { 1.0 / 60, 16.0 / 60, 31.0 / 60, 46.0 / 60 }));
}

TEST(RenderProgress, DurationAndTimeRemainingTexts)
{
    const struct {
        double seconds;
        const char *text;
    } durations[]
        = { { 0.2, "about 1s" }, { -5, "about 1s" }, { 41.2, "about 42s" }, { 120, "about 2m" }, { 125, "about 2m 5s" },
              { 599, "about 9m 59s" }, { 601, "about 11m" }, { 3600, "about 1h" }, { 3725, "about 1h 3m" } };
    // Seconds round up, with a floor of 1. By 601 s whole minutes round up instead: 10.02 becomes
    // 11m, and 3725 s is 62.08 minutes, so 63, or 1h 3m.
    for (const auto &d : durations)
        EXPECT_EQ(durationText(d.seconds), QString::fromLatin1(d.text)) << d.seconds;

    const struct {
        double elapsed;
        double fraction;
        const char *text;
    } remaining[] = {
        { 0.9, 0.5, "estimating time remaining" },
        { 10, 0.019, "estimating time remaining" },
        { 30, 0.4, "about 45s remaining" },
        { 100, 0.1, "about 15m remaining" },
        { 10, 0.995, "finishing up" },
        { 10, 0.95, "finishing up" }, // estimate 0.53 s
        { 10, std::nan(""), "finishing up" },
        { 10, 7, "finishing up" },
        { 10, -1, "estimating time remaining" },
    };
    // The estimate is elapsed * (1 - fraction) / fraction, so 30 * 0.6 / 0.4 = 45 s.
    for (const auto &r : remaining)
        EXPECT_EQ(renderTimeRemainingText(r.elapsed, r.fraction), QString::fromLatin1(r.text))
            << r.elapsed << " " << r.fraction;
}
