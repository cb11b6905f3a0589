/*
 * Checks when an opened take writes its files and when the background pre-render that follows a
 * save may run. TakeFixture moves time by hand through advance, so a delay can be tested one
 * millisecond short and then exactly. A change starts a wait of 350 ms, the save writes the
 * sidecar, and a successful save arranges a pre-render 4 s later. The render itself runs on a real
 * thread, so tests wait for it with waitForStarted and waitForFinished, and use qWaitFor for a
 * phase that changes afterwards.
 */
#include "TakeFixture.h"

#include "model/CompositionDocument.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

namespace ombrix::editor::test {
namespace {

using library::RecordingMeta;

TEST(Autosave, TheFirstSaveFollowsTheOpeningAndABurstGivesOneSave)
{
    TakeFixture take;
    const auto state = take.open(takeMeta());
    QSignalSpy saves(state.get(), &EditorState::saveFinished);
    // Opening alone counts as a change, so the first save is due at 350 ms without any edit.
    take.advance(349ms);
    EXPECT_FALSE(take.exists(QStringLiteral("sidecar.json")));
    take.advance(1ms);
    EXPECT_TRUE(take.savedSidecar());
    EXPECT_EQ(saves.count(), 1);
    EXPECT_TRUE(state->lastSavedAt());

    // Ten changes 100 ms apart: one save, 350 ms after the last.
    for (int i = 0; i < 10; ++i) {
        state->setZoomRegions({ zoom(1, 2 + i) });
        take.advance(100ms);
    }
    EXPECT_EQ(saves.count(), 1);
    // The last change was already followed by 100 ms in the loop, so 249 more make 349. The saved
    // end of 11 is 2 + 9, the value of the tenth change.
    take.advance(249ms);
    EXPECT_EQ(saves.count(), 1);
    take.advance(1ms);
    EXPECT_EQ(saves.count(), 2);
    ASSERT_EQ(take.savedSidecar()->zooms.size(), 1);
    EXPECT_DOUBLE_EQ(take.savedSidecar()->zooms.first().end, 11);
    take.advance(5s);
    EXPECT_EQ(saves.count(), 2);
}

TEST(Autosave, ABurstThatNeverPausesIsSavedEveryTwoSeconds)
{
    TakeFixture take;
    const auto state = take.open(takeMeta());
    take.advance(350ms);
    QSignalSpy saves(state.get(), &EditorState::saveFinished);
    // A drag: a change every 100 ms for 5 s.
    for (int i = 1; i <= 50; ++i) {
        // Each change restarts the 350 ms wait, which alone would put the save off until the drag
        // ends; a limit of 2 s from the first unsaved change forces it. At i 19 only 1.9 s have
        // passed.
        state->setInset(0.001 * i);
        take.advance(100ms);
        if (i == 19) {
            EXPECT_EQ(saves.count(), 0);
        }
    }
    // Saved at 2 s and 4 s after the first change of each window.
    EXPECT_EQ(saves.count(), 2);
    // The save at 2 s could hold no more than about 0.02, so a value above 0.03 must come from the
    // one at 4 s. The last change, 0.05, follows within 350 ms of the drag's end.
    EXPECT_GT(take.savedSidecar()->inset.value_or(0), 0.03);
    take.advance(350ms);
    EXPECT_EQ(saves.count(), 3);
    EXPECT_DOUBLE_EQ(take.savedSidecar()->inset.value_or(0), 0.05);
}

TEST(Autosave, EveryPersistedEditAloneReachesTheSidecar)
{
    using Check = std::function<bool(const library::ProjectSidecar &)>;
    // Each row pairs one edit with a check of the decoded sidecar. A newly persisted setting needs
    // a row here, or an edit that triggers no save would go unnoticed.
    const struct {
        const char *name;
        std::function<void(EditorState &)> edit;
        Check saved;
    } cases[] = {
        { "speed ramps",
            [](EditorState &s) {
                s.setSpeedRamps({ { QUuid::createUuid(), 1, 2, 2 } });
            },
            [](const library::ProjectSidecar &d) { return d.speedRamps && d.speedRamps->size() == 1; } },
        { "style overrides",
            [](EditorState &s) {
                s.setCursorStyleOverrides({ model::CursorStyleOverride::make(QUuid::createUuid(), 1, 2,
                    model::CursorVisualStyle::ring, QStringLiteral("sparkle"), std::nullopt) });
            },
            [](const library::ProjectSidecar &d) {
                return d.cursorStyleOverrides && d.cursorStyleOverrides->size() == 1;
            } },
        { "motion blur", [](EditorState &s) { s.setCursorMotionBlur(true); },
            [](const library::ProjectSidecar &d) { return d.cursorMotionBlur == true; } },
        { "click sounds", [](EditorState &s) { s.setCursorClickSounds(true); },
            [](const library::ProjectSidecar &d) { return d.cursorClickSounds == true; } },
        { "reactive face camera", [](EditorState &s) { s.setZoomReactiveFaceCam(false); },
            [](const library::ProjectSidecar &d) { return d.zoomReactiveFaceCam == false; } },
        { "smoothing", [](EditorState &s) { s.setCameraSmoothing(0.2); },
            [](const library::ProjectSidecar &d) { return d.cameraSmoothing == 0.2; } },
        { "voice polish", [](EditorState &s) { s.setAudioEnhancementActive(true); },
            [](const library::ProjectSidecar &d) { return d.audioEnhancementActive == true; } },
        { "gestures",
            [](EditorState &s) { s.setCursorInteractions({ interaction(model::CursorInteraction::Kind::tap, 1, 2) }); },
            [](const library::ProjectSidecar &d) {
                return d.cursorInteractions && d.cursorInteractions->size() == 1;
            } },
        { "remote update time",
            [](EditorState &s) { s.setLastAppliedRemoteUpdatedAt(QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC)); },
            [](const library::ProjectSidecar &d) { return d.lastAppliedRemoteUpdatedAt.has_value(); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TakeFixture take;
        const auto state = take.open(takeMeta());
        take.advance(350ms);
        ASSERT_TRUE(take.savedSidecar());
        // The check has to fail on the first save, or it would pass later without the edit having
        // been written.
        EXPECT_FALSE(c.saved(*take.savedSidecar()));
        c.edit(*state);
        take.advance(350ms);
        EXPECT_TRUE(c.saved(*take.savedSidecar()));
    }
}

TEST(Autosave, AFailedWriteIsReportedPerAttemptAndKeepsTheLastSaveTime)
{
    TakeFixture take;
    const auto state = take.open(takeMeta());
    take.advance(350ms);
    const std::optional<QDateTime> saved = state->lastSavedAt();
    ASSERT_TRUE(saved);
    // Nothing can replace the file once a folder stands in its place.
    ASSERT_TRUE(QFile::remove(take.path(QStringLiteral("sidecar.json"))));
    ASSERT_TRUE(QDir().mkdir(take.path(QStringLiteral("sidecar.json"))));
    QSignalSpy saving(state.get(), &EditorState::isSavingChanged);

    for (int attempt = 1; attempt <= 2; ++attempt) {
        state->save();
        // isSaving stays true for 600 ms of test time, even when the write fails, so the second
        // save in the loop starts only after the first has ended.
        EXPECT_TRUE(state->isSaving());
        take.advance(599ms);
        EXPECT_TRUE(state->isSaving());
        take.advance(1ms);
        EXPECT_FALSE(state->isSaving());
        ASSERT_EQ(take.toasts.toasts().size(), attempt);
        const app::ToastCenter::Toast &toast = take.toasts.toasts().last();
        EXPECT_EQ(toast.level, app::ToastCenter::Level::warning);
        EXPECT_EQ(toast.title, QStringLiteral("Couldn't save edits"));
        EXPECT_EQ(toast.detail, QStringLiteral("Ombrix will keep them in memory but you may lose them on restart."));
        EXPECT_TRUE(toast.actions.isEmpty());
        EXPECT_EQ(state->lastSavedAt(), saved);
    }
    // The one pre-render was prepared by the successful save after opening; failed saves add none.
    EXPECT_EQ(take.preRender->prepared, 1);
}

TEST(Autosave, NothingIsSavedWithoutALengthOrAfterTheStateIsReleased)
{
    TakeFixture take;
    auto state = take.open(std::nullopt);
    take.advance(350ms);
    // Without a length save does nothing at all, not even when it is called directly.
    state->save();
    EXPECT_FALSE(state->isSaving());
    EXPECT_FALSE(take.exists(QStringLiteral("sidecar.json")));

    // These edits would be saved after 350 ms. Destroying the state first must drop that wait, and
    // 1 s is long enough to show it.
    state->setDuration(5);
    state->setInset(0.2);
    state.reset();
    take.advance(1s);
    EXPECT_FALSE(take.exists(QStringLiteral("sidecar.json")));
}

TEST(Autosave, CaptionsReachTheirFileWhenTheyChange)
{
    TakeFixture take;
    const QList<model::CaptionSegment> original { caption(1, 2, QStringLiteral("hello")) };
    take.writeCaptions(original);
    const QByteArray originalBytes = take.read(QStringLiteral("captions.json"));
    const auto state = take.open(takeMeta());
    take.advance(350ms);
    // Opening saves the sidecar but leaves captions that did not change alone, byte for byte.
    EXPECT_EQ(take.read(QStringLiteral("captions.json")), originalBytes);

    // Works on a copy, as the state has to see the new list through setCaptions to notice the
    // change.
    QList<model::CaptionSegment> shifted = state->captions();
    shifted.first().start += 0.5;
    state->setCaptions(shifted);
    take.advance(350ms);
    EXPECT_EQ(model::decodeCaptionsFile(take.read(QStringLiteral("captions.json"))), shifted);

    // A reopened take shows the shifted captions, not stale ones.
    TakeFixture::settle();
    const auto reopened = take.open(takeMeta());
    EXPECT_EQ(reopened->captions(), shifted);
}

TEST(Autosave, TheLayerDocumentFollowsTheSidecarWhenSwitchedOn)
{
    TakeFixture take;
    const auto state = take.open(takeMeta());
    take.advance(350ms);
    EXPECT_FALSE(take.exists(QStringLiteral("composition.json")));
    // The take is already open, so the switch must be read at save time and not once on opening.
    take.defaults.setBool(QString::fromLatin1(model::kUnifiedLayerModelEnabledKey), true);
    state->save();
    TakeFixture::settle();
    EXPECT_TRUE(take.exists(QStringLiteral("composition.json")));
}

TEST(Autosave, SavesWarmTheCachesOnceTheyPauseForFourSeconds)
{
    TakeFixture take;
    const auto state = take.open(takeMeta());
    take.advance(350ms);
    // Each save restarts the 4 s wait. The last one is already 1 s old after the loop, so 2999 ms
    // more make 3.999 s.
    for (int i = 0; i < 10; ++i) {
        state->save();
        take.advance(1s);
    }
    EXPECT_EQ(take.preRender->startedCount(), 0);
    take.advance(2999ms);
    EXPECT_EQ(take.preRender->startedCount(), 0);
    take.advance(1ms);
    take.preRender->waitForStarted(1);
    take.preRender->waitForFinished(1);
    // No second render comes from the nine earlier saves.
    take.advance(10s);
    EXPECT_EQ(take.preRender->startedCount(), 1);
    // Behind the user's own work: niced, as Qt's thread priorities do nothing here.
    ASSERT_EQ(take.preRender->threadNices().size(), 1u);
    EXPECT_GE(take.preRender->threadNices().front(), kBackgroundNice);
}

TEST(Autosave, ASaveDuringAPreRenderStopsItAndTheSuppressFlagSchedulesNone)
{
    TakeFixture take;
    // A blocking render stays in progress until it is asked to stop, which leaves time to save
    // during it.
    take.preRender->blocks = true;
    const auto state = take.open(takeMeta());
    take.advance(350ms);
    take.advance(4s);
    take.preRender->waitForStarted(1);
    ASSERT_TRUE(state->preRenderTask());
    EXPECT_EQ(state->preRenderTask()->phase(), PreRenderTask::Phase::rendering);

    state->save();
    TakeFixture::settle();
    take.preRender->waitForFinished(1);
    EXPECT_EQ(take.preRender->stoppedCount(), 1);
    take.preRender->blocks = false;

    // Suppressed: the waiting pre-render is cancelled and none follows.
    state->setSuppressesBackgroundPreRender(true);
    // Counted after the flag is set, so the comparison shows that a suppressed save does not even
    // prepare a job.
    const int prepared = take.preRender->prepared;
    state->save();
    TakeFixture::settle();
    EXPECT_EQ(state->preRenderTask()->phase(), PreRenderTask::Phase::cancelled);
    take.advance(10s);
    EXPECT_EQ(take.preRender->prepared, prepared);
    EXPECT_EQ(take.preRender->startedCount(), 1);
}

TEST(Autosave, APreRenderWaitsWhileThePreviewPlaysOrIsScrubbed)
{
    TakeFixture take;
    take.preRender->blocks = true;
    const auto state = take.open(takeMeta());
    take.advance(350ms);
    {
        // The hold lasts until this scope ends. A render that falls due meanwhile is kept, not
        // dropped.
        const std::unique_ptr<PreRenderHold> playing = BackgroundPreRenderer::shared().hold();
        take.advance(5s);
        EXPECT_EQ(take.preRender->startedCount(), 0) << "due while held: it waits";
        ASSERT_TRUE(state->preRenderTask());
        EXPECT_EQ(state->preRenderTask()->phase(), PreRenderTask::Phase::waiting);
    }
    // Releasing the hold starts a rest of 1 s; the 4 s wait is already over and is not repeated.
    take.advance(999ms);
    EXPECT_EQ(take.preRender->startedCount(), 0) << "a second's rest first";
    take.advance(1ms);
    take.preRender->waitForStarted(1);
    EXPECT_EQ(state->preRenderTask()->phase(), PreRenderTask::Phase::rendering);

    // Play starts during the render: it stops, waits, and renders anew after the rest.
    std::unique_ptr<PreRenderHold> scrubbing = BackgroundPreRenderer::shared().hold();
    take.preRender->waitForFinished(1);
    EXPECT_EQ(take.preRender->stoppedCount(), 1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return state->preRenderTask()->phase() == PreRenderTask::Phase::waiting; }, 5000));
    // The second render must be able to finish, so blocking ends before the hold is released.
    take.preRender->blocks = false;
    scrubbing.reset();
    take.advance(1s);
    take.preRender->waitForFinished(2);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return state->preRenderTask()->phase() == PreRenderTask::Phase::finished; }, 5000));
    EXPECT_EQ(take.preRender->startedCount(), 2);

    // A cancelled render stopped by a hold does not come back.
    take.preRender->blocks = true;
    state->save();
    TakeFixture::settle();
    take.advance(4s);
    take.preRender->waitForStarted(3);
    scrubbing = BackgroundPreRenderer::shared().hold();
    // Both reasons to stop apply at once. The cancel must win: the task ends as finished and not
    // as waiting, and 5 s after the release nothing has started again.
    state->preRenderTask()->cancel();
    take.preRender->waitForFinished(3);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return state->preRenderTask()->phase() == PreRenderTask::Phase::finished; }, 5000));
    scrubbing.reset();
    take.advance(5s);
    TakeFixture::settle();
    EXPECT_EQ(take.preRender->startedCount(), 3);
}

TEST(Autosave, AScheduledPreRenderOutlivesItsEditor)
{
    TakeFixture take;
    auto state = take.open(takeMeta());
    take.advance(350ms);
    // The editor goes before the 4 s are over, so the job has to work from what it took at prepare
    // time and must not reach back into the state.
    state.reset();
    take.advance(4s);
    take.preRender->waitForFinished(1);
    EXPECT_EQ(take.preRender->startedCount(), 1);
}

TEST(Autosave, TheExportCachesPreRenderEndsAtOnceWhenStopped)
{
    const std::shared_ptr<PreRenderService> service = defaultPreRenderService();
    ASSERT_TRUE(service);
    TakeFixture take;
    const auto state = take.bareState();
    state->setTrimEnd(12);
    const PreRenderService::Job job = service->prepare(*state);
    ASSERT_TRUE(job);
    std::stop_source stop;
    // Stopped before the job starts, so it must leave without writing; the folder still holds only
    // the video.
    stop.request_stop();
    job(stop.get_token());
    EXPECT_EQ(QDir(take.folder).entryList(QDir::Files), QStringList { QStringLiteral("screen.mp4") });
}

} // namespace
} // namespace ombrix::editor::test
