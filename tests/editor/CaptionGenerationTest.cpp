// Caption generation of the open take with a fake recogniser: one run at a time, the
// fallback to the recording's own audio, the outcomes' toasts, Undo and the file.
#include "TakeFixture.h"

#include "render/AutoCaptioner.h"

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

namespace {

// Stands in for the speech recogniser behind EditorState::generateCaptions. A test sets the
// outcome fields before a run and reads the counters after settle(). Writing and deleting files is
// passed on to the real AutoCaptioner, so the tests can check real files and not just calls.
class FakeCaptions final : public CaptionService {
public:
    // What the timeline job gives: captions, or an error of that kind.
    std::optional<render::CaptionErrorKind> timelineError;
    QList<model::CaptionSegment> timelineCaptions;
    QList<model::CaptionSegment> recordingCaptions;
    // Set together with a timelineError of noAudioTrack, this makes the fallback fail as well;
    // alone it has no effect as long as the timeline job succeeds.
    std::optional<render::CaptionErrorKind> recordingError;
    bool saveFails = false;
    // Must be set before prepareAudio runs, since the fake sound file is written there;
    // CaptionTake does this in its constructor.
    QString temporaryPath;

    // The counters are atomic so that a run may bump them on another thread while the test thread
    // reads them.
    std::atomic<int> prepared = 0;
    std::atomic<int> removed = 0;
    std::atomic<int> saved = 0;

    // The count goes up when the job is prepared, not when it runs. The returned job captures this
    // and reads timelineError and timelineCaptions as it runs, so the fake has to outlive it;
    // CaptionTake's shared pointer sees to that.
    TimelineJob prepareTimeline(const EditorState &) override
    {
        ++prepared;
        return [this](const QLocale &) {
            if (timelineError)
                throw render::CaptionError(*timelineError);
            return timelineCaptions;
        };
    }
    PreparedAudio prepareAudio(const QString &) override
    {
        // A real file is created so that its later removal can be seen on disk.
        files::writeAtomically(temporaryPath, "sound");
        return { temporaryPath, true };
    }
    QList<model::CaptionSegment> transcribePreparedAudio(const PreparedAudio &, const QLocale &) override
    {
        if (recordingError)
            throw render::CaptionError(*recordingError);
        return recordingCaptions;
    }
    void removeTemporaryAudio(const PreparedAudio &audio) override
    {
        // Counting the call before the real removal lets a test tell a missing call from a file
        // that was left behind.
        ++removed;
        render::AutoCaptioner::removeTemporaryAudio(audio);
    }
    void saveCaptions(const QList<model::CaptionSegment> &captions, const QString &recordingPath) override
    {
        // The throw comes before the count, so a failed write leaves saved unchanged and writes no
        // file.
        if (saveFails)
            throw Error(QStringLiteral("disk full"));
        ++saved;
        render::AutoCaptioner::saveCaptions(captions, recordingPath);
    }
};

// An open take of ten seconds whose services are the fixture's own, apart from the fake captioner.
struct CaptionTake : TakeFixture {
    std::shared_ptr<FakeCaptions> captioner = std::make_shared<FakeCaptions>();
    std::unique_ptr<EditorState> state;

    CaptionTake()
    {
        // The path lies in the fixture's directory, which exists by now because the base class is
        // constructed first.
        captioner->temporaryPath = dir.filePath(QStringLiteral("ombrix-captions-test.wav"));
        state = std::make_unique<EditorState>(QUuid::createUuid(), videoURL(), std::nullopt);
        EditorServices s = services();
        // The fake is put into a local copy of the services, which is then handed to the state
        // before the first run can start.
        s.captions = captioner;
        state->setServices(s);
        // A new state has a duration and a trim end of 0, so both are set to give the take a
        // length.
        state->setDuration(10);
        state->setTrimEnd(10);
    }

    QStringList toastTitles() const
    {
        QStringList titles;
        for (const app::ToastCenter::Toast &toast : toasts.toasts())
            titles.append(toast.title);
        return titles;
    }
    // Needs at least one toast, because last() on an empty list is not allowed.
    const app::ToastCenter::Toast &lastToast() const { return toasts.toasts().last(); }
};

} // namespace

TEST(CaptionGeneration, ARunReplacesTheCaptionsWithAnUndoStepAndWritesTheFile)
{
    CaptionTake take;
    const QList<model::CaptionSegment> old { caption(0, 1, QStringLiteral("old")) };
    take.state->setCaptions(old);
    // Captions are hidden first, so that finding them shown after the run proves that the run
    // turned them on.
    take.state->setShowCaptions(false);
    take.captioner->timelineCaptions = { caption(1, 2, QStringLiteral("Go forward")) };

    // Twice quickly: one run.
    take.state->generateCaptions();
    // No settle() has run in between, so this call meets a run still in progress and must be
    // ignored: prepared stays at 1 instead of reaching 2.
    take.state->generateCaptions();
    EXPECT_TRUE(take.state->isGeneratingCaptions());
    take.settle();
    EXPECT_EQ(take.captioner->prepared, 1);
    EXPECT_FALSE(take.state->isGeneratingCaptions());
    EXPECT_EQ(take.state->captions(), take.captioner->timelineCaptions);
    EXPECT_TRUE(take.state->showCaptions());
    EXPECT_EQ(take.toastTitles(), QStringList { QStringLiteral("Captions generated") });
    EXPECT_EQ(take.lastToast().detail, QStringLiteral("1 caption segment ready."));
    // The file is decoded and compared with the state, which ties what is on disk to what is
    // shown.
    EXPECT_EQ(model::decodeCaptionsFile(take.read(QStringLiteral("captions.json"))), take.state->captions());

    take.state->undo();
    EXPECT_EQ(take.state->captions(), old);

    // Two segments: the plural.
    take.captioner->timelineCaptions.append(caption(3, 4, QStringLiteral("ten meters")));
    // The list now holds two captions, because the fake still has the one from the first run.
    take.state->generateCaptions();
    take.settle();
    EXPECT_EQ(take.lastToast().detail, QStringLiteral("2 caption segments ready."));
}

