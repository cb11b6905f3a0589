/*
 * Drives a shown timeline view with synthetic mouse, tooltip and context menu events and checks
 * what reaches the EditorState: zooms, trim range, selection, time and undo steps. A test builds a
 * state, puts a Panel over it and turns times into viewport points through the view's own
 * geometry. Drag tests follow the order press, moves, release, because values shown live during a
 * drag are gone after the release. A few tests instead call the lane and handle functions directly
 * with plain numbers, and the last one writes pictures on request.
 */
#include "editor/canvas/EditorTimelineView.h"
#include "editor/state/EditorState.h"
#include "foundation/Clock.h"
#include "services/KovaTheme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

// The one clip and the trim range both span the whole duration, so a test starts untrimmed. Tests
// count undo steps from zero after this, so the setters used here must not add one.
std::unique_ptr<EditorState> takeWithZooms(double duration, QList<ZoomRegion> zooms)
{
    auto state = std::make_unique<EditorState>(
        QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/tmp/take/screen.mp4")), std::nullopt);
    state->setDuration(duration);
    state->setTrimStart(0);
    state->setTrimEnd(duration);
    state->setClips({ model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, duration, 0 } });
    state->setZoomRegions(zooms);
    return state;
}

// A new id is made on each call, so zooms with equal times stay distinct; a test that needs the id
// reads it back from the state.
ZoomRegion zoomOf(double start, double end, double scale = 2, bool follow = false)
{
    return ZoomRegion { QUuid::createUuid(), start, end, scale, 0.5, 0.5, follow, 0 };
}

// A view with its clock over a state that the test owns. The state is handed over by address, so
// it is declared before the panel and destroyed after it.
struct Panel {
    explicit Panel(EditorState &state, QSize size = QSize(1000, 150))
    {
        view.setClock(&clock);
        view.setState(&state);
        view.resize(size);
        view.show();
        // Lets the events posted by resizing and showing run before a test reads the geometry.
        QCoreApplication::processEvents();
    }
    QWidget *surface() { return view.viewport(); }
    // The viewport point of a lane point.
    QPoint lane(double x, double y) const { return view.viewportPoint(QPointF(x, y)).toPoint(); }
    // Rounding to a whole pixel costs up to half a point. On a 984-point track showing 100 s that
    // is about 0.05 s, which is why times reached by mouse are compared with a tolerance of 0.06.
    QPoint at(double time, double y) const { return lane(view.geometry().x(time), y); }
    TimelineLaneContext zoomContext() const
    {
        // Keeps the view's context but replaces its frame by the zoom lane's: the full content
        // width, with its origin at the lane's top left. Points passed to the lane's functions
        // must use the same origin.
        TimelineLaneContext context = view.laneContext();
        context.frame = QRectF(0, 0, view.geometry().contentWidth, view.geometry().lanes.zoomHeight);
        return context;
    }
    void save(const QString &name, double ratio = 1)
    {
        // Without the variable this does nothing, so calls to it need no guard of their own.
        const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QImage image(view.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        // A new QImage has undefined pixels, so it is cleared before the view renders into it.
        image.fill(Qt::transparent);
        view.render(&image);
        image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // Declared before the view, so that it outlives the view that holds its address.
    VirtualClock clock { 10000 };
    EditorTimelineView view;
};

// Sends the help event straight to the viewport instead of hovering and waiting for the tooltip
// delay, then reads the text QToolTip shows.
QString toolTipAt(Panel &panel, QPoint point)
{
    QHelpEvent help(QEvent::ToolTip, point, panel.surface()->mapToGlobal(point));
    QApplication::sendEvent(panel.surface(), &help);
    const QString text = QToolTip::text();
    QToolTip::hideText();
    return text;
}

// Returns the newest menu that is a direct child of the view, or null if there is none. Closed
// menus waiting for deletion are flushed first, or the check that no menu opens off the segments
// could find an old one. A pointer from an earlier call may therefore be dead after this one. The
// view must open the menu without blocking, since the test goes on once the event returns.
QMenu *openMenu(Panel &panel, QPoint point)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // menus closed before
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, panel.surface()->mapToGlobal(point));
    QApplication::sendEvent(panel.surface(), &event);
    const QList<QMenu *> menus = panel.view.findChildren<QMenu *>(Qt::FindDirectChildrenOnly);
    return menus.isEmpty() ? nullptr : menus.back();
}

} // namespace

