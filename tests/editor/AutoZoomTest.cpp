/*
 * Checks how clicks and pointer movement turn into zoom regions, first in the planner alone and
 * then through EditorState. The planner tests feed planAutomaticZooms with hand-made inputs and
 * compare start and end times; the state tests add the user default, the suppression flag, undo
 * and selection on top. Later tests open whole takes through TakeFixture, so the zooms come from a
 * pointer track on disk, a sidecar or a scripted cinematic tracker. In those, defaults, loader and
 * files have to be in place before open is called, as opening is what computes the zooms.
 */
#include "TakeFixture.h"

#include "editor/state/AutoZoomPlanner.h"
#include "editor/state/TakeFolderOpening.h"
#include "library/LibraryJson.h"
#include "library/RecordingLibrary.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTimeZone>

#include <cmath>

namespace ombrix::editor::test {
namespace {

constexpr double kTolerance = 1e-9;

// A start and end in timeline seconds, without the id, focus and scale that a ZoomRegion also
// carries.
struct Window {
    double start;
    double end;
};

void expectWindows(const QList<ZoomRegion> &zooms, const std::vector<Window> &expected)
{
    // The size check stops the helper before it indexes past the shorter list. ASSERT only leaves
    // this function, so the calling test runs on.
    ASSERT_EQ(zooms.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(zooms.at(static_cast<qsizetype>(i)).start, expected[i].start, kTolerance) << i;
        EXPECT_NEAR(zooms.at(static_cast<qsizetype>(i)).end, expected[i].end, kTolerance) << i;
    }
}

QList<model::ClickAnnotation> clicksAt(std::initializer_list<double> times, double cx = 0.5, double cy = 0.5)
{
    QList<model::ClickAnnotation> clicks;
    for (const double t : times)
        clicks.append(click(t, cx, cy));
    return clicks;
}

// Clips and pointer points stay at their defaults, so click times are timeline times and no
// pointer movement shortens a window.
AutoZoomPlanInputs planOf(const QList<model::ClickAnnotation> &clicks, double duration)
{
    AutoZoomPlanInputs inputs;
    inputs.clicks = clicks;
    inputs.duration = duration;
    return inputs;
}

TEST(AutomaticZooms, ClicksBecomePaddedMergedWindows)
{
    // The figures fit this pattern: a cluster runs from 0.5 s before its first click to 0.6 s
    // after its last, lasts at least 1.6 s and at most 4 s, and stays within the take. A single
    // click at 3 gives 2.5 to 3.6, stretched to 4.1. Clicks at 2 and 4.6 give 1.5 to 3.1 and 4.1
    // to 5.7, and that gap of 1.0 s is merged; with 4.9 the gap is 1.3 s and both stay.
    const struct {
        const char *name;
        QList<model::ClickAnnotation> clicks;
        double duration;
        std::vector<Window> windows;
    } cases[] = {
        { "one cluster", clicksAt({ 12.4, 10.0, 11.0 }), 20, { { 9.5, 13.0 } } },
        { "two clusters merged", clicksAt({ 10.0, 11.6 }), 20, { { 9.5, 12.7 } } },
        { "a gap of exactly 1.5 s stays", clicksAt({ 10.0, 11.5 }), 20, { { 9.5, 12.1 } } },
        { "an early click", clicksAt({ 0.2 }), 20, { { 0, 1.6 } } },
        { "a short take", clicksAt({ 0.2 }), 1.0, { { 0, 1.0 } } },
        { "at most 4 s", clicksAt({ 10, 11, 12, 13, 14, 15, 16 }), 30, { { 9.5, 13.5 } } },
        { "1.0 s apart merge", clicksAt({ 2, 4.6 }), 20, { { 1.5, 5.7 } } },
        { "1.3 s apart stay", clicksAt({ 2, 4.9 }), 20, { { 1.5, 3.1 }, { 4.4, 6.0 } } },
        { "no clicks", {}, 20, {} },
        { "no length", clicksAt({ 1 }), 0, {} },
        { "a length that is no number", clicksAt({ 1 }), std::nan(""), {} },
        { "a click time that is no number", clicksAt({ std::nan(""), INFINITY, 3 }), 20, { { 2.5, 4.1 } } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<ZoomRegion> zooms = planAutomaticZooms(planOf(c.clicks, c.duration));
        expectWindows(zooms, c.windows);
        for (const ZoomRegion &z : zooms) {
            EXPECT_EQ(z.scale, 1.6);
            EXPECT_EQ(z.easeSpeed, 0.5);
            EXPECT_FALSE(z.followCursor);
        }
    }
    // The merged focus is the midpoint of the two windows' focus points.
    QList<model::ClickAnnotation> clicks { click(10.0, 0.2, 0.4), click(11.6, 0.6, 0.8) };
    const QList<ZoomRegion> merged = planAutomaticZooms(planOf(clicks, 20));
    ASSERT_EQ(merged.size(), 1);
    EXPECT_NEAR(merged.first().focusX, 0.4, kTolerance);
    EXPECT_NEAR(merged.first().focusY, 0.6, kTolerance);
}

TEST(AutomaticZooms, AWanderingPointerEndsTheWindowEarly)
{
    // Resting on the click, then far away from `leaveAt` on.
    const auto track = [](double leaveAt) {
        // The pointer jumps from x 0.5 to 0.95 between two samples 10 ms apart. Sample times are
        // milliseconds and leaveAt is seconds, hence the factor of 1000.
        QList<library::CursorTelemetryPoint> points;
        for (qint64 t = 0; t <= 20000; t += 10)
            points.append({ t, t < leaveAt * 1000 ? 0.5 : 0.95, 0.5, false });
        return points;
    };
    for (const double leaveAfter : { 0.3, 2.5 }) {
        SCOPED_TRACE(leaveAfter);
        AutoZoomPlanInputs inputs = planOf(clicksAt({ 10, 11, 12, 13 }), 20); // window 9.5...13.5
        inputs.cursorPoints = track(9.5 + leaveAfter);
        inputs.cameraSmoothing = 0;
        const QList<ZoomRegion> zooms = planAutomaticZooms(inputs);
        ASSERT_EQ(zooms.size(), 1);
        const double end = zooms.first().end;
        // Leaving after 0.3 s, at 9.8, still gives a window of 1 s, to 10.5. Leaving after 2.5 s,
        // at 12.0, ends it shortly afterwards, well before the 13.5 it would reach with a resting
        // pointer.
        if (leaveAfter < 1) {
            EXPECT_NEAR(end, 10.5, kTolerance);
        } else {
            EXPECT_GT(end, 12.0);
            EXPECT_LT(end, 12.2);
            // A sample time of the window: start plus whole steps of 1/30 s.
            const double steps = (end - 9.5) * 30;
            EXPECT_NEAR(steps, std::round(steps), 1e-6);
        }
    }
}

TEST(AutomaticZooms, ClicksLandOnTheTimelineThroughTheClips)
{
    // Reordered: the timeline shows source 10...20 first, then 0...10.
    AutoZoomPlanInputs reordered = planOf(clicksAt({ 15, 3 }), 20);
    // Source 15 is 5 s into the first clip, so it lands at 5. Source 3 is 3 s into the second
    // clip, which starts at 10 on the timeline, so it lands at 13.
    reordered.clips = { clip(10, 20), clip(0, 10) };
    expectWindows(planAutomaticZooms(reordered), { { 4.5, 6.1 }, { 12.5, 14.1 } });

    // Source cut away between the two clips makes no zoom.
    AutoZoomPlanInputs cut = planOf(clicksAt({ 7 }), 10);
    cut.clips = { clip(0, 5), clip(10, 15) };
    EXPECT_TRUE(planAutomaticZooms(cut).isEmpty());

    // On an unedited take nothing moves.
    AutoZoomPlanInputs unedited = planOf(clicksAt({ 5 }), 20);
    unedited.clips = { clip(0, 20) };
    expectWindows(planAutomaticZooms(unedited), { { 4.5, 6.1 } });
}

// A clip whose end is still 0 has no measured length yet. Planning must not take that as an empty
// clip, or the click and pointer times would find no place on the timeline.
TEST(AutomaticZooms, AnUnmeasuredClipGivesTheSameZoomsAsAMeasuredOne)
{
    QList<library::CursorTelemetryPoint> points;
    for (qint64 t = 0; t <= 20000; t += 10)
        points.append({ t, t < 12000 ? 0.5 : 0.95, 0.5, false });
    const auto zoomsWith = [&](const model::Clip &screen) {
        auto state = makeState();
        state->setDuration(20);
        state->setClips({ screen });
        state->setCursorTrack(library::CursorTelemetry { points, 60 });
        state->applyAutoZoomFromClicks(clicksAt({ 10, 11, 12, 13 }));
        return state->zoomRegions();
    };
    const QList<ZoomRegion> early = zoomsWith(clip(0, 0));
    const QList<ZoomRegion> late = zoomsWith(clip(0, 20));
    ASSERT_EQ(early.size(), 1);
    ASSERT_EQ(late.size(), 1);
    EXPECT_NEAR(early.first().start, late.first().start, kTolerance);
    EXPECT_NEAR(early.first().end, late.first().end, kTolerance);
    // Equal ends alone would also hold if both runs ignored the pointer. An end below 13.5 shows
    // that leaving at 12 s was noticed in both.
    EXPECT_LT(early.first().end, 13.5);
}

TEST(AutomaticZooms, StatusAndTheSwitchInTheUserDefaults)
{
    TakeFixture take;
    // Opened without metadata, the state has no length yet, so clicks cannot be planned and the
    // status says so.
    const auto state = take.open(std::nullopt);
    state->applyAutoZoomFromClicks(clicksAt({ 1 }));
    EXPECT_EQ(state->autoZoomStatus(), AutoZoomStatus::pendingDuration());
    state->setDuration(20);
    state->applyAutoZoomFromClicks({});
    EXPECT_EQ(state->autoZoomStatus(), AutoZoomStatus::noClicks());

    // A value that does not read as a boolean leaves the feature on; clicks at 1 and 5 give two
    // separate windows.
    take.defaults.setString(QStringLiteral("kovaAutoZoomOnClicks"), QStringLiteral("maybe"));
    state->applyAutoZoomFromClicks(clicksAt({ 1, 5 }));
    EXPECT_EQ(state->autoZoomStatus(), AutoZoomStatus::ready(2));
    EXPECT_TRUE(state->autoZoomsApplied());
    // Automatic zooms are not the user's edit, so they add no undo step.
    EXPECT_FALSE(state->canUndo());

    // Switching off only stops new planning: the two zooms already present stay.
    take.defaults.setBool(QStringLiteral("kovaAutoZoomOnClicks"), false);
    const QList<ZoomRegion> before = state->zoomRegions();
    state->applyAutoZoomFromClicks(clicksAt({ 9 }));
    EXPECT_EQ(state->autoZoomStatus(), AutoZoomStatus::unknown());
    EXPECT_EQ(state->zoomRegions(), before);
}

TEST(AutomaticZooms, ManualEditsSuppressThemAndUndoBringsTheFlagBack)
{
    const auto edits = std::vector<std::pair<const char *, std::function<void(EditorState &)>>> {
        { "add", [](EditorState &s) { s.addZoomAtPlayhead(15); } },
        { "update",
            [](EditorState &s) { s.updateZoom(s.zoomRegions().first().id, [](ZoomRegion &z) { z.scale = 3; }); } },
        { "delete",
            [](EditorState &s) {
                s.selectZoom(s.zoomRegions().first().id);
                s.deleteSelectedZoom();
            } },
    };
    for (const auto &[name, edit] : edits) {
        SCOPED_TRACE(name);
        auto state = makeState();
        state->setDuration(20);
        state->setTrimEnd(20);
        state->applyAutoZoomFromClicks(clicksAt({ 2 }));
        ASSERT_EQ(state->zoomRegions().size(), 1);
        const QList<ZoomRegion> automatic = state->zoomRegions();
        edit(*state);
        EXPECT_TRUE(state->automaticZoomsSuppressed());
        const QList<ZoomRegion> edited = state->zoomRegions();
        // Without suppression this click would replace the list with one window from 7.5 to 9.1.
        state->applyAutoZoomFromClicks(clicksAt({ 8 }));
        EXPECT_EQ(state->autoZoomStatus(), AutoZoomStatus::unknown());
        EXPECT_EQ(state->zoomRegions(), edited);
        EXPECT_FALSE(state->automaticZoomsAllowed());
        // updateZoom records no undo step of its own, so only adding and deleting can be undone
        // here. Undo has to restore the flag along with the zooms, or automatic zooms would stay
        // blocked after the edit is gone.
        if (std::string_view(name) != "update") {
            state->undo();
            EXPECT_EQ(state->zoomRegions(), automatic);
            EXPECT_FALSE(state->automaticZoomsSuppressed());
        }
    }
}

TEST(AutomaticZooms, AddingAZoomAtThePlayhead)
{
    // A new zoom is centred on the given time, 1.5 s long in a 10 s take, 2 s in 20 s and 3 s in
    // 60 s. Near the start or trim start it is moved, not shortened: 0.3 gives 0 to 2. On top of a
    // zoom ending at 6 it starts 0.15 s later, at 6.15. After one ending at 19.7 only 0.15 s would
    // remain, so nothing is added.
    const struct {
        const char *name;
        double duration;
        double trimStart;
        std::vector<Window> existing;
        double time;
        std::vector<Window> after; // empty: nothing added
    } cases[] = {
        { "10 s take", 10, 0, {}, 5, { { 4.25, 5.75 } } },
        { "20 s take", 20, 0, {}, 10, { { 9, 11 } } },
        { "60 s take", 60, 0, {}, 30, { { 28.5, 31.5 } } },
        { "near the start", 20, 0, {}, 0.3, { { 0, 2 } } },
        { "behind a zoom", 20, 0, { { 4, 6 } }, 5, { { 4, 6 }, { 6.15, 8.15 } } },
        { "no room before the end", 20, 0, { { 4, 19.7 } }, 19, {} },
        { "trim start", 20, 3, {}, 3.2, { { 3, 5 } } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto state = makeState();
        state->setDuration(c.duration);
        state->setTrimStart(c.trimStart);
        state->setTrimEnd(c.duration);
        QList<ZoomRegion> existing;
        for (const Window &w : c.existing)
            existing.append(zoom(w.start, w.end));
        state->setZoomRegions(existing);
        state->addZoomAtPlayhead(c.time);
        // A refused add must leave no trace: no undo step, and the suppression flag stays unset.
        if (c.after.empty()) {
            EXPECT_EQ(state->zoomRegions(), existing);
            EXPECT_FALSE(state->canUndo());
            EXPECT_FALSE(state->automaticZoomsSuppressed());
            continue;
        }
        expectWindows(state->zoomRegions(), c.after);
        EXPECT_TRUE(state->canUndo());
        const auto added = std::find_if(state->zoomRegions().cbegin(), state->zoomRegions().cend(),
            [&](const ZoomRegion &z) { return state->selectedZoomID() == z.id; });
        ASSERT_NE(added, state->zoomRegions().cend());
        // Hand-added zooms start gentler than planned ones, 1.2 instead of 1.6, and follow the
        // pointer, so there is no fixed focus to pick.
        EXPECT_EQ(added->scale, 1.2);
        EXPECT_TRUE(added->followCursor);
        EXPECT_EQ(added->easeSpeed, 0.5);
        EXPECT_FALSE(state->canPickSelectedZoomFocus());
    }
}

TEST(AutomaticZooms, UpdatingAnUnknownZoomChangesNothing)
{
    auto state = makeState();
    state->setZoomRegions({ zoom(1, 2), zoom(5, 6) });
    QSignalSpy changes(state.get(), &EditorState::watchedSettingChanged);
    state->updateZoom(QUuid::createUuid(), [](ZoomRegion &z) { z.scale = 9; });
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(state->automaticZoomsSuppressed());

    QSignalSpy zoomWrites(state.get(), &EditorState::zoomRegionsChanged);
    const QUuid second = state->zoomRegions().at(1).id;
    // The new start of 0.5 lies before the first zoom's 1, yet the zoom keeps index 1, so the list
    // need not be in time order after an update.
    state->updateZoom(second, [](ZoomRegion &z) { z.start = 0.5; });
    EXPECT_EQ(zoomWrites.count(), 1);
    EXPECT_EQ(state->zoomRegions().at(1).start, 0.5); // not re-sorted
    EXPECT_FALSE(state->canUndo());
    state->selectZoom(second);
    EXPECT_TRUE(state->canPickSelectedZoomFocus());
    state->deleteSelectedZoom();
    EXPECT_FALSE(state->selectedZoomID());
    EXPECT_EQ(state->zoomRegions().size(), 1);
    EXPECT_FALSE(state->canPickSelectedZoomFocus());
}

// A 20 s track sampled every 50 ms with a still pointer at 0.3, 0.6. Each click is held for 100
// ms, which covers two samples: a click at 5 is pressed at 5000 and 5050 and released at 5100.
// Both samples must count as one click.
library::CursorTelemetry clickTrack(std::initializer_list<double> clickSeconds)
{
    QList<library::CursorTelemetryPoint> points;
    for (qint64 t = 0; t <= 20000; t += 50) {
        bool pressed = false;
        for (const double c : clickSeconds)
            pressed = pressed || (t >= c * 1000 && t < c * 1000 + 100);
        points.append({ t, 0.3, 0.6, pressed });
    }
    return { points, 60 };
}

TEST(AutomaticZooms, LoadingACursorTrackReplacesTheZooms)
{
    TakeFixture take;
    take.writeCursor(clickTrack({ 5 }));
    auto state = makeState();
    state->setDuration(20);
    state->setZoomRegions({ zoom(1, 2) });
    state->setAutomaticZoomsSuppressed(true);
    ASSERT_TRUE(state->loadCursorTrack(take.cursorURL()));
    EXPECT_FALSE(state->automaticZoomsSuppressed());
    expectWindows(state->zoomRegions(), { { 4.5, 6.1 } });
    EXPECT_EQ(state->annotations().size(), 1);
    EXPECT_EQ(state->cursorInteractions().size(), 1);
    EXPECT_EQ(state->cursorTrackURL(), take.cursorURL());

    // A malformed file and a track without clicks change nothing.
    take.touch(QStringLiteral("broken.json"), "{");
    ASSERT_TRUE(library::writeCursorTelemetry(clickTrack({}), take.path(QStringLiteral("still.json"))));
    // One file fails to parse, the other is valid but has no clicks. Both must return false with
    // no change signalled, so the earlier track's URL, zooms and annotations stay.
    for (const QString &name : { QStringLiteral("broken.json"), QStringLiteral("still.json") }) {
        const EditorSnapshot before = state->captureSnapshot();
        const QList<model::ClickAnnotation> annotations = state->annotations();
        QSignalSpy changes(state.get(), &EditorState::watchedSettingChanged);
        EXPECT_FALSE(state->loadCursorTrack(QUrl::fromLocalFile(take.path(name))));
        EXPECT_EQ(changes.count(), 0);
        EXPECT_TRUE(state->captureSnapshot() == before);
        EXPECT_EQ(state->annotations(), annotations);
        EXPECT_EQ(state->cursorTrackURL(), take.cursorURL());
    }
}

TEST(AutomaticZooms, OpeningComputesThemFromTheTrackWhileRestoredMarksStay)
{
    // A sidecar with click marks of its own and no zooms.
    TakeFixture take;
    take.writeCursor(clickTrack({ 5 }));
    {
        const auto edited = take.bareState();
        edited->setAnnotations(clicksAt({ 15 }));
        take.writeSidecar(*edited);
    }
    const auto state = take.open(takeMeta(20000), take.cursorURL());
    // The saved mark at 15 wins over the track's click at 5 for annotations, while the zoom is
    // still planned from the track: 4.5 to 6.1, not 14.5 to 16.1.
    ASSERT_EQ(state->annotations().size(), 1);
    EXPECT_EQ(state->annotations().first().time, 15);
    expectWindows(state->zoomRegions(), { { 4.5, 6.1 } });
    EXPECT_EQ(state->autoZoomStatus(), AutoZoomStatus::ready(1));

    // Saved zooms are kept.
    TakeFixture zoomed;
    zoomed.writeCursor(clickTrack({ 5 }));
    {
        const auto edited = zoomed.bareState();
        edited->setZoomRegions({ zoom(10, 12) });
        zoomed.writeSidecar(*edited);
    }
    const auto kept = zoomed.open(takeMeta(20000), zoomed.cursorURL());
    // The click at 5 would have given 4.5 to 6.1. The track itself is still loaded.
    expectWindows(kept->zoomRegions(), { { 10, 12 } });
    ASSERT_TRUE(kept->cursorTrack());
}

// A focus script of timed decisions: a region from one decision to the next (or to
// the take's end), focused on the middle of the decided rectangle.
class ScriptedTracker final : public CinematicTracker {
public:
    struct Decision {
        double time;
        QRectF rect;
    };
    explicit ScriptedTracker(QList<Decision> decisions)
        : m_decisions(std::move(decisions))
    {
    }
    std::optional<CinematicFocusDetection> focusDetection(double) const override { return std::nullopt; }
    QList<ZoomRegion> zoomRegions(double duration, double scale) const override
    {
        QList<ZoomRegion> zooms;
        for (qsizetype i = 0; i < m_decisions.size(); ++i) {
            const double start = m_decisions.at(i).time;
            // Decisions must be in time order, as each one ends where the next begins and the last
            // runs to the take's end. With decisions at 1, 1.2 and 4 in a 10 s take, the first
            // lasts 0.2 s and is dropped, leaving 1.2 to 4 and 4 to 10. A dropped stretch is not
            // given to its neighbours.
            const double end = i + 1 < m_decisions.size() ? m_decisions.at(i + 1).time : duration;
            if (end - start < 0.4)
                continue;
            const QPointF mid = m_decisions.at(i).rect.center();
            zooms.append({ QUuid::createUuid(), start, end, scale, mid.x(), mid.y(), true, 0.5 });
        }
        return zooms;
    }

private:
    QList<Decision> m_decisions;
};

// Ignores the URL, so whatever video the take has counts as cinematic.
class ScriptedLoader final : public CinematicTrackerLoader {
public:
    std::shared_ptr<const CinematicTracker> load(const QUrl &) const override
    {
        return std::make_shared<ScriptedTracker>(QList<ScriptedTracker::Decision> {
            { 1, QRectF(0.1, 0.1, 0.2, 0.2) }, { 1.2, QRectF(0, 0, 1, 1) }, { 4, QRectF(0.6, 0.4, 0.2, 0.2) } });
    }
};

TEST(AutomaticZooms, CinematicZoomsFollowTheScriptWhenSwitchedOn)
{
    for (const bool switchedOn : { false, true }) {
        SCOPED_TRACE(switchedOn);
        TakeFixture take;
        take.cinematicLoader = std::make_shared<ScriptedLoader>();
        if (switchedOn)
            take.defaults.setBool(QStringLiteral("kovaAutoZoomCinematic"), true);
        take.writeCursor(clickTrack({ 8 }));
        const auto state = take.open(takeMeta(10000), take.cursorURL());
        state->finishLoading();
        // A tracker is found in both runs; the switch decides only where the zooms come from. When
        // off, the click at 8 gives 7.5 to 9.1.
        EXPECT_TRUE(state->isCinematic());
        EXPECT_FALSE(state->canUndo());
        EXPECT_FALSE(state->automaticZoomsSuppressed());
        if (!switchedOn) {
            expectWindows(state->zoomRegions(), { { 7.5, 9.1 } });
            continue;
        }
        expectWindows(state->zoomRegions(), { { 1.2, 4 }, { 4, 10 } });
        EXPECT_EQ(state->selectedZoomID(), state->zoomRegions().first().id);
        // The third rectangle starts at x 0.6 and is 0.2 wide, so its middle is 0.7.
        EXPECT_NEAR(state->zoomRegions().at(1).focusX, 0.7, kTolerance);
        EXPECT_EQ(state->zoomRegions().first().scale, 1.2);
        // Cinematic zooms keep later click planning away without setting the suppression flag,
        // which the check above shows is still false.
        EXPECT_FALSE(state->automaticZoomsAllowed());
    }
}

TEST(AutomaticZooms, ThisPlatformHasNoCinematicVideo)
{
    TakeFixture take;
    // The bytes are filler, not a movie. The loader answers with null, and the state must treat
    // that as an ordinary take.
    take.touch(QStringLiteral("screen.mp4"), QByteArray(4096, 'x'));
    EXPECT_EQ(platformCinematicTrackerLoader()->load(take.videoURL()), nullptr);
    const auto state = take.open(takeMeta());
    EXPECT_FALSE(state->isCinematic());
    EXPECT_FALSE(state->cinematicTracker());
}

TEST(AutomaticZooms, ATakeFolderOpenedForExportMatchesWhatTheEditorShows)
{
    // A take as the recorder leaves it: no sidecar yet, clicks in its pointer track,
    // the system pointer left out of the video.
    TakeFixture take;
    take.writeCursor(clickTrack({ 5, 12 }));
    library::RecordingMeta meta = takeMeta(20000);
    meta.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    meta.hasCursor = true;
    meta.capturedSystemCursor = false;
    // openTakeFolder gets only the folder, so the metadata must be on disk for it, while take.open
    // is handed the same meta directly.
    take.touch(QString(library::kMetaFileName), library::LibraryJson::encodeJson(library::toJson(meta)));
    take.setDuration(QStringLiteral("screen.mp4"), 20);

    QString error;
    const auto exported = openTakeFolder(take.folder, take.services(), &error);
    ASSERT_TRUE(exported) << error.toStdString();
    const auto shown = take.open(meta, take.cursorURL());
    // Both calls let pending work finish, so the comparison does not catch the editor half loaded.
    shown->finishLoading();
    TakeFixture::settle();

    ASSERT_EQ(shown->zoomRegions().size(), 2);
    std::vector<Window> windows;
    for (const ZoomRegion &zoom : shown->zoomRegions())
        windows.push_back({ zoom.start, zoom.end });
    expectWindows(exported->zoomRegions(), windows);
    EXPECT_EQ(exported->annotations().size(), shown->annotations().size());
    EXPECT_TRUE(exported->drawsSyntheticCursor()) << "the drawn pointer, not only a ring";
    EXPECT_EQ(exported->cursorVisualStyle(), shown->cursorVisualStyle());
    EXPECT_EQ(exported->recordingID(), meta.id);
    EXPECT_EQ(exported->trimEnd(), 20);
    // The exported state must be complete when it is returned: no loads still running and no
    // pre-render work of its own.
    EXPECT_TRUE(exported->suppressesBackgroundPreRender());
    EXPECT_EQ(exported->backgroundLoadsPending(), 0);

    // Without its video nothing opens.
    QFile::remove(take.path(QStringLiteral("screen.mp4")));
    EXPECT_FALSE(openTakeFolder(take.folder, take.services(), &error));
    EXPECT_EQ(error, QStringLiteral("Couldn't find screen.mp4 for export."));
}

} // namespace
} // namespace ombrix::editor::test
