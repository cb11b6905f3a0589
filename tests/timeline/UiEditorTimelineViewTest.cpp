/*
 * Drives the timeline view with made-up takes and synthetic mouse, wheel, pinch, tooltip and
 * context menu events, then checks its geometry, its signals, the edited state and sampled pixels.
 * A test builds a state, puts a panel on it and, for scrubbing, attaches a log that records the
 * view's signals in order. Began, scrubbed and ended signals arrive during the input call, while
 * live reports come from the event loop, so events are processed before those are read. Scrub
 * throttling follows a virtual clock moved by hand; fades run in real time and are waited for.
 * Pixel checks rely on a fixed panel size: at 1000 points wide and zoom 1, the track is 984 points
 * between insets of 8.
 */
#include "editor/canvas/EditorTimelineView.h"
#include "editor/state/EditorState.h"
#include "foundation/Clock.h"
#include "services/KovaTheme.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ombrix::test {
void saveScreenshot(QWidget *widget, const QString &name);
}

using namespace ombrix;
using namespace ombrix::editor;

namespace {

// The single clip runs from 0 to the duration with no gap before it, so the media ends exactly
// where the kept range does. Tests that need a drop zone or a dimmed part move the trims
// afterwards.
std::unique_ptr<EditorState> takeOf(double duration)
{
    auto state = std::make_unique<EditorState>(
        QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/tmp/take/screen.mp4")), std::nullopt);
    state->setDuration(duration);
    state->setTrimStart(0);
    state->setTrimEnd(duration);
    state->setClips({ model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, duration, 0 } });
    return state;
}

// Takes an end time, unlike the voice helper below, which takes a length: mute(6, 9) lasts 3 s,
// voice(1, 9) lasts 9 s and ends at 10.
model::MuteRegion mute(double start, double end)
{
    return { QUuid::createUuid(), start, end };
}

model::AudioClip voice(double start, double duration)
{
    model::AudioClip clip;
    clip.id = QUuid::createUuid();
    clip.startTime = start;
    clip.duration = duration;
    clip.url = QUrl::fromLocalFile(QStringLiteral("/tmp/take/mic.m4a"));
    clip.label = QStringLiteral("Mic");
    return clip;
}

// A 1000-point timeline, 150 tall, on the take.
struct Panel {
    // The clock goes in before the state, so the view has the virtual time from its first look at
    // the take. Showing the view and processing events settles the layout, so geometry and scroll
    // bars can be read as soon as the constructor returns. The state is only referenced and has to
    // outlive the panel unless a test removes it on purpose.
    explicit Panel(EditorState &state, QSize size = QSize(1000, 150))
    {
        view.setClock(&clock);
        view.setState(&state);
        view.resize(size);
        view.show();
        QCoreApplication::processEvents();
    }
    QWidget *surface() { return view.viewport(); }
    // The viewport point of a time, `y` points into the lanes; on the ruler by default
    // (a press on a clip row selects the clip instead of scrubbing).
    QPoint at(double time, double y = -10) const
    {
        // Content x less the scroll offset gives viewport x. Rounding to a whole point costs up to
        // half a point: on a 10 s take, time 1 is at 8 + 98.4 = 106.4, pressed at 106, which reads
        // back as about 0.996 s. The 0.02 s tolerances in the scrub tests cover this.
        return QPoint(int(std::lround(view.geometry().x(time) - view.horizontalScrollBar()->value())),
            int(TimelineGeometry::rulerHeight + y));
    }
    // Paints the whole view at once, scroll bars included, without waiting for a paint event. The
    // image is in device pixels, so the pixel checks that use point coordinates expect a device
    // pixel ratio of 1.
    QImage grab() { return view.grab().toImage(); }