// At 9.84 points per second the second zoom, 3.05 s long, is 30 points wide. The third, 0.1 s
// long, would be under one point and is widened to the minimum.
TEST(UiZoomSegments, HandlesLieAboveTheBarAndTheEndAboveTheStart)
{
    // 100 s on a 984-point track: wide, narrow (30 points) and shortest (14) zooms.
    auto state = takeWithZooms(100, { zoomOf(10, 30), zoomOf(50, 53.05), zoomOf(80, 80.1) });
    Panel panel(*state);
    const TimelineLaneContext context = panel.zoomContext();
    TimelineZoomLane &lane = panel.view.zoomLane();
    using Part = TimelineZoomLane::Part;
    // Probes at dx points from the segment's left edge, halfway down. A miss fails the
    // expectations and falls back to the bar, so the empty optional is not read and the remaining
    // probes still run.
    const auto partAt = [&](int index, double dx) {
        const QRectF frame = lane.place(context, index).frame;
        const std::optional<TimelineZoomLane::Hit> hit
            = lane.hitAt(context, QPointF(frame.left() + dx, frame.center().y()));
        EXPECT_TRUE(hit);
        EXPECT_EQ(hit ? hit->index : -1, index);
        return hit ? hit->part : Part::bar;
    };
    const double wide = lane.place(context, 0).frame.width();
    EXPECT_EQ(partAt(0, 2), Part::startHandle);
    EXPECT_EQ(partAt(0, 19), Part::startHandle);
    EXPECT_EQ(partAt(0, wide / 2), Part::bar);
    EXPECT_EQ(partAt(0, wide - 19), Part::endHandle);
    // Narrower than two handles: where they overlap the end's wins.
    ASSERT_NEAR(lane.place(context, 1).frame.width(), 30, 0.5);
    // Both handles reach at least 19 points inwards on the wide zoom. On 30 points the start would
    // cover 0 to 19 and the end 11 to 30, so offset 15 lies in both and goes to the end.
    EXPECT_EQ(partAt(1, 5), Part::startHandle);
    EXPECT_EQ(partAt(1, 15), Part::endHandle);
    // On the shortest zoom the end handle covers the full width, so even a point beside the left
    // edge belongs to it.
    EXPECT_EQ(partAt(2, 1), Part::endHandle);

    EXPECT_EQ(toolTipAt(panel, panel.lane(lane.place(context, 0).frame.left() + 5, 10)).toStdString(),
        "Drag to change zoom start");
    EXPECT_EQ(toolTipAt(panel, panel.lane(lane.place(context, 0).frame.right() - 5, 10)).toStdString(),
        "Drag to change zoom end");
    // 20 s is the middle of the first zoom, where the bar has no tooltip. The lane is asked
    // directly, so no tooltip left from the checks above can interfere.
    EXPECT_TRUE(lane.toolTip(context, QPointF(panel.view.geometry().x(20), 10)).isEmpty());
}

