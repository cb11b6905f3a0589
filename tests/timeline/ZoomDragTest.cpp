/*
 * Drives zoom drags, clicks and menu actions on the timeline and reads the editor state back. A
 * drag is a press, some moves, then a release or cancel; until the release the new times live only
 * in the ZoomDrag object, and the state keeps the old ones. A release that changes the zoom writes
 * it with one undo step, whereas menu actions write to the state at once.
 */
#include "editor/canvas/ZoomDrag.h"
#include "editor/state/EditorState.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

// 10 points per second: time t lies at x = 8 + 10 t on a 1000-point track of 100 s.
ZoomDragGeometry tenPointsPerSecond(double ratio = 1)
{
    return ZoomDragGeometry { 8, 1000, 100, ratio };
}

// A state with one clip over the whole take and the trim range wide open. Zooms put in by add
// record no undo step, so the tests count only the steps of the code they exercise.
struct Take {
    explicit Take(double duration = 100)
        : state(QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/tmp/take/screen.mp4")), std::nullopt)
    {
        state.setDuration(duration);
        state.setTrimStart(0);
        state.setTrimEnd(duration);
        if (duration > 0)
            state.setClips({ model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, duration, 0 } });
    }
    // The callers take the result by value, so they still have the original id and times after the
    // list has been rewritten.
    const ZoomRegion &add(double start, double end)
    {
        QList<ZoomRegion> zooms = state.zoomRegions();
        zooms.append(ZoomRegion { QUuid::createUuid(), start, end, 2, 0.5, 0.5, false, 0 });
        state.setZoomRegions(zooms);
        return state.zoomRegions().back();
    }
    const ZoomRegion &zoom() const { return state.zoomRegions().front(); }
    EditorState state;
};

} // namespace