// A noAudioTrack error from the timeline job leads on to prepareAudio and transcribePreparedAudio,
// and the temporary sound is removed whether the transcription succeeds or throws.
TEST(CaptionGeneration, WithoutTimelineSoundTheRecordingsAudioIsCaptioned)
{
    CaptionTake take;
    take.captioner->timelineError = render::CaptionErrorKind::noAudioTrack;
    take.captioner->recordingCaptions = { caption(0, 1, QStringLiteral("hello")) };
    take.state->generateCaptions();
    take.settle();
    EXPECT_EQ(take.state->captions(), take.captioner->recordingCaptions);
    EXPECT_EQ(take.captioner->removed, 1);
    EXPECT_FALSE(QFileInfo::exists(take.captioner->temporaryPath));

    // The fallback's failure is the error toast; its sound is still removed.
    take.captioner->recordingError = render::CaptionErrorKind::audioRead;
    // timelineError is still set, so this run takes the fallback again and now fails there. The
    // count of removals goes from 1 to 2, and the captions of the first run stay.
    take.state->generateCaptions();
    take.settle();
    EXPECT_EQ(take.captioner->removed, 2);
    EXPECT_FALSE(QFileInfo::exists(take.captioner->temporaryPath));
    EXPECT_EQ(take.lastToast().level, app::ToastCenter::Level::error);
    EXPECT_EQ(take.state->captions(), take.captioner->recordingCaptions);
}

// The three outcomes share one take and follow each other, so each part starts from the captions
// and toasts the one before it left.
TEST(CaptionGeneration, TheOutcomesOfEmptyResultsErrorsAndFailedWrites)
{
    CaptionTake take;
    const QList<model::CaptionSegment> old { caption(0, 1, QStringLiteral("old")) };
    take.state->setCaptions(old);

    // A denied recogniser: the error toast with its sentence, the captions kept.
    take.captioner->timelineError = render::CaptionErrorKind::permissionDenied;
    take.state->generateCaptions();
    take.settle();
    EXPECT_FALSE(take.state->isGeneratingCaptions());
    EXPECT_EQ(take.state->captions(), old);
    EXPECT_EQ(take.lastToast().title, QStringLiteral("Couldn't generate captions"));
    EXPECT_EQ(take.lastToast().detail, render::CaptionError(render::CaptionErrorKind::permissionDenied).userMessage());
    EXPECT_EQ(take.captioner->saved, 0);

    // Nothing heard: an empty list, captions hidden, the warning.
    take.captioner->timelineError.reset();
    // timelineCaptions has not been filled yet, so without the error the job returns an empty
    // list. That counts as a finished run and replaces the old captions.
    take.state->generateCaptions();
    take.settle();
    EXPECT_TRUE(take.state->captions().isEmpty());
    EXPECT_FALSE(take.state->showCaptions());
    EXPECT_EQ(take.lastToast().level, app::ToastCenter::Level::warning);
    EXPECT_EQ(take.lastToast().title, QStringLiteral("No captions found"));
    EXPECT_EQ(take.lastToast().detail,
        QStringLiteral("Speech recognition finished but did not find words in this recording."));

    // The file cannot be written: the captions still arrive, with the warning after the
    // success.
    take.captioner->saveFails = true;
    take.captioner->timelineCaptions = { caption(1, 2, QStringLiteral("kept in memory")) };
    take.state->generateCaptions();
    take.settle();
    EXPECT_EQ(take.state->captions(), take.captioner->timelineCaptions);
    const QList<app::ToastCenter::Toast> toasts = take.toasts.toasts();
    // The next line indexes the second toast from the end, which needs two toasts in the list.
    ASSERT_GE(toasts.size(), 2);
    EXPECT_EQ(toasts[toasts.size() - 2].title, QStringLiteral("Captions generated"));
    EXPECT_EQ(toasts.last().title, QStringLiteral("Caption edits didn't save to disk"));
    EXPECT_EQ(toasts.last().detail, QStringLiteral("They'll stick for this session — check disk space and try again."));
}

TEST(CaptionGeneration, AClosedTakeStillGetsItsFileAndToast)
{
    CaptionTake take;
    take.captioner->timelineCaptions = { caption(1, 2, QStringLiteral("after closing")) };
    take.state->generateCaptions();
    // The state is destroyed while its run is still pending. The run must therefore finish without
    // it, using the services and the recording's path.
    take.state.reset();
    take.settle();
    EXPECT_EQ(take.captioner->saved, 1);
    EXPECT_TRUE(take.exists(QStringLiteral("captions.json")));
    ASSERT_FALSE(take.toasts.toasts().isEmpty());
    EXPECT_EQ(take.toasts.toasts().last().title, QStringLiteral("Captions generated"));
}