TEST(UiZoomSegments, DragsOnTheViewRetimeTheZoomOnceAndAClickSeeks)
{
    auto state = takeWithZooms(100, { zoomOf(10, 30) });
    Panel panel(*state);
    const QUuid id = state->zoomRegions().front().id;
    // The spies are attached after the panel is built, so signals from the setup are not counted.
    QSignalSpy zoomWrites(state.get(), &EditorState::zoomRegionsChanged);
    QSignalSpy scrubs(&panel.view, &EditorTimelineView::scrubbed);

    // Move the bar by 10 s: the take sees one change, at the release.
    const QPoint grab = panel.at(20, 10);
    const double pointsPerSecond = panel.view.geometry().trackWidth / panel.view.geometry().shownLength;
    QTest::mousePress(panel.surface(), Qt::LeftButton, {}, grab);
    // Ten moves of about one second each. The offsets are taken from the grab point, not from the
    // previous step, so rounding does not add up.
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(panel.surface(), grab + QPoint(int(std::lround(step * pointsPerSecond)), 0));
    // Until the release the moved zoom exists only as the lane's live zoom and the state keeps the
    // old one.
    EXPECT_EQ(zoomWrites.count(), 0);
    EXPECT_TRUE(panel.view.zoomLane().liveZoom());
    QTest::mouseRelease(panel.surface(), Qt::LeftButton, {}, grab + QPoint(int(std::lround(10 * pointsPerSecond)), 0));
    EXPECT_EQ(zoomWrites.count(), 1);
    // 10 s are 98.4 points, rounded to 98, which stand for 9.96 s, so the start may land near
    // 19.96. The length does not pass through pixels and must stay 20 exactly, apart from
    // floating-point error.
    EXPECT_NEAR(state->zoomRegions().front().start, 20, 0.06);
    EXPECT_NEAR(state->zoomRegions().front().end - state->zoomRegions().front().start, 20, 1e-9);
    EXPECT_EQ(state->undoStack().size(), 1);
    EXPECT_TRUE(state->automaticZoomsSuppressed());
    EXPECT_FALSE(panel.view.zoomLane().liveZoom());
    EXPECT_TRUE(scrubs.isEmpty()); // a zoom drag is no scrub

    // A click on the bar selects it and seeks there.
    state->clearSelection();
    // The selection was cleared just before, so the id checked next can only come from this click.
    QTest::mouseClick(panel.surface(), Qt::LeftButton, {}, panel.at(25, 10));
    EXPECT_EQ(state->selectedZoomID(), id);
    EXPECT_NEAR(state->currentTime(), 25, 0.06);
    // The count is still the one step of the drag: selecting and seeking add none.
    EXPECT_EQ(state->undoStack().size(), 1);
    EXPECT_TRUE(scrubs.isEmpty());
}

TEST(UiZoomSegments, TheMenuDeletesTogglesSetsTheLevelAndMovesToThePlayhead)
{
    auto state = takeWithZooms(100, { zoomOf(10, 30, 2, false) });
    // The playhead stands outside the zoom from 10 to 30 s, so moving the start there shifts the
    // whole segment.
    state->setCurrentTime(40);
    Panel panel(*state);
    const QPoint on = panel.at(20, 10);
    QMenu *menu = openMenu(panel, on);
    ASSERT_TRUE(menu);
    QStringList titles;
    // Separators are listed as well, since they count in the action indices used below: follow is
    // 2, the level submenu 4 and the start move 6.
    for (QAction *action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles.join(QLatin1Char('|')).toStdString(),
        "Delete zoom|-|Follow cursor|-|Zoom level|-|Move start to playhead|Move end to playhead");
    QAction *follow = menu->actions().at(2);
    EXPECT_TRUE(follow->isCheckable());
    EXPECT_FALSE(follow->isChecked());
    QMenu *levels = menu->actions().at(4)->menu();
    ASSERT_TRUE(levels);
    QStringList levelTitles;
    for (QAction *action : levels->actions()) {
        levelTitles.append(action->text());
        EXPECT_FALSE(action->isCheckable());
    }
    EXPECT_EQ(levelTitles.join(QLatin1Char(' ')),
        QStringLiteral("1.2× 1.5× 1.8× 2.0× 2.5× 3.0×").replace(QStringLiteral("×"), QString(QChar(0x00D7))));
    // The actions are triggered directly rather than clicked, so the menu stays open and its
    // pointers stay usable for the three edits.
    follow->trigger();
    levels->actions().at(4)->trigger();
    menu->actions().at(6)->trigger();
    menu->close();
    QCoreApplication::processEvents();
    const ZoomRegion &changed = state->zoomRegions().front();
    EXPECT_TRUE(changed.followCursor);
    EXPECT_DOUBLE_EQ(changed.scale, 2.5);
    // Moving the start to 40 carries the end along, from 30 to 60, so the length of 20 s is kept.
    EXPECT_DOUBLE_EQ(changed.start, 40);
    EXPECT_DOUBLE_EQ(changed.end, 60);
    // These menu edits leave no undo step, unlike the deletion below.
    EXPECT_TRUE(state->undoStack().isEmpty());

    // Delete, from the menu of the moved segment, undoes.
    menu = openMenu(panel, panel.at(50, 10));
    ASSERT_TRUE(menu);
    // The second menu reads the changed zoom, so its follow entry is now checked.
    EXPECT_TRUE(menu->actions().at(2)->isChecked());
    menu->actions().at(0)->trigger();
    menu->close();
    EXPECT_TRUE(state->zoomRegions().isEmpty());
    EXPECT_EQ(state->undoStack().size(), 1);
    state->undo();
    EXPECT_EQ(state->zoomRegions().size(), 1);
    // Off the segments: no zoom menu.
    EXPECT_EQ(openMenu(panel, panel.at(90, 10)), nullptr);
}

