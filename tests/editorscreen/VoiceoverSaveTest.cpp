// The generated voiceover reaching the take: its file, the one "AI Voiceover" clip,
// the levels, the toasts, and the script handed to the teleprompter.
#include "ScreenFixture.h"

#include "editor/screen/EditorVoiceover.h"
#include "editor/state/EditorState.h"
#include "recording/TeleprompterController.h"
#include "voice/VoiceoverState.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

namespace {

struct VoiceTake : ScreenFixture {
    VoiceTake()
    {
        // The length is registered before the screen state is built further down, so the probe of
        // this file has an answer whenever it runs.
        setDuration(QStringLiteral("screen.mp4"), 12); // what the background probe finds
        EditorScreenServices s = screenServices();
        recording::TeleprompterEnvironment environment;
        environment.clock = &clock;
        environment.defaults = &defaults;
        teleprompter = std::make_unique<recording::TeleprompterController>(environment);
        s.teleprompter = teleprompter.get();
        screen = std::make_unique<EditorScreenState>(inputs(), s);
        // Duration and trim end are also set by hand, so a test that never calls settle() still
        // starts from a state that says 12 s.
        screen->state().setDuration(12);
        screen->state().setTrimEnd(12);
        voiceover = std::make_unique<EditorVoiceover>(*screen);
    }
    // Saves bytes that are no readable audio (their length is unknown) and waits for the
    // save's own outcome: another toast of the take (a background load's) may come first.
    void save(const QString &generated, const QByteArray &bytes = QByteArrayLiteral("not audio"))
    {
        // Toasts that are already there are counted first and skipped by mid() below. Without
        // that, a second save in the same test would be satisfied at once by the "Voiceover saved"
        // of the first.
        const qsizetype toastsBefore = toasts.toasts().size();
        voiceover->voiceover().setAudioData(bytes);
        voiceover->saveGeneratedVoiceover(generated);
        // A timeout is a fatal failure of this function alone: gtest returns from save(), and the
        // calling test goes on to its own checks.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QStringList titles = toastTitles().mid(toastsBefore);
                return titles.contains(QStringLiteral("Voiceover saved"))
                    || titles.contains(QStringLiteral("Voiceover save failed"));
            },
            10000));
    }
    // Clips are picked by label, so voice clips with another label do not count towards the sizes
    // the tests expect.
    QList<model::AudioClip> generated() const
    {
        QList<model::AudioClip> clips;
        for (const model::AudioClip &clip : screen->state().voiceClips()) {
            if (clip.label == QStringLiteral("AI Voiceover"))
                clips.append(clip);
        }
        return clips;
    }

    // The order of these three matters. Members are destroyed from the last to the first, so the
    // voiceover goes before the screen it refers to, and the screen before the teleprompter, which
    // it was given as a raw pointer.
    std::unique_ptr<recording::TeleprompterController> teleprompter;
    std::unique_ptr<EditorScreenState> screen;
    std::unique_ptr<EditorVoiceover> voiceover;
};

} // namespace

TEST(EditorVoiceoverSave, TwoSavesLeaveOneClipOnTheSecondFileWithTheLevelsSet)
{
    VoiceTake take;
    take.settle(); // the take's video measured: the timeline has its length
    EditorState &state = take.screen->state();
    // The first row expects both levels to move: the original sound falls from 0.6 to 0.15 and the
    // voice rises from 0.8 to 1.0. In the second row the original is already quieter and the voice
    // already louder than that, so 0.1 and 1.4 have to stay as they are.
    const struct {
        float original, voice, expectedOriginal, expectedVoice;
    } levels[] = { { 0.6f, 0.8f, 0.15f, 1.0f }, { 0.1f, 1.4f, 0.1f, 1.4f } };
    QString lastFile;
    for (const auto &row : levels) {
        state.setOriginalAudioVolume(row.original);
        state.setVoiceTrackVolume(row.voice);
        take.voiceover->voiceover().setScript(QStringLiteral("Read this"));
        take.save(QStringLiteral("/tmp/generated.m4a"));
        EXPECT_TRUE(take.toastTitles().contains(QStringLiteral("Voiceover saved")));
        EXPECT_FALSE(take.toastTitles().contains(QStringLiteral("Voiceover save failed")));
        EXPECT_FLOAT_EQ(state.originalAudioVolume(), row.expectedOriginal);
        EXPECT_FLOAT_EQ(state.voiceTrackVolume(), row.expectedVoice);
        const QList<model::AudioClip> clips = take.generated();
        // Both passes work on the same take, so a count of one in the second pass means that the
        // new clip took the place of the old one.
        ASSERT_EQ(clips.size(), 1);
        lastFile = clips[0].url.toLocalFile();
        EXPECT_DOUBLE_EQ(clips[0].duration, state.timelineDuration()); // unreadable length: the timeline's
        EXPECT_EQ(clips[0].script, QStringLiteral("Read this"));
        // A successful save lets go of the audio data; the failed write further down expects it to
        // be kept.
        EXPECT_FALSE(take.voiceover->voiceover().audioData());
    }
    // After the loop this is the path of the second save, the one the remaining clip points to.
    EXPECT_TRUE(QFile::exists(lastFile));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ai-voiceover-[0-9A-F]{8}\\.m4a$"))
                    .match(QFileInfo(lastFile).fileName())
                    .hasMatch())
        << lastFile.toStdString();

    // No extension: ".mp3".
    take.save(QStringLiteral("/tmp/generated"));
    ASSERT_EQ(take.generated().size(), 1);
    EXPECT_TRUE(take.generated()[0].url.toLocalFile().endsWith(QStringLiteral(".mp3")));
    // The eight characters in the name differ from call to call, so the lengths are compared and
    // not the paths.
    EXPECT_EQ(EditorVoiceover::uniqueVoiceoverFilePath(take.folder, QStringLiteral("mp3")).size(),
        (take.folder + QStringLiteral("/ai-voiceover-12345678.mp3")).size());
}