// Each row presses at pressX, walks through its moves and releases at the last position. Edges
// shift by the distance from the press: 150 to 200 takes the bar from 108 to 158, which is 15 s.
// Seek times come from the pointer itself: (151.5 - 8) / 10 = 14.35.
TEST(ZoomDrag, DragsMoveAndResizeWithinTheirLimits)
{
    struct Case {
        std::string name;
        double start, end; // the zoom
        ZoomDragMode mode;
        double pressX;
        std::vector<double> moves;
        double expectedStart, expectedEnd;
        int undoSteps;
        std::optional<double> seek; // where the release seeks, if it is a click
        // Device pixels per point; dragged edges round to multiples of 1 / ratio. With 1, 108 +
        // 2.5 = 110.5 becomes 111, hence 10.3 s; with 2, 111.3 becomes 111.5, hence 10.35 s.
        double ratio = 1;
    };
    const auto M = ZoomDragMode::move;
    // A resize holds the other edge still and stops 14 points from it: with the end at x 208 the
    // start gets no further than 194, or 18.6 s.
    const auto S = ZoomDragMode::resizeStart;
    // A zoom of 0.05 s is 0.5 points long but drawn 14 wide, from 508 to 522. One point of handle
    // movement puts the drawn end at 523, or 51.5 s. That is enough to resize, as the 2 point
    // threshold holds for bar drags.
    const auto E = ZoomDragMode::resizeEnd;
    // The zoom 10...20 s is drawn at x 108, 100 wide.
    const std::vector<Case> cases = {
        { "a bar drag under 2 points moves nothing and is a click", 10, 20, M, 150, { 151.5 }, 10, 20, 0, 14.35 },
        { "a move keeps the length exactly", 10, 20, M, 150, { 170, 200 }, 15, 25, 1, std::nullopt },
        { "2 to 3 points move a little and seek", 10, 20, M, 150, { 152.5 }, 10.3, 20.3, 1, 14.45 },
        { "the bar stops at the lane's origin", 10, 20, M, 150, { -300 }, 0, 10, 1, std::nullopt },
        { "and at the lane's end", 10, 20, M, 150, { 5000 }, 90, 100, 1, std::nullopt },
        { "a start handle press changes nothing and records no step", 10, 20, S, 110, {}, 10, 20, 0, 10.2 },
        { "an end handle press changes nothing and records no step", 10, 20, E, 205, {}, 10, 20, 0, 19.7 },
        { "the start follows at its grab offset", 10, 20, S, 112, { 142 }, 13, 20, 1, std::nullopt },
        { "the start keeps 14 points before the end", 10, 20, S, 110, { 400 }, 18.6, 20, 1, std::nullopt },
        { "the start stops at the inset", 10, 20, S, 110, { -500 }, 0, 20, 1, std::nullopt },
        { "the end follows the pointer", 10, 20, E, 205, { 255 }, 10, 25, 1, std::nullopt },
        { "the end keeps 14 points after the start", 10, 20, E, 205, { -400 }, 10, 11.4, 1, std::nullopt },
        { "the end stops at the lane's end", 10, 20, E, 205, { 5000 }, 10, 100, 1, std::nullopt },
        { "edges land on the device pixel grid", 10, 20, S, 110, { 113.3 }, 10.35, 20, 1, std::nullopt, 2 },
        { "a handle press on a short zoom keeps its length", 50, 50.05, E, 515, {}, 50, 50.05, 0, 50.05 },
        { "a handle drag on a short zoom grows it to its drawn width", 50, 50.05, E, 515, { 516 }, 50, 51.5, 1, 50.8 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Take take;
        const ZoomRegion region = take.add(c.start, c.end);
        const ZoomDragGeometry g = tenPointsPerSecond(c.ratio);
        const std::optional<QUuid> seekBefore = take.state.seekRequestID();
        ZoomDrag drag;
        drag.press(take.state, region.id, c.mode, QPointF(c.pressX, 10), g);
        double last = c.pressX;
        for (const double x : c.moves) {
            drag.moveTo(take.state, QPointF(x, 10), g);
            last = x;
            // Only view state changes while the pointer moves.
            EXPECT_DOUBLE_EQ(take.zoom().start, c.start);
            EXPECT_DOUBLE_EQ(take.zoom().end, c.end);
        }
        // Changing the zoom and seeking do not exclude each other: the 2.5 point drag does both,
        // the 3.3 point one only resizes.
        drag.release(take.state, QPointF(last, 10), g);
        EXPECT_NEAR(take.zoom().start, c.expectedStart, 1e-9);
        EXPECT_NEAR(take.zoom().end, c.expectedEnd, 1e-9);
        EXPECT_EQ(take.state.undoStack().size(), c.undoSteps);
        EXPECT_EQ(take.state.automaticZoomsSuppressed(), c.undoSteps > 0);
        if (c.undoSteps > 0 || c.seek) {
            EXPECT_EQ(take.state.selectedZoomID(), region.id);
        }
        if (c.seek) {
            EXPECT_NE(take.state.seekRequestID(), seekBefore);
            // The seek is limited to the times the zoom has after the drag. On the short zoom 516
            // maps to 50.8 s, which the old end of 50.05 would have cut.
            EXPECT_NEAR(take.state.currentTime(), *c.seek, 1e-9);
            EXPECT_NEAR(take.state.requestedSeekTime(), *c.seek, 1e-9);
        } else {
            EXPECT_EQ(take.state.seekRequestID(), seekBefore);
        }
        EXPECT_FALSE(drag.liveZoom());
        EXPECT_FALSE(drag.dragAnchor());
    }
}

TEST(ZoomDrag, TheLiveValuesFollowThePointerAndTheFirstChangeBegins)
{
    Take take;
    const ZoomRegion region = take.add(10, 20);
    take.state.selectMute(QUuid::createUuid());
    const ZoomDragGeometry g = tenPointsPerSecond();
    ZoomDrag drag;
    drag.press(take.state, region.id, ZoomDragMode::move, QPointF(150, 10), g);
    EXPECT_FALSE(drag.dragAnchor());
    drag.moveTo(take.state, QPointF(151, 11), g); // 1.4 points
    EXPECT_FALSE(drag.dragAnchor());
    EXPECT_TRUE(take.state.undoStack().isEmpty());
    drag.moveTo(take.state, QPointF(160, 10), g);
    ASSERT_TRUE(drag.dragAnchor());
    EXPECT_EQ(*drag.dragAnchor(), (ZoomDragAnchor { region.id, ZoomDragMode::move, 10, 20, 108, 100, 150 }));
    EXPECT_TRUE(take.state.undoStack().isEmpty()); // recorded when the drag ends, if it changed the zoom
    EXPECT_EQ(take.state.selectedZoomID(), region.id);
    EXPECT_FALSE(take.state.selectedMuteID());
    EXPECT_EQ(*drag.liveZoomFrame(), (TimelineLiveZoomFrame { region.id, 118, 100 }));
    EXPECT_EQ(*drag.liveZoom(), (TimelineLiveZoom { region.id, 11, 21 }));
    for (int x = 161; x < 200; ++x)
        drag.moveTo(take.state, QPointF(x, 10), g);
    // Still no step after 39 more moves; one per move would make the user undo a single drag bit
    // by bit.
    EXPECT_TRUE(take.state.undoStack().isEmpty());
    // The zoom went away meanwhile: nothing is written, the drag ends.
    take.state.setZoomRegions({});
    // The release has to find the zoom by its id again, since writing back a copy kept from the
    // press would revive a deleted zoom.
    drag.release(take.state, QPointF(200, 10), g);
    EXPECT_TRUE(take.state.zoomRegions().isEmpty());
    EXPECT_FALSE(drag.isPressed());
    // A cancelled drag writes nothing.
    const ZoomRegion other = take.add(30, 40);
    // The grab is 3 points inside the edge at 408, so a release at 450 would end the zoom at 453,
    // or 44.5 s.
    drag.press(take.state, other.id, ZoomDragMode::resizeEnd, QPointF(405, 10), g);
    drag.moveTo(take.state, QPointF(450, 10), g);
    drag.cancel();
    EXPECT_DOUBLE_EQ(take.zoom().end, 40);
}

TEST(ZoomDrag, MovesStayInsideTheTakeWhateverItsLength)
{
    // While the take loads its media duration is 0: the start stays 0, never negative.
    {
        // The latest start would be 0 - 10 = -10, so the lower limit has to win; the zoom keeps
        // its 10 s even though it then passes the end.
        Take loading(0);
        const ZoomRegion region = loading.add(10, 20);
        ZoomDrag drag;
        const ZoomDragGeometry g = tenPointsPerSecond();
        drag.press(loading.state, region.id, ZoomDragMode::move, QPointF(150, 10), g);
        drag.moveTo(loading.state, QPointF(200, 10), g);
        drag.release(loading.state, QPointF(200, 10), g);
        EXPECT_DOUBLE_EQ(loading.zoom().start, 0);
        EXPECT_DOUBLE_EQ(loading.zoom().end, 10);
    }
    // A timeline of two clips, 150 s, over 100 s of media: its tail is reachable.
    {
        Take take(100);
        take.state.setClips({ model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 100, 0 },
            model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 20, 70, 0 } });
        // 100 s from the first clip plus 70 - 20 = 50 s from the second. A limit taken from the
        // media would stop the zoom at 90 to 100.
        ASSERT_DOUBLE_EQ(take.state.timelineDuration(), 150);
        const ZoomRegion region = take.add(10, 20);
        const ZoomDragGeometry g { 8, 1500, 150, 1 };
        ZoomDrag drag;
        drag.press(take.state, region.id, ZoomDragMode::move, QPointF(150, 10), g);
        drag.moveTo(take.state, QPointF(5000, 10), g);
        drag.release(take.state, QPointF(5000, 10), g);
        EXPECT_DOUBLE_EQ(take.zoom().start, 140);
        EXPECT_DOUBLE_EQ(take.zoom().end, 150);
    }
    // Shown further right than the take reaches (the lane's length may exceed it).
    {
        // The lane shows 100 s but the take has 50. A move of 650 points puts the bar at 758, or
        // 75 s, which the lane allows and the take cuts to 50 - 10 = 40.
        Take take(50);
        const ZoomRegion region = take.add(10, 20);
        ZoomDrag drag;
        const ZoomDragGeometry g = tenPointsPerSecond();
        drag.press(take.state, region.id, ZoomDragMode::move, QPointF(150, 10), g);
        drag.moveTo(take.state, QPointF(800, 10), g);
        drag.release(take.state, QPointF(800, 10), g);
        EXPECT_DOUBLE_EQ(take.zoom().start, 40);
        EXPECT_DOUBLE_EQ(take.zoom().end, 50);
    }
}