// German writes a decimal comma, so a label formatted through the default locale would read 1,5x.
// The default is process-wide and is put back at the end; EXPECT rather than ASSERT lets that line
// run even after a failure.
TEST(UiZoomSegments, LabelsReadTheLevelInEveryLocale)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(TimelineZoomLane::levelLabel(1.5).toStdString(), "1.5x");
    EXPECT_EQ(TimelineZoomLane::levelLabel(2).toStdString(), "2.0x");
    EXPECT_EQ(TimelineZoomLane::levelMenuTitle(1.2), QStringLiteral("1.2") + QChar(0x00D7));
    QLocale::setDefault(before);
}

// Follows two drags through the view. The press opens the undo step, the moves write the trim to
// the state at once, and the release reports the final time again without adding a step.
TEST(UiTrimHandles, DragsKeepTheRangeApartAndReportScrubTimes)
{
    auto state = takeWithZooms(20, {});
    state->setTrimStart(2);
    state->setTrimEnd(18);
    Panel panel(*state);
    QSignalSpy began(&panel.view, &EditorTimelineView::scrubBegan);
    QSignalSpy ended(&panel.view, &EditorTimelineView::scrubEnded);
    QSignalSpy scrubbed(&panel.view, &EditorTimelineView::scrubbed);
    const TimelineLaneContext context = panel.view.laneContext();
    const double pps = panel.view.geometry().trackWidth / panel.view.geometry().shownLength;
    const QPoint start = panel.lane(TimelineTrimHandles::startGrip(context).center().x(), 20);

    // The start, dragged past the end, stops 0.5 s before it; each change is written
    // and reported, and once more at the end.
    state->selectZoom(QUuid::createUuid());
    // The id selected just before matches no zoom; it is there to show that pressing a handle
    // clears the selection.
    QTest::mousePress(panel.surface(), Qt::LeftButton, {}, start);
    EXPECT_EQ(state->undoStack().size(), 1);
    EXPECT_FALSE(state->selectedZoomID());
    // 2 + 3 = 5 s. The cast to int drops a fraction of a point, hence the tolerance.
    QTest::mouseMove(panel.surface(), start + QPoint(int(3 * pps), 0));
    EXPECT_NEAR(state->trimStart(), 5, 0.05);
    EXPECT_TRUE(panel.view.liveScrubTime());
    // 2 + 40 = 42 s is held at 18 - 0.5 = 17.5, a limit computed without pixels and so compared
    // exactly.
    QTest::mouseMove(panel.surface(), start + QPoint(int(40 * pps), 0));
    EXPECT_DOUBLE_EQ(state->trimStart(), 17.5);
    QTest::mouseRelease(panel.surface(), Qt::LeftButton, {}, start + QPoint(int(40 * pps), 0));
    ASSERT_EQ(scrubbed.count(), 4); // press, two moves, the end
    EXPECT_DOUBLE_EQ(scrubbed.last().at(0).toDouble(), 17.5);
    // Index 2 is the second move and the last entry is the release, so both carry the limited
    // value and not the raw mouse time.
    EXPECT_DOUBLE_EQ(scrubbed.at(2).at(0).toDouble(), 17.5);
    EXPECT_FALSE(panel.view.liveScrubTime());
    // It began and ended as a scrub does, so that the screen lets go of the time.
    EXPECT_EQ(began.count(), 1);
    EXPECT_EQ(ended.count(), 1);

    // A second drag, a second undo step: the end, far past the media, stops at 1.3
    // times the content; dragged before the start, 0.5 s after it.
    const QPoint end = panel.lane(TimelineTrimHandles::endGrip(panel.view.laneContext()).center().x(), 20);
    QTest::mousePress(panel.surface(), Qt::LeftButton, {}, end);
    EXPECT_EQ(state->undoStack().size(), 2);
    // The content is 20 s long, so the limit is 1.3 * 20 = 26, beyond the end of the clip.
    QTest::mouseMove(panel.surface(), end + QPoint(2000, 0));
    EXPECT_DOUBLE_EQ(state->trimEnd(), 26);
    // 30 s back from 18 falls below zero and is held at the start plus the gap, 17.5 + 0.5 = 18.
    QTest::mouseMove(panel.surface(), end - QPoint(int(30 * pps), 0));
    EXPECT_DOUBLE_EQ(state->trimEnd(), 18);
    QTest::mouseRelease(panel.surface(), Qt::LeftButton, {}, end - QPoint(int(30 * pps), 0));
    EXPECT_EQ(state->undoStack().size(), 2);
    // One undo takes back the end drag alone: the start keeps the 17.5 of the first drag.
    state->undo();
    EXPECT_DOUBLE_EQ(state->trimStart(), 17.5);
    EXPECT_DOUBLE_EQ(state->trimEnd(), 18);
}

