/*
 * Checks the arithmetic that turns a timeline panel's measured size, zoom and content length into
 * positions, times, lane heights and ruler ticks. A TimelineGeometryInput goes through
 * TimelineGeometry::make, and the tests read the computed fields or pass the result on to
 * timelineScrubTime. Lane stacking, pixel alignment, extent memory and the ruler functions are
 * also called directly. The expected numbers are worked out by hand, so a changed inset, minimum
 * height or lane size means recalculating them.
 */
#include "editor/canvas/TimelineGeometry.h"
#include "editor/canvas/TimelineLaneStackLayout.h"
#include "editor/canvas/TimelineRuler.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>

using namespace ombrix::editor;

namespace {

// Input fields not set here, such as the remembered extent, the overlay count and the audio and
// zoom flags, keep their defaults.
TimelineGeometry geometryOf(QSizeF measured, double extent, double zoom = 1, std::optional<double> viewportHeight = {})
{
    TimelineGeometryInput input;
    input.measured = measured;
    input.contentExtent = extent;
    input.zoomScale = zoom;
    input.viewportHeight = viewportHeight;
    return TimelineGeometry::make(input);
}

} // namespace

TEST(TimelineGeometry, MapsTheTrackBetweenTheInsets)
{
    const TimelineGeometry g = geometryOf(QSizeF(1000, 150), 60);
    // The inset is 8 points on each side: 1000 − 2 × 8 = 984. Time 0 therefore lies at 8 and the
    // end of the take at 8 + 984 = 992.
    EXPECT_DOUBLE_EQ(g.trackWidth, 984);
    EXPECT_DOUBLE_EQ(g.x(0), 8);
    EXPECT_DOUBLE_EQ(g.x(60), 992);
    // The inverse of x(): subtract the inset, divide by the track width, multiply by the length.
    // Points outside the track clamp to 0 or the end.
    EXPECT_DOUBLE_EQ(g.timeAt(500), (500.0 - 8) / 984 * 60);
    EXPECT_DOUBLE_EQ(g.timeAt(-20), 0);
    EXPECT_DOUBLE_EQ(g.timeAt(2000), 60);
    EXPECT_DOUBLE_EQ(g.frameWidth, 1000);

    const TimelineGeometry zoomed = geometryOf(QSizeF(1000, 150), 60, 8);
    // Zoom multiplies the whole content width while the insets stay 8 points: 1000 × 8 = 8000, and
    // the take ends at 8000 − 8 = 7992.
    EXPECT_DOUBLE_EQ(zoomed.contentWidth, 8000);
    EXPECT_DOUBLE_EQ(zoomed.frameWidth, 8000);
    EXPECT_DOUBLE_EQ(zoomed.x(60), 7992);
    const TimelineGeometry narrow = geometryOf(QSizeF(1000, 150), 60, 0.35);
    EXPECT_DOUBLE_EQ(narrow.contentWidth, 350);
    EXPECT_DOUBLE_EQ(narrow.frameWidth, 1000); // the viewport still fills
    // A panel narrower than its insets maps the take onto one point.
    EXPECT_DOUBLE_EQ(geometryOf(QSizeF(10, 150), 60).trackWidth, 1);
}

TEST(TimelineGeometry, AnEmptyTakeStillHasALength)
{
    const TimelineGeometry g = geometryOf(QSizeF(1000, 150), 0);
    // A zero length is raised to 0.001 s, so x() never divides by zero and still spans the full
    // track.
    EXPECT_DOUBLE_EQ(g.shownLength, 0.001);
    EXPECT_DOUBLE_EQ(g.x(0.001), 992);
    EXPECT_DOUBLE_EQ(g.timeAt(500), (500.0 - 8) / 984 * 0.001);
    // The remembered extent wins over a shorter content.
    TimelineGeometryInput input;
    input.measured = QSizeF(1000, 150);
    input.contentExtent = 5;
    input.rememberedExtent = 9;
    EXPECT_DOUBLE_EQ(TimelineGeometry::make(input).shownLength, 9);
}

