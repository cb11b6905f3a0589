/*
 * Drives a coordinator between an editor state and a fake player on a virtual clock, and checks
 * what reaches each side. A test changes the state or scrubs; the coordinator answers with seeks,
 * or with a request for a build that waits until the test finishes it. The finished bundle becomes
 * a new player item, which the test must then report as ready. Seeks complete only when the clock
 * is advanced, so a step of 0 ms is a real step: it delivers what is already due. The fixture uses
 * up build 0, so the first build a test causes has index 1.
 */
#include "PreviewTestSupport.h"

#include "editor/preview/FakePreviewPlayer.h"
#include "editor/preview/PreviewCoordinator.h"
#include "editor/state/BackgroundPreRender.h"
#include "editor/state/SeekRequest.h"
#include "foundation/Clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace ombrix::editor {
namespace {

using namespace ombrix::editor::test;
using namespace std::chrono_literals;

// Builds that finish when the test says, in the order it says.
struct ManualRunner {
    // One request as the coordinator made it. Entries stay in the list after they finish, so an
    // index names the same build for the whole test and the list's size counts every request so
    // far.
    struct Build {
        PlaybackSnapshot snapshot;
        std::stop_token stop;
        PreviewCoordinator::BundleDone done;
    };
    std::vector<Build> builds;

    // The returned function keeps a pointer to this runner, so the runner must stay where it is
    // for as long as a coordinator may ask for builds.
    PreviewCoordinator::BundleRunner runner()
    {
        return [this](PlaybackSnapshot snapshot, std::stop_token stop, PreviewCoordinator::BundleDone done) {
            builds.push_back({ std::move(snapshot), stop, std::move(done) });
        };
    }
    // The stop token is not looked at, so a build that was told to stop can still deliver its
    // bundle. An index with no build throws instead of passing quietly.
    void finish(std::size_t index, PlaybackBundle bundle) { builds.at(index).done(std::move(bundle)); }
};

// A take of 10 s with a gap from 4 to 6, loaded and paused at 0.
PlaybackBundle gappedBundle()
{
    PlaybackBundle bundle;
    // The second segment is placed at 6 and lasts 4 s, which gives the filled range 6 to 10. It
    // matches the clips of the fixture: 4 s, a gap of 2 s, then 4 s more.
    bundle.segments
        = { { takeFile(QStringLiteral("screen.mp4")), 0, 0, 4 }, { takeFile(QStringLiteral("screen.mp4")), 6, 4, 4 } };
    bundle.filledRanges = { { 0, 4 }, { 6, 10 } };
    bundle.endTime = 10;
    return bundle;
}

class PreviewCoordinatorTest : public ::testing::Test {
protected:
    // The order follows a real load: the first item becomes ready, the first build is asked for
    // and finished, and the item made from it becomes ready in turn. The assertion guards the call
    // that finishes build 0 and, if it fails, the test body is not run.
    void SetUp() override
    {
        state = bareState();
        state->setClips({ screenClip(0, 4), screenClip(4, 8, 2) });
        state->setDuration(10);
        state->setTrimEnd(10);
        coordinator = makeCoordinator();
        coordinator->start();
        player.becomeReady(10);
        clock.advance(0ms);
        ASSERT_EQ(runner.builds.size(), 1u);
        runner.finish(0, gappedBundle());
        player.becomeReady(10);
        clock.advance(0ms);
        // Drops the seeks made while loading, so that a test's counts start from zero.
        player.clearRecord();
    }

    // The coordinator is bound to the state that exists at the time of the call. A test that puts
    // another state in place needs a new coordinator as well.
    std::unique_ptr<PreviewCoordinator> makeCoordinator()
    {
        PreviewCoordinator::Options options;
        options.clock = &clock;
        options.runner = runner.runner();
        options.unifiedLayerModel = false;
        return std::make_unique<PreviewCoordinator>(*state, player, options);
    }

