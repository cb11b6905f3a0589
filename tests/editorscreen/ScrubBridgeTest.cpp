/*
 * Drives a timeline drag through the screen's begin, show, scrub and end calls and watches what
 * reaches the preview and the editor state. Beginning a drag fixes whether playback resumes, moves
 * during it set a live time that takes the place of the playhead on display, and ending it starts
 * a 0.25 s wait before that live time is cleared. With a preview stored, seeks go to it; without
 * one they become seek requests on the state. The waits run on the fixture's virtual clock, so the
 * tests step to either side of the limit.
 */
#include "ScreenFixture.h"

#include "editor/screen/EditorScreenState.h"
#include "editor/screen/PreviewHandle.h"
#include "editor/state/EditorState.h"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using namespace std::chrono_literals;

namespace {

// A preview that records the interactive seek it is asked for.
class FakePreview final : public PreviewHandle {
public:
    // Three answers are possible: running, stopped, or no value when the player is gone. The last
    // one makes the screen look at the pending resume instead.
    std::optional<bool> playerIsRunning() const override { return running; }
    bool resumesAfterInteractiveSeek() const override { return resumeFlag; }
    std::optional<double> playerTime() const override { return std::nullopt; }
    // The flag is written as a digit, so the recorded call is "begin 1" or "begin 0".
    void beginInteractiveSeek(bool resume) override { calls.append(QStringLiteral("begin %1").arg(resume)); }
    void updateInteractiveSeek(double t) override { calls.append(QStringLiteral("update %1").arg(t)); }
    void endInteractiveSeek() override { calls.append(QStringLiteral("end")); }

    std::optional<bool> running = false;
    bool resumeFlag = false;
    QStringList calls;
};

} // namespace

TEST(ScrubBridge, TheDragDecidesWhetherPlaybackResumes)
{
    struct Case {
        const char *name;
        bool editorPlaying;
        std::optional<bool> playerRunning; // none: the player is gone
        bool coordinatorResumes;
        bool resume;
    };
    // The rows give the order of the questions. An editor that is playing resumes whatever the
    // rest says; next, a player that exists decides by whether it runs. In the third row it is
    // stopped, so the pending resume is ignored, and that flag counts only once the player is
    // gone.
    const Case cases[] = {
        { "playing", true, false, false, true },
        { "paused, player still running", false, true, false, true },
        { "paused, player stopped", false, false, true, false },
        { "paused, player gone: the coordinator's pending resume", false, std::nullopt, true, true },
        { "paused, player gone, nothing pending", false, std::nullopt, false, false },
    };
    for (const Case &c : cases) {
        ScreenFixture take;
        auto screen = take.makeScreen();
        auto preview = std::make_shared<FakePreview>();
        preview->running = c.playerRunning;
        preview->resumeFlag = c.coordinatorResumes;
        screen->storePreviewCoordinator(preview);
        EditorState &state = screen->state();
        // The playing flag must be set before the drag begins, because the decision is made in
        // beginScrub and kept until endScrub.
        state.setPlaying(c.editorPlaying);

        screen->beginScrub();
        EXPECT_EQ(state.resumePlaybackAfterTimelineScrub(), c.resume) << c.name;
        screen->showScrubTime(1.5);
        screen->scrubPreview(2.0);
        screen->endScrub();
        EXPECT_FALSE(state.resumePlaybackAfterTimelineScrub()) << c.name;
        // The time 1.5 was merely shown and left no call. Only the scrub to 2.0 became a seek,
        // written as "update 2".
        EXPECT_EQ(preview->calls, (QStringList { QStringLiteral("begin %1").arg(c.resume), "update 2", "end" }))
            << c.name;
    }
}