TEST(EditorVoiceoverSave, AudioOfUnreadableLengthSpansTheRecordedTakeWhileItsTimelineIsUnmeasured)
{
    VoiceTake take;
    take.settle();
    // The take as it opens, before the probe has measured its video: a clip of unknown end.
    EditorState &state = take.screen->state();
    QList<model::Clip> clips = state.clips();
    ASSERT_EQ(clips.size(), 1);
    // An end of 0 leaves the single clip without length, and the timeline with it; the assertion
    // below makes sure of that before the save relies on it.
    clips[0].sourceEnd = 0;
    state.setClips(clips);
    ASSERT_EQ(state.timelineDuration(), 0);
    take.save(QStringLiteral("/tmp/generated.m4a"));
    ASSERT_EQ(take.generated().size(), 1);
    EXPECT_DOUBLE_EQ(take.generated()[0].duration, 12); // the length recorded with the take, not 0.1 s
}

TEST(EditorVoiceoverSave, AFailedWriteChangesNothingElse)
{
    VoiceTake take;
    EditorState &state = take.screen->state();
    // The level is one that a successful save would lower to 0.15, as the first test shows, so
    // finding 0.6 afterwards means the levels were not touched.
    state.setOriginalAudioVolume(0.6f);
    ASSERT_TRUE(QDir(take.folder).removeRecursively()); // nowhere to write
    take.save(QStringLiteral("/tmp/generated.m4a"));
    EXPECT_TRUE(take.toastTitles().contains(QStringLiteral("Voiceover save failed")));
    EXPECT_TRUE(take.generated().isEmpty());
    EXPECT_FLOAT_EQ(state.originalAudioVolume(), 0.6f);
    EXPECT_TRUE(take.voiceover->voiceover().audioData()); // the take can be saved again
    // Puts back the folder removed above before the fixture is torn down.
    QDir().mkpath(take.folder);
}

TEST(EditorVoiceoverSave, ASaveThatEndsAfterAnotherTakeOpenedChangesNothingOfThatTake)
{
    VoiceTake take;
    take.settle();
    EditorState &state = take.screen->state();
    // The save is started directly and not through save(), which would wait for its outcome; here
    // it must still be under way when the take changes.
    take.voiceover->voiceover().setAudioData(QByteArrayLiteral("not audio"));
    take.voiceover->saveGeneratedVoiceover(QStringLiteral("/tmp/generated.m4a"));
    // Before the file is written, the user opens another take in the same editor.
    library::RecordingMeta other = take.meta;
    // The new id alone makes this another take: the rest of the metadata and the video are the
    // same.
    other.id = QUuid::createUuid();
    take.screen->showTake(other, take.videoURL(), std::nullopt);
    // Level and undo steps are read after the switch but before settling, so whatever the late
    // save did to the new take would show up as a difference.
    const float original = state.originalAudioVolume();
    const qsizetype steps = state.undoStack().size();
    take.settle();
    take.settle();
    EXPECT_EQ(state.recordingID(), other.id);
    EXPECT_TRUE(take.generated().isEmpty());
    EXPECT_FLOAT_EQ(state.originalAudioVolume(), original);
    EXPECT_EQ(state.undoStack().size(), steps);
    EXPECT_FALSE(take.toastTitles().contains(QStringLiteral("Voiceover saved")));
}

TEST(EditorVoiceoverSave, TheScriptReachesTheTeleprompterFromTheTop)
{
    VoiceTake take;
    // Starting away from 0 is what lets the check below tell a reset offset from an untouched one.
    take.teleprompter->setScrollOffset(120);
    take.voiceover->voiceover().setScript(QStringLiteral("Hello there"));
    take.voiceover->useScriptInTeleprompter();
    EXPECT_EQ(take.teleprompter->script(), QStringLiteral("Hello there"));
    EXPECT_EQ(take.teleprompter->scrollOffset(), 0);
    EXPECT_TRUE(take.teleprompter->isVisible());
}