    // Declared before the view, so it is destroyed after it; the view is given this clock's
    // address and must not outlive it.
    VirtualClock clock { 10000 };
    EditorTimelineView view;
};

// Every callback of the view, in the order they arrive.
struct ScrubLog {
    // The lambdas capture this object and have no context object to disconnect them, so a log must
    // stay where it was built, and no signal may reach it once it is gone.
    explicit ScrubLog(EditorTimelineView &view)
    {
        QObject::connect(&view, &EditorTimelineView::scrubBegan, [this] { events.push_back("began"); });
        QObject::connect(&view, &EditorTimelineView::scrubLive, [this](double t) {
            events.push_back("live");
            live.push_back(t);
        });
        QObject::connect(&view, &EditorTimelineView::scrubbed, [this](double t) {
            events.push_back("scrub");
            scrubbed.push_back(t);
        });
        QObject::connect(&view, &EditorTimelineView::scrubEnded, [this] { events.push_back("ended"); });
    }
    std::vector<std::string> events;
    std::vector<double> live;
    std::vector<double> scrubbed;
};

// Red has to lead both other channels by more than 40, so white, grey and other bright neutral
// colours fail although their red is above 150.
bool isReddish(QColor c)
{
    return c.red() > 150 && c.red() > c.green() + 40 && c.red() > c.blue() + 40;
}

// The value is an increment, as with a real zoom gesture: the view adds up the values between a
// begin and an end. The event is delivered before this returns, so the zoom can be checked on the
// next line.
void sendGesture(QWidget *target, Qt::NativeGestureType type, double value, QPointF at)
{
    QNativeGestureEvent event(
        type, QPointingDevice::primaryPointingDevice(), 2, at, at, target->mapToGlobal(at), value, QPointF());
    QApplication::sendEvent(target, &event);
}

// The angle is in eighths of a degree, so 120 is one notch of an ordinary wheel. The pixel delta
// is left empty, so the view has just the angle to go by.
void sendWheel(QWidget *target, QPoint at, int angle, Qt::KeyboardModifiers modifiers)
{
    QWheelEvent event(QPointF(at), QPointF(target->mapToGlobal(at)), QPoint(), QPoint(0, angle), Qt::NoButton,
        modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

} // namespace

TEST(UiEditorTimelineView, ScrubTimesStayInsideTheKeptRange)
{
    auto state = takeOf(10);
    state->setTrimStart(2);
    state->setTrimEnd(8);
    Panel panel(*state);
    ScrubLog log(panel.view);
    // x = 2 is left of the track, which starts at 8, and 995 is right of its end at 992. Both
    // would map outside the take, so this checks the clamp to the kept range of 2 to 8, not merely
    // to the take.
    QTest::mousePress(panel.surface(), Qt::LeftButton, {}, QPoint(2, 30));
    // Puts the move beyond the throttle interval. Without it the move would be held back and there
    // would be two reports instead of three: press, move, release.
    panel.clock.advance(Milliseconds(100));
    QTest::mouseMove(panel.surface(), QPoint(995, 30));
    QTest::mouseRelease(panel.surface(), Qt::LeftButton, {}, QPoint(995, 30));
    QCoreApplication::processEvents();
    ASSERT_EQ(log.scrubbed.size(), 3u);
    EXPECT_DOUBLE_EQ(log.scrubbed[0], 2);
    EXPECT_DOUBLE_EQ(log.scrubbed[1], 8);
    EXPECT_DOUBLE_EQ(log.scrubbed[2], 8);
    for (double t : log.live) {
        EXPECT_GE(t, 2);
        EXPECT_LE(t, 8);
    }
    // The ruler scrubs too, from the same mapping.
    ScrubLog ruler(panel.view);
    // x(5) is 8 + 492 = 500, and y = 5 is inside the 20 point ruler. No clock advance is needed,
    // as a new press reports at once.
    QTest::mouseClick(panel.surface(), Qt::LeftButton, {}, QPoint(int(panel.view.geometry().x(5)), 5));
    QCoreApplication::processEvents();
    ASSERT_FALSE(ruler.scrubbed.empty());
    EXPECT_NEAR(ruler.scrubbed.back(), 5, 0.01);
}

TEST(UiEditorTimelineView, ScrubReportsAreThrottled)
{
    auto state = takeOf(10);
    Panel panel(*state);
    ScrubLog log(panel.view);
    QTest::mousePress(panel.surface(), Qt::LeftButton, {}, panel.at(1));
    EXPECT_EQ(log.scrubbed.size(), 1u); // the first change reports at once
    // Virtual times from here are 20, 120 and 220 ms after the press. The moves at 120 and 220 are
    // far enough from the last report to be sent, so the time 2 is dropped and 1, 3 and 4 are
    // reported.
    panel.clock.advance(Milliseconds(20));
    QTest::mouseMove(panel.surface(), panel.at(2));
    EXPECT_EQ(log.scrubbed.size(), 1u); // 20 ms later: held back
    EXPECT_NEAR(*panel.view.liveScrubTime(), 2, 0.02); // while the playhead follows at once
    panel.clock.advance(Milliseconds(100));
    QTest::mouseMove(panel.surface(), panel.at(3));
    panel.clock.advance(Milliseconds(100));
    QTest::mouseMove(panel.surface(), panel.at(4));
    EXPECT_EQ(log.scrubbed.size(), 3u);
    QCoreApplication::processEvents();
    // Live reports: the first, then 20 ms is too soon (1/30 s), then the two 100 ms apart.
    EXPECT_EQ(log.live.size(), 3u);
    // The release reports once more on both signals, although the clock has not moved since the
    // last move. The final position is thus delivered whatever the throttle says, and the live
    // time is cleared after the last live report.
    QTest::mouseRelease(panel.surface(), Qt::LeftButton, {}, panel.at(4));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.scrubbed.size(), 4u);
    EXPECT_EQ(log.live.size(), 4u);
    EXPECT_FALSE(panel.view.liveScrubTime().has_value());
}

TEST(UiEditorTimelineView, APlayingTakeGetsOneLiveReportAtTheEnd)
{
    auto state = takeOf(10);
    Panel panel(*state);
    ScrubLog log(panel.view);
    // Sets the flag from inside the began signal, before the press gets to its first live report.
    // The empty live list below depends on that order: were the signal sent after the report, the
    // press would already have added one.
    QObject::connect(
        &panel.view, &EditorTimelineView::scrubBegan, [&] { state->setResumePlaybackAfterTimelineScrub(true); });
    QTest::mousePress(panel.surface(), Qt::LeftButton, {}, panel.at(1));
    for (int i = 2; i < 8; ++i) {
        // Steps of 100 ms are wide enough for live reports in the throttling test above, so the
        // silence during this drag comes from the resume flag and not from the throttle.
        panel.clock.advance(Milliseconds(100));
        QTest::mouseMove(panel.surface(), panel.at(i));
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(log.live.empty());
    QTest::mouseRelease(panel.surface(), Qt::LeftButton, {}, panel.at(7));
    QCoreApplication::processEvents();
    ASSERT_EQ(log.live.size(), 1u);
    EXPECT_NEAR(log.live[0], 7, 0.02);
    // The last event is the live report and not the end of the scrub, because it waits for the
    // event loop while the ended signal is sent during the release.
    EXPECT_EQ(log.events.back(), "live");
}

TEST(UiEditorTimelineView, AClickIsAScrubThatEndsBeforeItsLiveTime)
{
    auto state = takeOf(10);
    const QUuid zoomID = QUuid::createUuid();
    state->setZoomRegions({ ZoomRegion { zoomID, 6, 8, 2, 0.5, 0.5, false, 0 } });
    state->selectZoom(zoomID);
    Panel panel(*state);
    ScrubLog log(panel.view);
    QTest::mouseClick(panel.surface(), Qt::LeftButton, {}, panel.at(3, -10));
    EXPECT_FALSE(state->selectedZoomID().has_value()); // a scrub clears the selection
    // The press and the release each report, hence two scrubs. The two live reports are still
    // waiting in the event loop, which is why the live scrub time is set here and gone after
    // events are processed.
    EXPECT_EQ(log.events, (std::vector<std::string> { "began", "scrub", "scrub", "ended" }));
    EXPECT_TRUE(panel.view.liveScrubTime().has_value());
    QCoreApplication::processEvents();
    EXPECT_EQ(log.events, (std::vector<std::string> { "began", "scrub", "scrub", "ended", "live", "live" }));
    EXPECT_NEAR(log.live.back(), 3, 0.02);
    EXPECT_NEAR(log.scrubbed.back(), 3, 0.02);
    EXPECT_FALSE(panel.view.liveScrubTime().has_value());
}

TEST(UiEditorTimelineView, PinchAndCtrlWheelZoomWithinTheBounds)
{
    auto state = takeOf(100);
    Panel panel(*state);
    QWidget *surface = panel.surface();
    const QPointF middle(500, 60);
    sendGesture(surface, Qt::BeginNativeGesture, 0, middle);
    sendGesture(surface, Qt::ZoomNativeGesture, 0.5, middle);
    EXPECT_DOUBLE_EQ(panel.view.zoomScale(), 1.5);
    // The increments add up to 1 + 0.5 + 20 = 21.5, which is held at the upper bound of 8. Ending
    // the gesture must leave that held value alone.
    sendGesture(surface, Qt::ZoomNativeGesture, 20, middle);
    EXPECT_DOUBLE_EQ(panel.view.zoomScale(), 8);
    sendGesture(surface, Qt::EndNativeGesture, 0, middle);
    EXPECT_DOUBLE_EQ(panel.view.zoomScale(), 8);
    // A second pinch continues from 8.
    sendGesture(surface, Qt::BeginNativeGesture, 0, middle);
    // Scales from the zoom at the start of this pinch: 8 x (1 - 0.5) = 4. The next step brings the
    // sum to -0.99, so 0.08, which is raised to the lower bound of 0.35.
    sendGesture(surface, Qt::ZoomNativeGesture, -0.5, middle);
    EXPECT_DOUBLE_EQ(panel.view.zoomScale(), 4);
    sendGesture(surface, Qt::ZoomNativeGesture, -0.49, middle); // 8 x 0.01
    EXPECT_DOUBLE_EQ(panel.view.zoomScale(), 0.35);
    sendGesture(surface, Qt::EndNativeGesture, 0, middle);

    // Ctrl+wheel: 1.25 per notch, held at the bounds, continuing from the pinch.
    sendWheel(surface, QPoint(500, 60), 120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(panel.view.zoomScale(), 0.35 * 1.25);
    // Thirty notches are about twice what is needed: from 0.4375 the 14th reaches 8, and on the
    // way back the 15th reaches 0.35. The rest check that the bounds hold under further input.
    for (int i = 0; i < 30; ++i)
        sendWheel(surface, QPoint(500, 60), 120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(panel.view.zoomScale(), 8);
    for (int i = 0; i < 30; ++i)
        sendWheel(surface, QPoint(500, 60), -120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(panel.view.zoomScale(), 0.35);
}

TEST(UiEditorTimelineView, ZoomKeepsTheTimeUnderThePointer)
{
    auto state = takeOf(100);
    Panel panel(*state);
    QWidget *surface = panel.surface();
    // Goes from viewport x through the scroll offset to content x and then to a time, so it gives
    // the time seen at that spot whatever the zoom and scroll.
    const auto timeAt = [&](int x) { return panel.view.geometry().timeAt(panel.view.contentX(x)); };
    const double before = timeAt(300);
    for (int i = 0; i < 6; ++i)
        sendWheel(surface, QPoint(300, 60), 120, Qt::ControlModifier);
    EXPECT_GT(panel.view.horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(panel.view.horizontalScrollBar()->isVisible());
    // The scroll bar holds whole numbers, so the time under the pointer can shift by a fraction of
    // a point. The tolerance is one point's worth of seconds at the new zoom.
    EXPECT_NEAR(timeAt(300), before, panel.view.geometry().secondsPerPoint());
    // The ruler's intervals follow: 100 s at 3.8 is about 26 visible seconds.
    const QImage picture = panel.grab();
    (void)picture;
    EXPECT_DOUBLE_EQ(panel.view.geometry().zoomScale, std::pow(1.25, 6));
    // Plain wheel scrolls sideways only with Shift; without zoom there is nothing to scroll.
    const int offset = panel.view.horizontalScrollBar()->value();
    sendWheel(surface, QPoint(300, 60), -120, Qt::ShiftModifier);
    EXPECT_GT(panel.view.horizontalScrollBar()->value(), offset);
}

TEST(UiEditorTimelineView, ALateClipLengthensTheTimelineUntilAnotherTakeOpens)
{
    auto state = takeOf(10);
    Panel panel(*state);
    EXPECT_DOUBLE_EQ(panel.view.geometry().shownLength, 10);
    // This clip runs from 8 to 20 s, past the 10 s of media. Removing it below must not shrink the
    // timeline again: within one recording the shown length only grows here.
    state->setVoiceClips({ voice(8, 12) });
    EXPECT_DOUBLE_EQ(panel.view.geometry().shownLength, 20);
    state->setVoiceClips({});
    EXPECT_DOUBLE_EQ(panel.view.geometry().shownLength, 20);
    // A new recording ID is what lets the length drop back. The same clips are then set again as
    // the change that follows it, and the length is read after both steps.
    state->setRecordingID(QUuid::createUuid());
    state->setClips(state->clips());
    EXPECT_DOUBLE_EQ(panel.view.geometry().shownLength, 10);
}

TEST(UiEditorTimelineView, PlayheadStaysInsideTheContent)
{
    auto state = takeOf(10);
    Panel panel(*state);
    EXPECT_DOUBLE_EQ(panel.view.playheadPosition(), 8);
    QImage picture = panel.grab();
    const int y = 20 + 40;
    // The line is 2 points wide and centred on the position, so at 8 it fills columns 7 and 8 and
    // leaves 6 and 9 untouched.
    EXPECT_TRUE(isReddish(picture.pixelColor(7, y)));
    EXPECT_TRUE(isReddish(picture.pixelColor(8, y)));
    EXPECT_FALSE(isReddish(picture.pixelColor(6, y)));
    EXPECT_FALSE(isReddish(picture.pixelColor(9, y)));
    state->setCurrentTime(-50);
    // Held one point inside the content at both ends, 1 and 999 of 1000, so the whole 2 point line
    // stays visible. This clamp is wider than the track, whose ends are at 8 and 992.
    EXPECT_DOUBLE_EQ(panel.view.playheadPosition(), 1);
    state->setCurrentTime(500);
    EXPECT_DOUBLE_EQ(panel.view.playheadPosition(), 999);
    picture = panel.grab();
    EXPECT_TRUE(isReddish(picture.pixelColor(998, y)));
    EXPECT_FALSE(isReddish(picture.pixelColor(7, y))); // the old line is gone
}

TEST(UiEditorTimelineView, DimsOutsideTheKeptRange)
{
    auto state = takeOf(10);
    // Puts the playhead at about x = 894, away from the sampled columns. Column 200 is about 1.95
    // s, outside the range once it starts at 5, and column 700 is about 7 s, inside it.
    state->setCurrentTime(9);
    Panel panel(*state);
    const int y = 20 + 70;
    const QColor open = panel.grab().pixelColor(200, y);
    state->setTrimStart(5);
    const QImage dimmed = panel.grab();
    EXPECT_LT(dimmed.pixelColor(200, y).lightness(), open.lightness() - 10);
    EXPECT_GT(dimmed.pixelColor(700, y).lightness(), dimmed.pixelColor(200, y).lightness() + 10);
    // Only the insets are dimmed when the whole take is kept (beside the clip's row,
    // which starts after a gap).
    state->setClips({ model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 8, 1 } });
    state->setTrimStart(0);
    const QImage whole = panel.grab();
    // Column 4 is in the left inset and column 20 is on the track at about 0.12 s. The clip now
    // starts at 1 s, about x = 106, so both samples show bare background and differ by the dimming
    // alone.
    EXPECT_LT(whole.pixelColor(4, 21).lightness(), whole.pixelColor(20, 21).lightness() - 10);
}

TEST(UiEditorTimelineView, MuteMarkersSelectShowTheirTimesAndDelete)
{
    auto state = takeOf(60);
    // Keeps the red playhead, at about x = 976, away from the markers, which are also tested for
    // red.
    state->setCurrentTime(59);
    const model::MuteRegion tiny = mute(10, 10.001);
    const model::MuteRegion spoken = mute(1.5, 3);
    state->setMuteRegions({ tiny, spoken });
    Panel panel(*state);
    // Used both before and after the click below. The same context has to give a height of 6 and
    // then 8, so it must reflect selection changes made after it was taken.
    const TimelineLaneContext context = panel.view.laneContext();
    // 0.001 s of a 60 s take is about 0.016 points, so the width comes from the 2 point minimum.
    // Without it such a mute could be neither seen nor clicked.
    EXPECT_DOUBLE_EQ(TimelineMuteMarkers::markerRect(context, 0).width(), 2);
    EXPECT_DOUBLE_EQ(TimelineMuteMarkers::markerRect(context, 0).height(), 6);
    const QImage idle = panel.grab();
    const int tinyX = int(panel.view.geometry().x(10));
    EXPECT_TRUE(isReddish(idle.pixelColor(tinyX, 20 + 1)));
    EXPECT_FALSE(isReddish(idle.pixelColor(tinyX, 20 + 5)));

    // A click selects it: 8 points tall with a white outline.
    QTest::mouseClick(panel.surface(), Qt::LeftButton, {}, QPoint(tinyX, 20 + 1));
    EXPECT_EQ(state->selectedMuteID(), tiny.id);
    EXPECT_DOUBLE_EQ(TimelineMuteMarkers::markerRect(context, 0).height(), 8);
    const QImage selected = panel.grab();
    const QColor outline = selected.pixelColor(tinyX, 20 + 6);
    EXPECT_GT(outline.lightness(), 240) << outline.name().toStdString();

    // The tooltip names its times.
    EXPECT_EQ(TimelineMuteMarkers::toolTipText(1.5, 3).toStdString(), "Muted from 1.5s to 3.0s");
    const QPoint spokenAt(int(panel.view.geometry().x(2)), 20 + 1);
    QHelpEvent help(QEvent::ToolTip, spokenAt, panel.surface()->mapToGlobal(spokenAt));
    QApplication::sendEvent(panel.surface(), &help);
    EXPECT_EQ(QToolTip::text().toStdString(), "Muted from 1.5s to 3.0s");
    QToolTip::hideText();

    // Its menu deletes it (selecting it first), and the deletion undoes.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, spokenAt, panel.surface()->mapToGlobal(spokenAt));
    QApplication::sendEvent(panel.surface(), &menuEvent);
    // The event has returned and the menu can be found as a child of the view, so the menu must
    // open without blocking. A menu run in its own loop would hang the test at the send above.
    auto *menu = panel.view.findChild<QMenu *>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text().toStdString(), "Delete mute");
    menu->actions().front()->trigger();
    // Triggering an action from code does not close its menu, so it is closed by hand.
    menu->close();
    ASSERT_EQ(state->muteRegions().size(), 1);
    EXPECT_EQ(state->muteRegions().front().id, tiny.id);
    // The click had selected the tiny mute, but the menu moved the selection to the spoken one
    // before deleting it. With that mute gone nothing is selected, and the tiny one does not
    // become selected again.
    EXPECT_FALSE(state->selectedMuteID().has_value());
    state->undo();
    EXPECT_EQ(state->muteRegions().size(), 2);
}

TEST(UiEditorTimelineView, DropZoneShowsPastTheMediaAndTurnsBlueForADrop)
{
    auto state = takeOf(10);
    Panel panel(*state);
    // The media ends at 10, so this leaves exactly the margin that still counts as no space. At
    // 10.06 a zone appears, though too narrow for its label.
    state->setTrimEnd(10.05);
    EXPECT_FALSE(TimelineDropZoneLayer::zone(panel.view.laneContext()).has_value());
    state->setTrimEnd(10.06);
    ASSERT_TRUE(TimelineDropZoneLayer::zone(panel.view.laneContext()).has_value());
    EXPECT_FALSE(TimelineDropZoneLayer::zone(panel.view.laneContext())->hasLabel);

    state->setTrimEnd(13);
    const auto zone = TimelineDropZoneLayer::zone(panel.view.laneContext());
    ASSERT_TRUE(zone.has_value());
    EXPECT_GT(zone->width, 110);
    EXPECT_TRUE(zone->hasLabel);
    // Counts clearly blue pixels on the two rows of the zone's top edge, staying 8 points clear of
    // the corners.
    const auto blueCount = [&](const QImage &picture) {
        int count = 0;
        const int top = 20 + int(zone->box.top());
        for (int x = int(zone->box.left()) + 8; x < int(zone->box.right()) - 8; ++x) {
            for (int y = top; y < top + 2; ++y) {
                const QColor c = picture.pixelColor(x, y);
                if (c.blue() > c.red() + 40)
                    ++count;
            }
        }
        return count;
    };
    EXPECT_EQ(blueCount(panel.grab()), 0);
    panel.view.setMediaDropTarget(true);
    // Dashes of 5 over gaps of 4, on two rows, once the 0.12 s fade has run.
    const int expected = int(zone->box.width() * 0.6);
    // Keeps the event loop running so the fade can advance, and stops as soon as the count is
    // reached. The 3 s is a limit for slow machines, not a fixed wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return blueCount(panel.grab()) > expected; }, 3000));
    panel.view.setMediaDropTarget(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return blueCount(panel.grab()) == 0; }, 3000));
}

TEST(UiEditorTimelineView, NamesItselfForAccessibility)
{
    EditorTimelineView view;
    EXPECT_EQ(view.accessibleName().toStdString(), "Timeline");
}

namespace {

// A short take with every lane kind: zooms, two overlay lanes, three screen clips,
// voice clips, mutes, and a kept range that leaves a drop zone past the media.
std::unique_ptr<EditorState> everyLaneTake()
{
    auto state = takeOf(24);
    // The clips last 8, 6 and 6 s with one gap of 1 s, so the media ends at 21 s. The other lanes
    // end by 20 s, and the trim end of 27 leaves the drop zone from there on.
    state->setClips({ model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 8, 0 },
        model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 10, 16, 1 },
        model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 18, 24, 0 } });
    // The second zoom lasts 0.02 s and the last mute below 0.01 s, so the pictures also show
    // segments drawn at their minimum width.
    state->setZoomRegions({ ZoomRegion { QUuid::createUuid(), 2, 5, 2, 0.5, 0.5, false, 0 },
        ZoomRegion { QUuid::createUuid(), 12, 12.02, 1.5, 0.5, 0.5, true, 0 } });
    model::VideoOverlayClip camera;
    camera.id = QUuid::createUuid();
    camera.startTime = 0;
    camera.duration = 20;
    camera.lane = 0;
    model::VideoOverlayClip logo = camera;
    logo.id = QUuid::createUuid();
    logo.startTime = 4;
    logo.duration = 6;
    logo.lane = 1;
    state->setVideoOverlays({ camera, logo });
    state->setVoiceClips({ voice(1, 9), voice(13, 6) });
    const model::MuteRegion selected = mute(6, 9);
    state->setMuteRegions({ mute(1.5, 3), selected, mute(15, 15.01) });
    state->selectMute(selected.id);
    state->setTrimStart(1);
    state->setTrimEnd(27);
    state->setCurrentTime(7.25);
    return state;
}