TEST(TimelineGeometry, HeightFallsBackAndNeverGoesBelowTheMinimum)
{
    // Not measured yet: the screen's height, else the natural one (20 + 28 + 12 = 60,
    // raised to 64).
    EXPECT_DOUBLE_EQ(geometryOf(QSizeF(1000, 0), 10, 1, 200.0).visibleHeight, 200);
    EXPECT_DOUBLE_EQ(geometryOf(QSizeF(1000, 0), 10).visibleHeight, 64);
    EXPECT_DOUBLE_EQ(geometryOf(QSizeF(1000, 30), 10).visibleHeight, 64);
    // The lanes get the raised height less a fixed 20 points: 64 − 20 = 44.
    EXPECT_DOUBLE_EQ(geometryOf(QSizeF(1000, 30), 10).lanesViewportHeight, 44);
    EXPECT_DOUBLE_EQ(TimelineGeometry::panelHeight(std::nullopt, 28), 60);
    // Without a stored height the natural one is capped: 20 + 500 + 12 = 532 becomes 150. A given
    // height, as in the next check, is taken as it is.
    EXPECT_DOUBLE_EQ(TimelineGeometry::panelHeight(std::nullopt, 500), 150);
    EXPECT_DOUBLE_EQ(TimelineGeometry::panelHeight(90.0, 500), 90);

    // Fitted lanes fill the room exactly: no vertical scrolling.
    const TimelineGeometry fits = geometryOf(QSizeF(1000, 150), 10);
    // 150 − 20 − 12 = 118 for the lanes. With the 12 points added back the content is 130, just
    // what the viewport of 150 − 20 shows.
    EXPECT_DOUBLE_EQ(fits.availableLaneHeight, 118);
    EXPECT_DOUBLE_EQ(fits.lanes.totalHeight, 118);
    EXPECT_DOUBLE_EQ(fits.lanesContentHeight, 130);
    EXPECT_FALSE(fits.scrollsVertically);

    // Five overlay lanes, voice and zooms at their minimums (148) under a 100-point panel.
    TimelineGeometryInput input;
    input.measured = QSizeF(1000, 100);
    input.overlayLanes = 5;
    input.hasAudio = true;
    input.hasZoom = true;
    const TimelineGeometry tall = TimelineGeometry::make(input);
    EXPECT_DOUBLE_EQ(tall.lanes.totalHeight, 148);
    EXPECT_DOUBLE_EQ(tall.lanesContentHeight, 160);
    // The content of 160 exceeds the 100 − 20 = 80 points left for the lanes.
    EXPECT_TRUE(tall.scrollsVertically);
}

TEST(TimelineGeometry, LaneHeightsFollowTheRoom)
{
    struct Case {
        double available;
        TimelineLaneStackLayout expected;
    };
    // With no room given the natural heights apply: 28 + 2 × 24 + 28 + 30 = 134. Room beyond that
    // is shared equally by the five rows: (200 − 134) / 5 = 13.2 each. Between the minimum total
    // of 100 and 134 each row grows by the same fraction, (120 − 100) / 34. Below 100 the minimums
    // hold and the stack overflows.
    const Case cases[] = {
        { 0, { 28, 24, 2, 28, 30, 134 } },
        { 200, { 41.2, 37.2, 2, 41.2, 43.2, 200 } },
        { 120, { 22 + 6 * (20.0 / 34), 16 + 8 * (20.0 / 34), 2, 22 + 6 * (20.0 / 34), 24 + 6 * (20.0 / 34), 120 } },
        { 100, { 22, 16, 2, 22, 24, 100 } },
        { 90, { 22, 16, 2, 22, 24, 100 } },
    };
    for (const Case &c : cases) {
        const TimelineLaneStackLayout l = TimelineLaneStackLayout::compute(2, true, true, c.available);
        EXPECT_NEAR(l.zoomHeight, c.expected.zoomHeight, 1e-9) << c.available;
        EXPECT_NEAR(l.overlayHeight, c.expected.overlayHeight, 1e-9) << c.available;
        EXPECT_EQ(l.overlayCount, 2);
        EXPECT_NEAR(l.screenHeight, c.expected.screenHeight, 1e-9) << c.available;
        EXPECT_NEAR(l.audioHeight, c.expected.audioHeight, 1e-9) << c.available;
        EXPECT_NEAR(l.totalHeight, c.expected.totalHeight, 1e-9) << c.available;
    }
    const TimelineLaneStackLayout alone = TimelineLaneStackLayout::compute(0, false, false, 60);
    EXPECT_DOUBLE_EQ(alone.screenHeight, 60);
    EXPECT_DOUBLE_EQ(alone.zoomHeight, 0);
    EXPECT_DOUBLE_EQ(alone.audioHeight, 0);
    // The natural overlay height shrinks as lanes are added: 24 for two, 20 for three, 18 for
    // five.
    EXPECT_DOUBLE_EQ(TimelineLaneStackLayout::compute(3, false, false, 0).overlayHeight, 20);
    EXPECT_DOUBLE_EQ(TimelineLaneStackLayout::compute(5, false, false, 0).overlayHeight, 18);
}