TEST(ZoomDrag, LiveTimesAndClickTimesStayInBounds)
{
    const ZoomDragGeometry g = tenPointsPerSecond();
    // At the lane's end the end may pass the shown length to keep 0.2 s.
    const ZoomDragStep atEnd = ZoomDrag::liveTimes(1007, 14, g);
    // The right edge, 1007 + 14 = 1021, is cut to 100 s. That leaves 0.1 s after the start, so the
    // end becomes 99.9 + 0.2.
    EXPECT_NEAR(atEnd.start, 99.9, 1e-9);
    EXPECT_NEAR(atEnd.end, 100.1, 1e-9);
    const ZoomDragStep before = ZoomDrag::liveTimes(-20, 14, g);
    // The edges are limited separately: -20 and -6 both give 0, then the end is raised to the
    // least length. Shifting the whole bar would give 1.4 instead.
    EXPECT_DOUBLE_EQ(before.start, 0);
    EXPECT_DOUBLE_EQ(before.end, 0.2);
    // A track of no width maps without dividing by zero.
    const ZoomDragStep flat = ZoomDrag::liveTimes(8, 0, ZoomDragGeometry { 8, 0, 100, 1 });
    EXPECT_DOUBLE_EQ(flat.start, 0);
    EXPECT_DOUBLE_EQ(flat.end, 0.2);

    // A click seeks under the pointer, never outside the segment's times: past a
    // short zoom's end (it is drawn 14 points wide) to its end.
    EXPECT_DOUBLE_EQ(ZoomDrag::clickTime(158, 10, 20, g), 15);
    EXPECT_DOUBLE_EQ(ZoomDrag::clickTime(518, 50, 50.05, g), 50.05);
    EXPECT_DOUBLE_EQ(ZoomDrag::clickTime(100, 10, 20, g), 10);
    EXPECT_DOUBLE_EQ(ZoomDrag::clickTime(5000, 99, 100, g), 100);
}