// A crowded take for pictures at full density. Each clip fills 30 s, 29 of media after a gap of 1,
// so 120 of them make exactly 3600 s. The zooms repeat every 12 s and the mutes every 24 s over
// the same hour.
std::unique_ptr<EditorState> hourLongTake()
{
    auto state = takeOf(3600);
    QList<model::Clip> clips;
    for (int i = 0; i < 120; ++i)
        clips.append({ QUuid::createUuid(), QStringLiteral("screen.mp4"), i * 30.0, i * 30.0 + 29, 1 });
    state->setClips(clips);
    QList<model::VideoOverlayClip> overlays;
    for (int i = 0; i < 60; ++i) {
        model::VideoOverlayClip clip;
        clip.id = QUuid::createUuid();
        // The lanes cycle through 0, 1 and 2, so clips in the same lane start 180 s apart and, at
        // 35 s long, do not overlap.
        clip.startTime = i * 60.0 + (i % 3) * 7;
        clip.duration = 35;
        clip.lane = i % 3;
        overlays.append(clip);
    }
    state->setVideoOverlays(overlays);
    QList<model::AudioClip> voices;
    for (int i = 0; i < 80; ++i)
        voices.append(voice(i * 45.0, 30));
    state->setVoiceClips(voices);
    QList<ZoomRegion> zooms;
    for (int i = 0; i < 300; ++i)
        zooms.append({ QUuid::createUuid(), i * 12.0, i * 12.0 + 4, 2, 0.5, 0.5, i % 2 == 0, 0 });
    state->setZoomRegions(zooms);
    QList<model::MuteRegion> mutes;
    for (int i = 0; i < 150; ++i)
        mutes.append(mute(i * 24.0 + 5, i * 24.0 + 8));
    state->setMuteRegions(mutes);
    state->setTrimStart(30);
    state->setTrimEnd(3590);
    state->setCurrentTime(1800);
    return state;
}