TEST(UiTrimHandles, DraggedValuesFollowTheRules)
{
    using Kind = TimelineTrimHandles::Kind;
    // The delta counts from the value at the press, so a drag that ran past a limit comes back
    // without an offset.
    const auto value = [](Kind kind, double original, double delta, double trimStart, double trimEnd, double extent) {
        return TimelineTrimHandles::draggedValue({ kind, original }, delta, trimStart, trimEnd, extent);
    };
    // With the end at 10: 2 + 1 = 3 is free, 2 - 5 is held at 0, and 2 + 20 is held at 10 - 0.5 =
    // 9.5.
    EXPECT_DOUBLE_EQ(value(Kind::start, 2, 1, 2, 10, 10), 3);
    EXPECT_DOUBLE_EQ(value(Kind::start, 2, -5, 2, 10, 10), 0);
    EXPECT_DOUBLE_EQ(value(Kind::start, 2, 20, 2, 10, 10), 9.5);
    // An end before 0.5 s: the start's floor of 0 wins.
    EXPECT_DOUBLE_EQ(value(Kind::start, 0.2, 0, 0.2, 0.3, 10), 0);
    // With the start at 2 and an extent of 10: 20 is held at 1.3 * 10 = 13, and -10 at 2 + 0.5 =
    // 2.5.
    EXPECT_DOUBLE_EQ(value(Kind::end, 10, 10, 2, 10, 10), 13);
    EXPECT_DOUBLE_EQ(value(Kind::end, 10, -20, 2, 10, 10), 2.5);
    // Without content the upper limit is 0 and lies below the lower one of 0.5; the lower one
    // wins.
    EXPECT_DOUBLE_EQ(value(Kind::end, 0, 5, 0, 0, 0), 0.5);
    // A press on a range shorter than 0.5 s widens it at the dragged end.
    EXPECT_DOUBLE_EQ(value(Kind::start, 4.8, 0, 4.8, 5, 10), 4.5);
    // The end keeps 0.5 s from the start: 4.8 + 0.5 = 5.3, although the mouse has not moved.
    EXPECT_DOUBLE_EQ(value(Kind::end, 5, 0, 4.8, 5, 10), 5.3);

    // The extent reaches the latest overlay or voice clip.
    auto state = takeWithZooms(10, {});
    EXPECT_DOUBLE_EQ(TimelineTrimHandles::contentExtent(*state), 10);
    model::AudioClip voice;
    voice.id = QUuid::createUuid();
    voice.startTime = 8;
    voice.duration = 7;
    state->setVoiceClips({ voice });
    model::VideoOverlayClip overlay;
    overlay.id = QUuid::createUuid();
    overlay.startTime = 1;
    overlay.duration = 12;
    state->setVideoOverlays({ overlay });
    // The clip ends at 10, the voice at 8 + 7 = 15 and the overlay at 1 + 12 = 13; the latest end
    // counts, not the longest duration.
    EXPECT_DOUBLE_EQ(TimelineTrimHandles::contentExtent(*state), 15);
}