TEST(ZoomDrag, MenuActionsChangeOneZoomWithoutAnUndoStepExceptDelete)
{
    struct Case {
        std::string name;
        double start, end, playhead, trimStart, trimEnd;
        bool startToPlayhead;
        // The least length wins over the playhead. For 10 to 20 with the playhead at 10.1 the end
        // goes to 10.2 and the start to 0.2. For 1 to 5 the end goes to 1.2 and the start to 1.2 -
        // 4 = -2.8, raised to 0, so that zoom gets shorter.
        double expectedStart, expectedEnd;
    };
    const std::vector<Case> cases = {
        { "start to the playhead keeps the length", 10, 20, 30, 0, 100, true, 30, 40 },
        { "a playhead before the kept range puts the start at trimStart", 10, 20, 2, 5, 100, true, 5, 15 },
        { "a zoom past trimEnd is cut there", 10, 20, 95, 0, 100, true, 95, 100 },
        { "a playhead at trimEnd keeps 0.2 s inside the range", 10, 20, 100, 0, 100, true, 99.8, 100 },
        { "end to the playhead keeps the length", 10, 20, 50, 0, 100, false, 40, 50 },
        { "within 0.2 s of the start the end goes 0.2 s after it", 10, 20, 10.1, 0, 100, false, 0.2, 10.2 },
        { "and its start not below 0", 1, 5, 0.5, 0, 100, false, 0, 1.2 },
        { "a playhead past trimEnd ends the zoom there", 10, 20, 120, 0, 100, false, 90, 100 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Take take;
        take.state.setTrimStart(c.trimStart);
        take.state.setTrimEnd(c.trimEnd);
        take.state.setCurrentTime(c.playhead);
        const ZoomRegion region = take.add(c.start, c.end);
        // Added second, because zoom() reads the first entry; it must come through unchanged.
        const ZoomRegion other = take.add(60, 70);
        if (c.startToPlayhead)
            ZoomMenuAction::moveStartToPlayhead(take.state, region.id);
        else
            ZoomMenuAction::moveEndToPlayhead(take.state, region.id);
        EXPECT_NEAR(take.zoom().start, c.expectedStart, 1e-9);
        EXPECT_NEAR(take.zoom().end, c.expectedEnd, 1e-9);
        EXPECT_EQ(take.state.zoomRegions().back(), other);
        EXPECT_TRUE(take.state.automaticZoomsSuppressed());
        EXPECT_TRUE(take.state.undoStack().isEmpty());
    }

    Take take;
    const ZoomRegion region = take.add(10, 20);
    ZoomMenuAction::setScale(take.state, region.id, 2.5);
    ZoomMenuAction::setFollowCursor(take.state, region.id, true);
    EXPECT_DOUBLE_EQ(take.zoom().scale, 2.5);
    EXPECT_TRUE(take.zoom().followCursor);
    EXPECT_TRUE(take.state.undoStack().isEmpty());
    // A zoom that went away is left alone.
    ZoomMenuAction::setScale(take.state, QUuid::createUuid(), 3);
    ZoomMenuAction::remove(take.state, QUuid::createUuid());
    EXPECT_TRUE(take.state.undoStack().isEmpty());
    // Delete selects it and deletes the selection, which undoes.
    ZoomMenuAction::remove(take.state, region.id);
    EXPECT_TRUE(take.state.zoomRegions().isEmpty());
    EXPECT_FALSE(take.state.selectedZoomID());
    // The undo restores the zoom as it was just before the delete, so the scale set without a step
    // of its own survives.
    take.state.undo();
    ASSERT_EQ(take.state.zoomRegions().size(), 1);
    EXPECT_DOUBLE_EQ(take.zoom().scale, 2.5);
}