TEST(TimelineGeometry, ScrubTimesStayInTheKeptRange)
{
    const TimelineGeometry g = geometryOf(QSizeF(1000, 150), 10);
    // The pointer is first mapped to a time inside the take, here 0, and then clamped to the kept
    // range from 2 to 8.
    EXPECT_DOUBLE_EQ(timelineScrubTime(-50, g, 2, 8), 2);
    EXPECT_DOUBLE_EQ(timelineScrubTime(5000, g, 2, 8), 8);
    EXPECT_DOUBLE_EQ(timelineScrubTime(g.x(5), g, 2, 8), 5);
    EXPECT_DOUBLE_EQ(timelineScrubTime(g.x(5), g, 7, 3), 7); // an inverted range: the start wins
}

TEST(TimelineGeometry, AlignsToDevicePixels)
{
    EXPECT_DOUBLE_EQ(alignToDevicePixels(8.4, 1), 8);
    // Halves round away from zero on both sides.
    EXPECT_DOUBLE_EQ(alignToDevicePixels(8.5, 1), 9);
    EXPECT_DOUBLE_EQ(alignToDevicePixels(-8.5, 1), -9);
    // Rounding happens in device pixels: 8.3 × 2 = 16.6 becomes 17, which is 8.5 points.
    EXPECT_DOUBLE_EQ(alignToDevicePixels(8.3, 2), 8.5);
    EXPECT_DOUBLE_EQ(alignToDevicePixels(8.2, 2), 8);
    EXPECT_DOUBLE_EQ(alignToDevicePixels(8.4, 0.5), 8); // never coarser than a point
}

TEST(TimelineGeometry, RemembersTheLongestExtentOfATake)
{
    // The memory returns the maximum seen for one take id, and a different id starts afresh.
    TimelineExtentMemory memory;
    const QUuid first = QUuid::createUuid();
    EXPECT_DOUBLE_EQ(memory.update(first, 10), 10);
    EXPECT_DOUBLE_EQ(memory.update(first, 20), 20); // a late voice clip
    EXPECT_DOUBLE_EQ(memory.update(first, 10), 20); // deleted again: the scale stays
    EXPECT_DOUBLE_EQ(memory.update(QUuid::createUuid(), 4), 4); // another take
}

TEST(TimelineRuler, IntervalsFollowTheVisibleSeconds)
{
    struct Case {
        double visible;
        double major;
        double minor;
    };
    // The minor step is a fifth of the major one in each case.
    const Case cases[] = { { 4, 0.5, 0.1 }, { 7.5, 1, 0.2 }, { 12.5, 2, 0.4 }, { 45, 5, 1 }, { 100, 10, 2 },
        { 100 / 0.35, 30, 6 }, { 1200, 60, 12 }, { 3600, 120, 24 } };
    for (const Case &c : cases) {
        const RulerIntervals r = rulerIntervals(c.visible);
        EXPECT_DOUBLE_EQ(r.major, c.major) << c.visible;
        EXPECT_DOUBLE_EQ(r.minor, c.minor) << c.visible;
    }
    // The count is the quotient rounded up, plus one for the tick at 0: 7.5 / 1 gives 8 + 1 = 9,
    // and an exact 4 / 0.5 gives 8 + 1 = 9.
    EXPECT_EQ(rulerTickCount(7.5, 1), 9);
    EXPECT_EQ(rulerTickCount(7.5, 0.2), 39);
    EXPECT_EQ(rulerTickCount(4, 0.5), 9);
    EXPECT_EQ(rulerTickCount(8, 0.2), 41);
    EXPECT_EQ(rulerTickCount(1200, 60), 21);
}

TEST(TimelineRuler, LabelsReadTheSameInEveryLocale)
{
    // Both the Qt default locale and the C numeric locale are process-wide, so they are kept here
    // and put back after the loop for the tests that follow.
    const QLocale before;
    const char *numeric = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because a later setlocale call may overwrite the buffer it returned.
    const std::string saved = numeric ? numeric : "C";
    for (const bool german : { false, true }) {
        if (german) {
            QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
            // If this locale is not installed, setlocale returns null and changes nothing; the
            // pass then varies only Qt's default locale.
            std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        }
        struct Case {
            double t;
            const char *label;
        };
        const Case cases[] = { { 0, "0s" }, { 0.5, "0.5s" }, { 1, "1s" }, { 1.5, "1.5s" }, { 9.5, "9.5s" },
            { 10, "10s" }, { 12, "12s" }, { 45, "45s" }, { 60, "1m" }, { 90, "1m30s" }, { 125, "2m5s" }, { 600, "10m" },
            { 1200, "20m" },
            // Half seconds past 10 s keep their fraction (12.5 would read "13s" beside 13).
            { 12.5, "12.5s" }, { 61.5, "1m1.5s" } };
        for (const Case &c : cases)
            EXPECT_EQ(rulerLabel(c.t).toStdString(), c.label) << c.t << (german ? " de" : "");
    }
    QLocale::setDefault(before);
    std::setlocale(LC_NUMERIC, saved.c_str());
}