TEST(ScrubBridge, TheLiveTimeFollowsAtOnceAndLingersAQuarterSecond)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    auto preview = std::make_shared<FakePreview>();
    screen->storePreviewCoordinator(preview);
    EditorState &state = screen->state();
    // The playhead itself stays at 4 throughout; the display returns to it once the live time is
    // gone.
    state.setCurrentTime(4);

    screen->beginScrub();
    screen->showScrubTime(1.25); // no seek for a live time
    EXPECT_EQ(screen->liveEditorDisplayTime(), 1.25);
    EXPECT_DOUBLE_EQ(screen->displayTime(), 1.25);
    EXPECT_EQ(preview->calls, QStringList { QStringLiteral("begin 0") });
    screen->scrubPreview(1.5);
    screen->endScrub();
    // 240 ms after the end the last time is still shown. Another 20 ms makes 260 ms, past the
    // limit of 250 ms.
    take.clock.advance(240ms);
    EXPECT_EQ(screen->liveEditorDisplayTime(), 1.5);
    take.clock.advance(20ms);
    EXPECT_FALSE(screen->liveEditorDisplayTime());
    EXPECT_DOUBLE_EQ(screen->displayTime(), 4);

    // A second drag within 0.25 s that moves keeps its own time.
    screen->beginScrub();
    screen->scrubPreview(2.0);
    screen->endScrub();
    // Counted from the first end, the second drag shows 2.5 at 100 ms and the clearing comes due
    // at 250 ms. It was meant for 2.0, finds another time and leaves it alone.
    take.clock.advance(100ms);
    screen->beginScrub();
    screen->showScrubTime(2.5);
    take.clock.advance(200ms); // the first drag's clearing finds 2.5
    EXPECT_EQ(screen->liveEditorDisplayTime(), 2.5);
    screen->scrubPreview(3.0);
    screen->endScrub();
    // Exactly 250 ms is enough; the limit itself counts as reached.
    take.clock.advance(250ms);
    EXPECT_FALSE(screen->liveEditorDisplayTime());

    // A second drag that reports exactly the first one's last time is cleared by the
    // first clearing; its next live time sets it again.
    screen->beginScrub();
    screen->scrubPreview(5.0);
    screen->endScrub();
    take.clock.advance(100ms);
    screen->beginScrub();
    screen->showScrubTime(5.0);
    // 100 ms and 160 ms make 260 ms. The clearing compares times and not drags, so 5.0 is removed
    // although the second drag is still going on.
    take.clock.advance(160ms);
    EXPECT_FALSE(screen->liveEditorDisplayTime());
    screen->showScrubTime(5.0);
    EXPECT_EQ(screen->liveEditorDisplayTime(), 5.0);
}

TEST(ScrubBridge, WithoutAPreviewEachScrubIsASeekRequest)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    state.setPlaying(true);

    QStringList order;
    QObject::connect(&state, &EditorState::currentTimeChanged, [&] { order.append(QStringLiteral("currentTime")); });
    QObject::connect(&state, &EditorState::seekRequestIDChanged, [&] {
        order.append(QStringLiteral("seekRequestID"));
        // The current time must already be the new one when the request id changes, because a
        // listener reacting to the id reads the time at that moment.
        EXPECT_DOUBLE_EQ(state.requestedSeekTime(), state.currentTime());
    });
    screen->beginScrub();
    EXPECT_TRUE(state.resumePlaybackAfterTimelineScrub());
    screen->scrubPreview(3.0);
    // Copied before the next scrub replaces it. A new id for each request lets a listener tell a
    // second seek from the first.
    const std::optional<QUuid> first = state.seekRequestID();
    screen->scrubPreview(3.5);
    EXPECT_EQ(order, (QStringList { "currentTime", "seekRequestID", "currentTime", "seekRequestID" }));
    EXPECT_DOUBLE_EQ(state.currentTime(), 3.5);
    EXPECT_DOUBLE_EQ(state.requestedSeekTime(), 3.5);
    ASSERT_TRUE(first && state.seekRequestID());
    EXPECT_NE(*first, *state.seekRequestID());
    // Playback that was running stays flagged as playing.
    EXPECT_TRUE(state.isPlaying());
    screen->endScrub();
    EXPECT_FALSE(state.resumePlaybackAfterTimelineScrub());
}

TEST(ScrubBridge, ThePreviewRedrawScheduleWaitsWhileAScrubTimeIsShown)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    QSignalSpy schedule(screen.get(), &EditorScreenState::previewRedrawScheduleChanged);
    EXPECT_FALSE(screen->previewRedrawsOnSchedule());
    state.setPlaying(true);
    EXPECT_TRUE(screen->previewRedrawsOnSchedule());
    screen->showScrubTime(1);
    EXPECT_FALSE(screen->previewRedrawsOnSchedule());
    screen->endScrub();
    take.clock.advance(300ms);
    EXPECT_TRUE(screen->previewRedrawsOnSchedule());
    // The three changes are on when playing starts, off when a time is shown, and on again once
    // that time is cleared after the drag.
    EXPECT_EQ(schedule.count(), 3);
}