    // Plays for `ms` in 1 ms steps of the clock.
    void run(int ms)
    {
        for (int i = 0; i < ms; ++i)
            clock.advance(1ms);
    }

    VirtualClock clock;
    std::unique_ptr<EditorState> state;
    FakePreviewPlayer player { clock };
    ManualRunner runner;
    // Declared last so that it is destroyed first, while the clock, state, player and runner it
    // works with still exist.
    std::unique_ptr<PreviewCoordinator> coordinator;
};

TEST_F(PreviewCoordinatorTest, playStartSeeksOnlyWhenThePlayheadIsFarFromThePlayer)
{
    const std::pair<double, bool> cases[] = { { 0.08, false }, { 0.12, true } };
    for (const auto &[distance, seeks] : cases) {
        SCOPED_TRACE(distance);
        // Pausing writes the player's time into the state, so after the first round the playhead
        // is at 1.08. Both sides are therefore put back to 1 before the player alone is moved by
        // the distance under test.
        state->setPlaying(false);
        player.setTime(1);
        state->setCurrentTime(1);
        player.clearRecord();
        player.setTime(1 + distance);
        state->setPlaying(true);
        EXPECT_TRUE(player.isPlaying());
        ASSERT_EQ(player.seeks().size(), seeks ? 1u : 0u);
        if (seeks) {
            EXPECT_DOUBLE_EQ(player.seeks()[0].time, 1);
            EXPECT_TRUE(player.seeks()[0].exact());
        }
    }
}

TEST_F(PreviewCoordinatorTest, pausedPlayheadMovesSeekBeyondFiftyMilliseconds)
{
    QSignalSpy hidden(coordinator.get(), &PreviewCoordinator::pictureHiddenChanged);
    // 0.03 s from the player's 0 is within the 0.05 s allowed, so the picture stays where it is.
    state->setCurrentTime(0.03);
    EXPECT_TRUE(player.seeks().empty());
    state->setCurrentTime(5.0);
    ASSERT_EQ(player.seeks().size(), 1u);
    EXPECT_DOUBLE_EQ(player.seeks()[0].time, 5.0);
    EXPECT_TRUE(player.seeks()[0].exact());
    EXPECT_TRUE(coordinator->isPictureHidden()) << "5 s lies in the gap";
    // Completes the seek, so the player really is at 5.0 and the next move is measured as 0.06 s.
    clock.advance(0ms);
    state->setCurrentTime(5.06);
    EXPECT_EQ(player.seeks().size(), 2u);
    state->setCurrentTime(6.5);
    EXPECT_FALSE(coordinator->isPictureHidden());
    // One change into the gap at 5.0 and one out of it at 6.5; the move to 5.06 stays inside the
    // gap and announces nothing.
    EXPECT_EQ(hidden.count(), 2);
}

TEST_F(PreviewCoordinatorTest, playingPublishesTheClockAtMostThirtyTimesASecond)
{
    QSignalSpy published(state.get(), &EditorState::currentTimeChanged);
    state->setPlaying(true);
    published.clear();
    run(1000);
    // A thirtieth of a second is 33.3 ms, which in whole milliseconds is over after 34. That makes
    // about 29 updates in 1000 ms.
    EXPECT_GE(published.count(), 28);
    EXPECT_LE(published.count(), 30);
    // The published time may lag the player by one update, about 0.033 s.
    EXPECT_NEAR(state->currentTime(), 1.0, 0.04);
}

TEST_F(PreviewCoordinatorTest, playingAcrossTheOutPointStopsAtTheInPoint)
{
    state->setTrimStart(1);
    state->setTrimEnd(3);
    state->setCurrentTime(2.5);
    clock.advance(0ms);
    state->setPlaying(true);
    // The out-point at 3 is 500 ms away from 2.5, so 600 ms is enough to cross it.
    run(600);
    EXPECT_FALSE(state->isPlaying());
    EXPECT_FALSE(player.isPlaying());
    EXPECT_DOUBLE_EQ(state->currentTime(), 1);
    ASSERT_FALSE(player.seeks().empty());
    EXPECT_DOUBLE_EQ(player.seeks().back().time, 1);
    EXPECT_TRUE(player.seeks().back().exact());

    // An empty trim never stops play.
    state->setTrimStart(3);
    state->setTrimEnd(3);
    state->setPlaying(true);
    // Long enough to pass 3 even from 1, where play last stopped.
    run(2500);
    EXPECT_TRUE(state->isPlaying());
}

TEST_F(PreviewCoordinatorTest, pausingStoresThePlayerTimeWithinTheTrim)
{
    state->setTrimStart(1);
    state->setTrimEnd(5);
    // Pairs of player time and stored time for a trim of 1 to 5: 3.5 is kept, 7 is cut to 5, and
    // 0.5 is raised to 1.
    const std::pair<double, double> cases[] = { { 3.5, 3.5 }, { 7, 5 }, { 0.5, 1 } };
    for (const auto &[playerAt, stored] : cases) {
        state->setPlaying(true);
        // Starting play can itself seek when playhead and player are apart. That seek has to be
        // over before the player's time is set by hand.
        clock.advance(0ms);
        player.setTime(playerAt);
        state->setPlaying(false);
        EXPECT_DOUBLE_EQ(state->currentTime(), stored) << playerAt;
    }
}

TEST_F(PreviewCoordinatorTest, seekRequestsResumeOnlyForTheNewestWhilePlaying)
{
    state->setPlaying(true);
    player.clearRecord();
    // Both requests are made before the clock moves, so the first is already out of date when its
    // seek completes and must not start play.
    requestSeek(*state, 2);
    requestSeek(*state, 3);
    ASSERT_EQ(player.seeks().size(), 2u) << "one seek per request";
    EXPECT_TRUE(player.seeks()[1].exact());
    const int plays = player.playCount();
    clock.advance(0ms);
    EXPECT_EQ(player.playCount(), plays + 1) << "only the newest request's completion plays";
    EXPECT_NEAR(*player.currentTime(), 3, 1e-9);

    // A request whose playback was stopped before it completed stays paused.
    requestSeek(*state, 6);
    state->setPlaying(false);
    clock.advance(0ms);
    EXPECT_FALSE(player.isPlaying());

    // The same id again seeks nothing.
    player.clearRecord();
    // Writing the same value still announces it, so the coordinator has to compare ids to tell a
    // repeat from a new request.
    state->setSeekRequestID(state->seekRequestID());
    EXPECT_TRUE(player.seeks().empty());
}

TEST_F(PreviewCoordinatorTest, failedItemsSetTheLoadError)
{
    const std::pair<std::optional<QString>, QString> cases[] = {
        { std::nullopt, QStringLiteral("Couldn't load this recording \u2014 the file may be missing or unsupported.") },
        { QStringLiteral("Invalid data found when processing input"),
            QStringLiteral("Invalid data found when processing input") },
    };
    for (const auto &[error, message] : cases) {
        // Without a text from the player the state gets the general message; a text that is given
        // is passed on unchanged.
        player.fail(error);
        EXPECT_EQ(state->loadError(), message);
    }
    player.becomeReady(10);
    EXPECT_FALSE(state->loadError()) << "a ready item clears it";
}

TEST_F(PreviewCoordinatorTest, aBuiltItemThatCanShowNoClipKeepsTheLoadError)
{
    const QString unloadable
        = QStringLiteral("Couldn't load this recording \u2014 the file may be missing or unsupported.");
    PlaybackBundle nothing; // every clip's file missing or unreadable: no picture anywhere
    nothing.endTime = 8;
    nothing.picturesUnreadable = true;
    const auto rebuildWith = [&](const PlaybackBundle &bundle) {
        // The number of builds so far serves as the last argument, 1, 2 and then 3, so each call
        // is a real change. Equal clips would rebuild nothing.
        state->setClips({ screenClip(0, 4), screenClip(4, 8, double(runner.builds.size())) });
        clock.advance(60ms);
        runner.finish(runner.builds.size() - 1, bundle);
        // A ready item normally clears the error, so this is the step at which the unreadable
        // bundle must behave differently.
        player.becomeReady(8);
    };
    player.fail(QStringLiteral("Invalid data found when processing input"));
    rebuildWith(nothing);
    EXPECT_EQ(state->loadError(), QStringLiteral("Invalid data found when processing input"));
    // A file that can be read again clears it; one that cannot says so again.
    rebuildWith(gappedBundle());
    EXPECT_FALSE(state->loadError());
    rebuildWith(nothing);
    EXPECT_EQ(state->loadError(), unloadable);
}

TEST_F(PreviewCoordinatorTest, anOutPointPastTheLastMediaStopsAtTheEndUntilTheRebuildReachesIt)
{
    state->setCurrentTime(9.5);
    clock.advance(0ms);
    const std::size_t before = runner.builds.size();
    state->setTrimEnd(13); // the trim handle dragged past the media
    state->setPlaying(true);
    // 900 ms from 9.5 would lead to 10.4, short of the out-point at 13. It is the end of the media
    // at 10 that stops play, as the rebuilt item has not been delivered yet.
    run(900);
    // The player stood at its end of 10 s: play stopped and went back to the in-point.
    EXPECT_FALSE(state->isPlaying());
    EXPECT_DOUBLE_EQ(state->currentTime(), 0);
    // And what plays is rebuilt to reach the new out-point.
    ASSERT_EQ(runner.builds.size(), before + 1);
    EXPECT_GE(runner.builds.back().snapshot.playableDuration, 13);
}

TEST_F(PreviewCoordinatorTest, theVoiceoverPanelsUnsavedAudioIsPlayedWithTheTake)
{
    // The option below reads this variable by reference each time it is asked, so it is declared
    // before the coordinator and outlives it.
    std::optional<QString> generated;
    FakePreviewPlayer own { clock };
    ManualRunner builds;
    PreviewCoordinator::Options options;
    options.clock = &clock;
    options.runner = builds.runner();
    options.unifiedLayerModel = false;
    options.voiceoverAudio = [&generated] { return generated; };
    PreviewCoordinator preview(*state, own, options);
    preview.start();
    ASSERT_EQ(builds.builds.size(), 1u);
    EXPECT_TRUE(builds.builds.back().snapshot.sound.voiceClips.isEmpty());
    // A voiceover generated in the panel: what plays is rebuilt with it.
    generated = takeFile(QStringLiteral("voiceover.mp3"));
    // Changing the variable tells nobody; this call is what makes the coordinator ask again. The
    // rebuild then waits 50 ms, which the 60 ms step covers.
    preview.voiceoverAudioChanged();
    clock.advance(60ms);
    ASSERT_EQ(builds.builds.size(), 2u);
    ASSERT_EQ(builds.builds.back().snapshot.sound.voiceClips.size(), 1);
    EXPECT_EQ(builds.builds.back().snapshot.sound.voiceClips[0].url, QUrl::fromLocalFile(*generated));
}

TEST_F(PreviewCoordinatorTest, loadingCutsASingleClipThatClaimsMoreThanTheFile)
{
    // A claim of 12 is half a second more than the file's 11.5 and is cut. 11.505 is only 5 ms
    // over and is left alone.
    const std::pair<double, double> cases[] = { { 12.0, 11.5 }, { 11.505, 11.505 } };
    for (const auto &[claimed, kept] : cases) {
        state->setClips({ screenClip(0, claimed) });
        player.becomeReady(11.5);
        EXPECT_DOUBLE_EQ(state->clips().first().sourceEnd, kept) << claimed;
    }
    state->setClips({ screenClip(0.5, 12) });
    player.becomeReady(11.5);
    EXPECT_DOUBLE_EQ(state->clips().first().sourceEnd, 12) << "a clip that does not start at 0";
}

TEST_F(PreviewCoordinatorTest, loadResultsReachTheState)
{
    auto fresh = bareState();
    state = std::move(fresh);
    coordinator = makeCoordinator();
    coordinator->start();
    QSignalSpy finished(state.get(), &EditorState::durationChanged);
    // The width comes in negative, and the state must hold the size as 1280 by 720.
    player.becomeReady(7.25, QSizeF(-1280, 720), 60);
    EXPECT_DOUBLE_EQ(state->duration(), 7.25);
    EXPECT_DOUBLE_EQ(state->trimEnd(), 7.25);
    EXPECT_EQ(state->videoSize(), QSizeF(1280, 720));
    EXPECT_DOUBLE_EQ(state->nominalFrameRate(), 60);
    ASSERT_FALSE(player.seeks().empty());
    EXPECT_DOUBLE_EQ(player.seeks().back().time, 0) << "the first picture is delivered at 0";
}

TEST_F(PreviewCoordinatorTest, volumesReachThePlayerWithoutARebuild)
{
    const int installs = player.installCount();
    state->setVoiceTrackVolume(0.5f);
    state->setBackgroundMusicVolume(0.25f);
    EXPECT_EQ(player.levels(), (PlaybackLevels { 1, 0.5f, 0.25f }));
    // Four times the 50 ms an edit waits, so a rebuild caused by the volumes would have shown up
    // by now.
    clock.advance(200ms);
    EXPECT_EQ(player.installCount(), installs);
    EXPECT_EQ(runner.builds.size(), 1u);
}

TEST_F(PreviewCoordinatorTest, editsWithinFiftyMillisecondsRebuildOnce)
{
    state->setClips({ screenClip(0, 5) });
    clock.advance(30ms);
    // The second edit starts the wait again: the build is due at 80 ms, 50 after this edit, and
    // not at 50 ms. That is why 79 ms still shows one build.
    state->setClips({ screenClip(0, 6) });
    clock.advance(49ms);
    EXPECT_EQ(runner.builds.size(), 1u);
    clock.advance(1ms);
    EXPECT_EQ(runner.builds.size(), 2u);
    // The store announces every write: the same value again rebuilds nothing.
    state->setClips({ state->clips() });
    state->setVoiceClips({});
    clock.advance(100ms);
    EXPECT_EQ(runner.builds.size(), 2u);
    state->setVoiceClips({ voice(1, 2) });
    clock.advance(50ms);
    EXPECT_EQ(runner.builds.size(), 3u);
}

TEST_F(PreviewCoordinatorTest, anOlderBuildFinishingLastIsDropped)
{
    // A direct call asks for its build at once, without the wait that edits have. The second call
    // makes the first out of date and requests its stop.
    coordinator->rebuild();
    coordinator->rebuild();
    ASSERT_EQ(runner.builds.size(), 3u);
    EXPECT_TRUE(runner.builds[1].stop.stop_requested());
    EXPECT_FALSE(runner.builds[2].stop.stop_requested());
    PlaybackBundle newer = gappedBundle();
    newer.endTime = 12;
    const int installs = player.installCount();
    runner.finish(2, newer);
    // This build delivers although it was stopped, and must not replace the newer one. The end
    // time of 12 against 10 shows which bundle is installed.
    runner.finish(1, gappedBundle());
    EXPECT_EQ(player.installCount(), installs + 1);
    EXPECT_DOUBLE_EQ(coordinator->currentBundle()->endTime, 12);
    EXPECT_EQ(coordinator->currentBundle()->generation, coordinator->rebuildGeneration());
}

TEST_F(PreviewCoordinatorTest, aRebuildDuringPlayKeepsItsTime)
{
    state->setPlaying(true);
    run(1500);
    coordinator->rebuild();
    runner.finish(1, gappedBundle());
    EXPECT_FALSE(player.isPlaying()) << "a new item starts paused";
    // Play resumes once the item is ready, and the clock has not moved since the rebuild, so the
    // expected time is still 1.5.
    player.becomeReady(10);
    EXPECT_TRUE(player.isPlaying());
    clock.advance(0ms);
    EXPECT_NEAR(*player.currentTime(), 1.5, 0.02);
    run(100);
    EXPECT_NEAR(state->currentTime(), 1.6, 0.04);
}

TEST_F(PreviewCoordinatorTest, gapRuleWithoutRangesNeverHides)
{
    coordinator->rebuild();
    // With no filled ranges there is nothing to tell a gap from a picture, so 5 s, hidden with the
    // fixture's bundle, is shown here.
    PlaybackBundle bare;
    bare.endTime = 10;
    runner.finish(1, bare);
    state->setCurrentTime(5);
    EXPECT_FALSE(coordinator->isPictureHidden());
}

// --- Scrubbing ----------------------------------------------------------------------

TEST_F(PreviewCoordinatorTest, pausedScrubSeeksAtMostOncePerThirtiethToTheLatestPosition)
{
    clock.advance(100ms);
    coordinator->beginInteractiveSeek(false);
    for (int i = 0; i < 8; ++i) {
        coordinator->updateInteractiveSeek(1 + 0.01 * i);
        clock.advance(5ms);
    }
    // Updates at 0, 5, ..., 35 ms: one at once, one deferred to 34 ms carrying the
    // latest position then, and the next window opened by the update at 35 ms.
    ASSERT_GE(player.seeks().size(), 2u);
    EXPECT_DOUBLE_EQ(player.seeks()[0].time, 1.0);
    // At 34 ms the newest update is the one from 30 ms, 1 + 0.01 * 6 = 1.06. The position of 1.0
    // that opened the window is not sought again.
    EXPECT_DOUBLE_EQ(player.seeks()[1].time, 1.06);
    for (const auto &seek : player.seeks())
        EXPECT_TRUE(seek.exact());
    EXPECT_LE(player.seeks().size(), 3u);
    // Only the seeks are limited in rate; the playhead follows each update, up to the last at
    // 1.07.
    EXPECT_DOUBLE_EQ(state->currentTime(), 1.07);
    EXPECT_FALSE(state->isPlaying());
}

TEST_F(PreviewCoordinatorTest, scrubbingIntoAGapHidesAtOnce)
{
    coordinator->beginInteractiveSeek(false);
    coordinator->updateInteractiveSeek(5);
    // Checked before the clock moves: the picture is hidden by the position asked for, without
    // waiting for the seek to complete.
    EXPECT_TRUE(coordinator->isPictureHidden());
    clock.advance(40ms);
    coordinator->updateInteractiveSeek(7);
    EXPECT_FALSE(coordinator->isPictureHidden());
}

TEST_F(PreviewCoordinatorTest, endingWithoutAnUpdateSeeksToThePlayhead)
{
    state->setCurrentTime(2);
    clock.advance(0ms);
    player.clearRecord();
    coordinator->beginInteractiveSeek(false);
    coordinator->endInteractiveSeek();
    // No clock step is needed here, whereas a scrub that goes on playing lasts until its final
    // seek completes.
    EXPECT_FALSE(coordinator->isUserScrubbing());
    ASSERT_EQ(player.seeks().size(), 1u);
    EXPECT_DOUBLE_EQ(player.seeks()[0].time, 2);
    EXPECT_TRUE(player.seeks()[0].exact());
}

TEST_F(PreviewCoordinatorTest, playingScrubKeepsPlayingAndEndsAtThePlayerTime)
{
    state->setPlaying(true);
    run(200);
    coordinator->beginInteractiveSeek(true);
    coordinator->updateInteractiveSeek(3);
    EXPECT_TRUE(state->isPlaying());
    // While playing, a scrub seeks with a tolerance of a thirtieth on either side; a paused scrub
    // seeks exactly.
    ASSERT_EQ(player.seeks().size(), 1u);
    EXPECT_DOUBLE_EQ(player.seeks()[0].toleranceBefore, 1.0 / 30);
    EXPECT_DOUBLE_EQ(player.seeks()[0].toleranceAfter, 1.0 / 30);
    const int plays = player.playCount();
    clock.advance(0ms);
    EXPECT_EQ(player.playCount(), plays + 1) << "play restarts after the latest tolerant seek";
    run(50);
    coordinator->updateInteractiveSeek(4.5);
    coordinator->endInteractiveSeek();
    EXPECT_TRUE(coordinator->isUserScrubbing()) << "until the final seek completes";
    clock.advance(0ms);
    EXPECT_FALSE(coordinator->isUserScrubbing());
    EXPECT_TRUE(state->isPlaying());
    EXPECT_TRUE(player.isPlaying());
    // Exactly 4.5, because the final seek completes in a step of 0 ms and play has had no time to
    // move on.
    EXPECT_DOUBLE_EQ(state->currentTime(), 4.5);
}

TEST_F(PreviewCoordinatorTest, playOrAScrubHoldsTheBackgroundPreRender)
{
    BackgroundPreRenderer &preRender = BackgroundPreRenderer::shared();
    // The renderer is shared by the whole process, so a hold left over from elsewhere would make
    // the checks below meaningless.
    ASSERT_FALSE(preRender.isHeld());
    state->setPlaying(true);
    EXPECT_TRUE(preRender.isHeld());
    run(100);
    state->setPlaying(false);
    EXPECT_FALSE(preRender.isHeld());

    // A paused scrub holds it until its final seek is done; one resuming play keeps it.
    coordinator->beginInteractiveSeek(false);
    EXPECT_TRUE(preRender.isHeld());
    coordinator->updateInteractiveSeek(3);
    coordinator->endInteractiveSeek();
    clock.advance(0ms);
    EXPECT_FALSE(coordinator->isUserScrubbing());
    EXPECT_FALSE(preRender.isHeld());
    coordinator->beginInteractiveSeek(true);
    coordinator->updateInteractiveSeek(2);
    coordinator->endInteractiveSeek();
    clock.advance(0ms);
    EXPECT_TRUE(preRender.isHeld()) << "still playing";

    // A closed editor holds nothing.
    coordinator.reset();
    EXPECT_FALSE(preRender.isHeld());
}

TEST_F(PreviewCoordinatorTest, aNewScrubIgnoresTheOldFinalSeek)
{
    state->setPlaying(true);
    // With 20 ms of latency the first scrub's final seek is still on its way when the second scrub
    // begins. It completes within the 30 ms step below and must neither end the new scrub nor
    // bring back its wish to resume.
    player.setSeekLatency(20ms);
    coordinator->beginInteractiveSeek(true);
    coordinator->updateInteractiveSeek(3);
    coordinator->endInteractiveSeek();
    coordinator->beginInteractiveSeek(false);
    clock.advance(30ms);
    EXPECT_TRUE(coordinator->isUserScrubbing());
    EXPECT_FALSE(coordinator->resumesAfterInteractiveSeek());
}

TEST_F(PreviewCoordinatorTest, endCancelsTheDeferredSeek)
{
    coordinator->beginInteractiveSeek(false);
    coordinator->updateInteractiveSeek(1);
    clock.advance(5ms);
    // Comes 5 ms after the first seek, inside its window, so it is deferred. Ending the scrub
    // seeks to 2 itself, and a deferred seek left alive would add one more during the next 100 ms.
    coordinator->updateInteractiveSeek(2);
    coordinator->endInteractiveSeek();
    const auto seeksAtEnd = player.seeks().size();
    clock.advance(100ms);
    EXPECT_EQ(player.seeks().size(), seeksAtEnd);
    EXPECT_DOUBLE_EQ(player.seeks().back().time, 2);
}

} // namespace
} // namespace ombrix::editor