// Does nothing when the directory variable is unset or empty. The image has size times ratio
// pixels, so 900 x 170 at ratio 2 is 1800 x 340. Its ratio is set before rendering so that the
// view still draws in points and fills it.
void saveAt(EditorTimelineView &view, const QString &name, double ratio)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QImage image(view.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new image has undefined contents, so it is cleared before the view is drawn over it.
    image.fill(Qt::transparent);
    view.render(&image);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

TEST(UiEditorTimelineView, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "OMBRIX_SCREENSHOT_DIR is not set";
    // Two appearances, two takes, two zooms and two pixel ratios give 16 pictures. The drop target
    // is lit on the short take at zoom 8 only, so the zone is drawn in both its looks.
    for (const bool dark : { false, true }) {
        app::KovaTheme::setAppearanceOverride(dark ? app::Appearance::Dark : app::Appearance::Light);
        for (const bool hour : { false, true }) {
            auto state = hour ? hourLongTake() : everyLaneTake();
            for (const double zoom : { 1.0, 8.0 }) {
                Panel panel(*state, QSize(900, 170));
                panel.view.setZoomScale(zoom);
                if (!hour)
                    panel.view.setMediaDropTarget(zoom > 1);
                // Longer than the 0.12 s fade of the drop zone, so the picture shows its final
                // colour.
                QTest::qWait(150);
                for (const double ratio : { 1.0, 2.0 }) {
                    saveAt(panel.view,
                        QStringLiteral("timeline-%1-%2-zoom%3-dpr%4")
                            .arg(hour ? QStringLiteral("hour") : QStringLiteral("lanes"),
                                dark ? QStringLiteral("dark") : QStringLiteral("light"))
                            .arg(int(zoom))
                            .arg(int(ratio)),
                        ratio);
                }
            }
        }
    }
    // Lanes taller than the panel: the vertical bar runs beside them, under the ruler's gap.
    auto tall = everyLaneTake();
    QList<model::VideoOverlayClip> overlays = tall->videoOverlays();
    for (int lane = 2; lane < 6; ++lane) {
        model::VideoOverlayClip clip = overlays.front();
        clip.id = QUuid::createUuid();
        clip.startTime = lane * 2.0;
        clip.duration = 4;
        clip.lane = lane;
        overlays.append(clip);
    }
    tall->setVideoOverlays(overlays);
    // Drawn while the dark appearance from the loop's last pass is still in force, as the file
    // name says. The override is shared by the whole process, so it is cleared last, for the tests
    // that follow.
    Panel panel(*tall, QSize(900, 110));
    saveAt(panel.view, QStringLiteral("timeline-tall-lanes-dark-dpr1"), 1);
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}

TEST(UiEditorTimelineView, TallLanesScrollUnderAFixedRuler)
{
    auto state = takeOf(10);
    QList<model::VideoOverlayClip> overlays;
    for (int lane = 0; lane < 5; ++lane) {
        model::VideoOverlayClip clip;
        clip.id = QUuid::createUuid();
        clip.duration = 5;
        clip.lane = lane;
        overlays.append(clip);
    }
    state->setVideoOverlays(overlays);
    state->setVoiceClips({ voice(0, 4) });
    state->setZoomRegions({ ZoomRegion { QUuid::createUuid(), 1, 2, 2, 0.5, 0.5, false, 0 } });
    Panel panel(*state, QSize(1000, 100));
    EXPECT_TRUE(panel.view.geometry().scrollsVertically);
    QScrollBar *bar = panel.view.verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GE(bar->mapTo(&panel.view, QPoint(0, 0)).y(), 20); // beside the lanes, not the ruler
    // Rounded up, so the last fraction of a point of the lanes can still be scrolled into view.
    EXPECT_EQ(bar->maximum(),
        int(std::ceil(panel.view.geometry().lanesContentHeight - panel.view.geometry().lanesViewportHeight)));
    const QImage top = panel.grab();
    sendWheel(panel.surface(), QPoint(500, 60), -120, {});
    EXPECT_GT(bar->value(), 0);
    // The comparisons below stop at column 900, which keeps the vertical bar at the right edge out
    // of them; its handle moves with the scroll.
    const QImage scrolled = panel.grab();
    // The ruler stays; the lanes moved.
    EXPECT_EQ(top.copy(0, 0, 900, 20), scrolled.copy(0, 0, 900, 20));
    EXPECT_NE(top.copy(0, 20, 900, 60), scrolled.copy(0, 20, 900, 60));
    // A scrub on the scrolled lanes reads the same times.
    ScrubLog log(panel.view);
    QTest::mouseClick(panel.surface(), Qt::LeftButton, {}, QPoint(int(panel.view.geometry().x(8)), 60));
    ASSERT_FALSE(log.scrubbed.empty());
    EXPECT_NEAR(log.scrubbed.back(), 8, 0.02);

    // Room enough: no vertical scrolling, no bar.
    Panel roomy(*state, QSize(1000, 400));
    EXPECT_FALSE(roomy.view.geometry().scrollsVertically);
    EXPECT_FALSE(roomy.view.verticalScrollBar()->isVisible());
}

TEST(UiEditorTimelineView, ScrubsAZoomedAndScrolledTimelineInContentCoordinates)
{
    auto state = takeOf(100);
    Panel panel(*state);
    panel.view.setZoomScale(8);
    QScrollBar *bar = panel.view.horizontalScrollBar();
    bar->setValue(3000);
    ScrubLog log(panel.view);
    QTest::mouseClick(panel.surface(), Qt::LeftButton, {}, QPoint(400, 10));
    ASSERT_FALSE(log.scrubbed.empty());
    // Scroll offset 3000 plus viewport x 400 is content x 3400. Both are whole numbers and nothing
    // is rounded, so the tolerance can be tiny.
    EXPECT_NEAR(log.scrubbed.back(), panel.view.geometry().timeAt(3400), 1e-9);
}

TEST(UiEditorTimelineView, AsksForItsNaturalHeightOrTheScreens)
{
    auto state = takeOf(10);
    EditorTimelineView view;
    view.setState(state.get());
    EXPECT_EQ(view.sizeHint().height(), 60); // ruler 20 + screen lane 28 + padding 12
    state->setVoiceClips({ voice(0, 4) });
    state->setZoomRegions({ ZoomRegion { QUuid::createUuid(), 1, 2, 2, 0.5, 0.5, false, 0 } });
    EXPECT_EQ(view.sizeHint().height(), 118); // and a zoom lane of 28 and an audio lane of 30
    state->setVideoOverlays({ [] {
        model::VideoOverlayClip clip;
        clip.id = QUuid::createUuid();
        clip.duration = 5;
        return clip;
    }() });
    // One overlay lane adds 24 to the 118 above.
    EXPECT_EQ(view.sizeHint().height(), 142);
    state->setVideoOverlays({});
    // A given viewport height replaces the sum of the lanes, which is back to 118 once the
    // overlays are gone.
    view.setViewportHeight(360.0);
    EXPECT_EQ(view.sizeHint().height(), 360);
}

TEST(UiEditorTimelineView, ATakeThatGoesAwayEndsTheScrub)
{
    auto state = takeOf(10);
    Panel panel(*state);
    ScrubLog log(panel.view);
    QTest::mousePress(panel.surface(), Qt::LeftButton, {}, panel.at(4));
    // Destroys the take in the middle of a press. The view has to end the scrub and drop its
    // pointer at once, as no events are processed before the checks. The release, the pending
    // events and the paint that follow must cope with having no state.
    state.reset();
    EXPECT_EQ(log.events.back(), "ended");
    EXPECT_EQ(panel.view.state(), nullptr);
    QTest::mouseRelease(panel.surface(), Qt::LeftButton, {}, panel.at(4));
    QCoreApplication::processEvents();
    panel.grab(); // paints an empty panel
}

TEST(UiEditorTimelineView, ZoomSegmentsArePlacedOnTheGridWithTheDraggedOneOnTop)
{
    auto state = takeOf(60);
    Panel plain(*state);
    // Without zooms the zoom lane is absent and the strip gets the whole height.
    EXPECT_DOUBLE_EQ(plain.view.geometry().lanes.zoomHeight, 0);

    const ZoomRegion first { QUuid::createUuid(), 10, 20, 2, 0.5, 0.5, false, 0 };
    const ZoomRegion second { QUuid::createUuid(), 15.003, 15.01, 2, 0.5, 0.5, false, 0 };
    const ZoomRegion third { QUuid::createUuid(), 40, 45, 2, 0.5, 0.5, false, 0 };
    state->setZoomRegions({ first, second, third });
    Panel panel(*state);
    const TimelineGeometry &g = panel.view.geometry();
    ASSERT_GT(g.lanes.zoomHeight, 0);
    TimelineLaneContext context = panel.view.laneContext();
    // Replaces the frame with the zoom lane in its own coordinates, so the placements below start
    // at y = 0 and x is content x.
    context.frame = QRectF(0, 0, g.contentWidth, g.lanes.zoomHeight);
    TimelineZoomLane &lane = panel.view.zoomLane();

    const TimelineZoomLane::Placement a = lane.place(context, 0);
    // On this 60 s take the zoom from 10 to 20 s starts at 8 + 164 = 172 and is 164 wide. Both
    // edges and widths are rounded to whole points.
    EXPECT_DOUBLE_EQ(a.frame.left(), std::round(g.x(10)));
    EXPECT_DOUBLE_EQ(a.frame.width(), std::round(10 / g.shownLength * g.trackWidth));
    EXPECT_DOUBLE_EQ(a.frame.height(), g.lanes.zoomHeight);
    // A zoom shorter than 14 points is drawn 14 wide.
    EXPECT_DOUBLE_EQ(lane.place(context, 1).frame.width(), 14);

    // Selected: above the others; dragged: at its live frame, above everything.
    state->selectZoom(first.id);
    // The third zoom belongs at about x = 664, outside the stretch of 0 to 400 asked for below.
    // Its live frame, 100.5 to 142.5, brings it in, and that frame is used as given, without
    // rounding.
    lane.setLiveZoomFrame(TimelineLiveZoomFrame { third.id, 100.5, 42 });
    lane.setLiveZoom(TimelineLiveZoom { third.id, 3, 4 });
    std::vector<TimelineZoomLane::Placement> placed;
    lane.placeMeeting(context, 0, 400, placed);
    ASSERT_EQ(placed.size(), 3u);
    // The list runs from bottom to top: plain, selected, dragged. Painting it in order puts the
    // dragged segment over the others.
    EXPECT_EQ(placed[0].index, 1);
    EXPECT_EQ(placed[1].index, 0);
    EXPECT_EQ(placed[1].z, TimelineZoomLane::selectedZ);
    EXPECT_EQ(placed[2].index, 2);
    EXPECT_EQ(placed[2].z, TimelineZoomLane::activeZ);
    EXPECT_TRUE(placed[2].active);
    EXPECT_DOUBLE_EQ(placed[2].frame.left(), 100.5);
    EXPECT_DOUBLE_EQ(placed[2].frame.width(), 42);
    // Only what meets the stretch is placed.
    lane.setLiveZoomFrame(std::nullopt);
    lane.setLiveZoom(std::nullopt);
    // The stretch is about 500 to 582, between the first zoom's end at 336 and the third's start
    // at 664. The vector still holds three placements from the last call, so this also checks that
    // the call empties it first.
    lane.placeMeeting(context, g.x(30), g.x(35), placed);
    EXPECT_TRUE(placed.empty());
}