// Checks nothing by itself; it stores pictures in light and dark for a person to look at, and is
// skipped unless the folder is set.
TEST(UiZoomSegments, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "OMBRIX_SCREENSHOT_DIR is not set";
    for (const bool dark : { false, true }) {
        // Set before the panel is built, so the view is created and painted in that look.
        app::KovaTheme::setAppearanceOverride(dark ? app::Appearance::Dark : app::Appearance::Light);
        const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto state = takeWithZooms(30,
            { zoomOf(2, 7, 2, false), zoomOf(9, 13, 1.5, true), zoomOf(15, 15.4, 3, false),
                zoomOf(19, 25, 1.2, true) });
        state->setTrimStart(1);
        state->setTrimEnd(28);
        state->setCurrentTime(11);
        state->selectZoom(state->zoomRegions().at(1).id);
        Panel panel(*state, QSize(900, 120));
        panel.save(QStringLiteral("zoom-lane-selected-") + look);
        panel.save(QStringLiteral("zoom-lane-selected-") + look + QStringLiteral("-dpr2"), 2);
        // Dragging the last one: the magnifier alone and a deeper shadow.
        const QPoint grab = panel.at(22, 10);
        QTest::mousePress(panel.surface(), Qt::LeftButton, {}, grab);
        // The pictures are taken between press and release, since the dragged look lasts only that
        // long.
        QTest::mouseMove(panel.surface(), grab + QPoint(40, 0));
        panel.save(QStringLiteral("zoom-lane-active-") + look);
        panel.save(QStringLiteral("zoom-lane-active-") + look + QStringLiteral("-dpr2"), 2);
        QTest::mouseRelease(panel.surface(), Qt::LeftButton, {}, grab + QPoint(40, 0));
        // A trim handle dragged: the playhead follows it.
        const QPoint trim = panel.lane(TimelineTrimHandles::endGrip(panel.view.laneContext()).center().x(), 20);
        QTest::mousePress(panel.surface(), Qt::LeftButton, {}, trim);
        // Dragged inwards, so the handle stays within the view.
        QTest::mouseMove(panel.surface(), trim - QPoint(60, 0));
        panel.save(QStringLiteral("trim-handles-") + look);
        panel.save(QStringLiteral("trim-handles-") + look + QStringLiteral("-dpr2"), 2);
        QTest::mouseRelease(panel.surface(), Qt::LeftButton, {}, trim - QPoint(60, 0));
        // The menu.
        QMenu *menu = openMenu(panel, panel.at(11, 10));
        if (menu) {
            // Gives the menu time to appear and paint before it is grabbed.
            QTest::qWait(50);
            const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
            menu->grab().save(dir + QStringLiteral("/zoom-menu-") + look + QStringLiteral(".png"));
            menu->close();
        }
    }
    // The override is static and would otherwise carry over into later tests in this process.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
