// Voice polish of the take's voice clips: which clips a pass processes, where the
// polished files go, taking the polish off, edits made meanwhile, and a reopen.
#include "TakeFixture.h"

#include "MediaFixtures.h"

#include <QSignalSpy>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

namespace {

// Runs voice polish on short tone files written into a take's folder and reads the results back
// from the editor state. A pass started by enhanceVoiceClips goes on after the call returns, so
// clips and files are checked only after waitUntilIdle. While a clip is polished, its url names
// the polished file and originalURL the recording; taking the polish off moves the recording back
// into url. The last test writes the sidecar and opens the take again to check that this pair is
// stored.
struct PolishTake : TakeFixture {
    std::unique_ptr<EditorState> state;

    PolishTake()
    {
        state = std::make_unique<EditorState>(QUuid::createUuid(), videoURL(), std::nullopt);
        state->setServices(services());
        state->setDuration(10);
        state->setTrimEnd(10);
    }

    // Writes a one-second tone and returns a clip of the same length. The container is WAV
    // whatever the name says, so "bare" becomes a WAV file without an extension.
    model::AudioClip voiceOf(const QString &name, double start)
    {
        ombrix::test::writeTone(path(name), 1.0, 300, 0.1, 16000, 1, media::ContainerFormat::Wav);
        model::AudioClip clip = voiceClip(start, 1, 0, name);
        clip.url = QUrl::fromLocalFile(path(name));
        return clip;
    }

    void waitUntilIdle()
    {
        while (state->audioEnhancementBusy())
            settle();
    }
};

// Differs in both fields from the second request in the first test, so comparing with it shows
// which request was kept.
const model::AudioEnhancerSettings kPunchy { model::AudioEnhancerSettings::Preset::punchy, 1.0f };

} // namespace

TEST(MediaVoicePolish, APassPolishesTheUnpolishedClipsBesideTheirFiles)
{
    PolishTake take;
    model::AudioClip mic = take.voiceOf(QStringLiteral("mic.wav"), 0);
    model::AudioClip done = take.voiceOf(QStringLiteral("voice.wav"), 2);
    // Having an originalURL is what marks a clip as polished, so the pass must skip this one. No
    // file is written under that name; only the URL matters here.
    done.originalURL = QUrl::fromLocalFile(take.path(QStringLiteral("voice-recorded.wav")));
    model::AudioClip bare = take.voiceOf(QStringLiteral("bare"), 4);
    take.state->setVoiceClips({ mic, done, bare });

    take.state->enhanceVoiceClips(kPunchy);
    EXPECT_TRUE(take.state->audioEnhancementBusy());
    // While it runs, a second pass and taking the polish off are ignored.
    take.state->enhanceVoiceClips({ model::AudioEnhancerSettings::Preset::natural, 0.5f });
    take.state->removeAudioEnhancement();
    EXPECT_EQ(take.state->audioEnhancementSettings(), kPunchy);
    take.waitUntilIdle();

    EXPECT_TRUE(take.state->audioEnhancementActive());
    const QList<model::AudioClip> clips = take.state->voiceClips();
    ASSERT_EQ(clips.size(), 3);
    EXPECT_EQ(clips[0].url, QUrl::fromLocalFile(take.path(QStringLiteral("mic.enhanced.wav"))));
    EXPECT_EQ(clips[0].originalURL, mic.url);
    EXPECT_EQ(clips[1], done);
    // A name without an extension gets .m4a, while mic.wav keeps its own extension.
    EXPECT_EQ(clips[2].url, QUrl::fromLocalFile(take.path(QStringLiteral("bare.enhanced.m4a"))));
    EXPECT_TRUE(take.exists(QStringLiteral("mic.enhanced.wav")));
    EXPECT_TRUE(take.exists(QStringLiteral("bare.enhanced.m4a")));
    EXPECT_FALSE(take.exists(QStringLiteral("mic.enhanced.wav.part")));
    EXPECT_TRUE(take.state->undoStack().isEmpty());

    // Off: every recorded file plays again; the polished files stay.
    take.state->removeAudioEnhancement();
    EXPECT_FALSE(take.state->audioEnhancementActive());
    for (const model::AudioClip &clip : take.state->voiceClips())
        EXPECT_FALSE(clip.originalURL.has_value());
    EXPECT_EQ(take.state->voiceClips()[0].url, mic.url);
    // This clip was not polished by the pass above, yet its recording returns too: removal goes by
    // originalURL, not by what the last pass did.
    EXPECT_EQ(take.state->voiceClips()[1].url, done.originalURL);
    EXPECT_TRUE(take.exists(QStringLiteral("mic.enhanced.wav")));

    // Everything polished already: no pass, polish on at once.
    take.state->setVoiceClips({ done });
    take.state->enhanceVoiceClips(kPunchy);
    EXPECT_FALSE(take.state->audioEnhancementBusy());
    EXPECT_TRUE(take.state->audioEnhancementActive());
}

TEST(MediaVoicePolish, EditsDuringAPassStandAndFailuresLeaveClipsAsTheyWere)
{
    PolishTake take;
    const model::AudioClip kept = take.voiceOf(QStringLiteral("kept.wav"), 0);
    const model::AudioClip deleted = take.voiceOf(QStringLiteral("deleted.wav"), 2);
    model::AudioClip broken = take.voiceOf(QStringLiteral("broken.wav"), 4);
    // Replaces the tone with bytes that are no WAV data, so polishing this clip has to fail.
    take.touch(QStringLiteral("broken.wav"), QByteArray(100, 'x'));
    take.state->setVoiceClips({ kept, deleted, broken });
    take.state->enhanceVoiceClips(kPunchy);
    // Nothing settles between the start of the pass and this deletion, so the clip goes while the
    // pass is still busy.
    take.state->selectClip(deleted.id);
    take.state->deleteSelectedVoiceClip();
    take.waitUntilIdle();

    const QList<model::AudioClip> clips = take.state->voiceClips();
    // Results must be merged into the lane as it stands at the end; writing back the list the pass
    // began with would return the deleted clip and give three.
    ASSERT_EQ(clips.size(), 2);
    EXPECT_TRUE(clips[0].originalURL.has_value());
    EXPECT_EQ(clips[1], broken);
    // One polished clip is enough for the polish to count as on, even though another failed.
    EXPECT_TRUE(take.state->audioEnhancementActive());
}

TEST(MediaVoicePolish, ThePolishSurvivesAReopen)
{
    PolishTake take;
    const model::AudioClip mic = take.voiceOf(QStringLiteral("mic.wav"), 0);
    take.state->setVoiceClips({ mic });
    take.state->enhanceVoiceClips(kPunchy);
    take.waitUntilIdle();
    take.writeSidecar(*take.state);

    const std::unique_ptr<EditorState> reopened = take.open(takeMeta(10000));
    ASSERT_EQ(reopened->voiceClips().size(), 1);
    const model::AudioClip clip = reopened->voiceClips().front();
    EXPECT_EQ(clip.url, QUrl::fromLocalFile(take.path(QStringLiteral("mic.enhanced.wav"))));
    // Both URLs have to come back from the sidecar: without originalURL there would be no way back
    // to the recording.
    EXPECT_EQ(clip.originalURL, mic.url);
    // Already polished: a pass does not polish it twice; off brings the recording back.
    reopened->enhanceVoiceClips(kPunchy);
    EXPECT_FALSE(reopened->audioEnhancementBusy());
    reopened->removeAudioEnhancement();
    EXPECT_EQ(reopened->voiceClips().front().url, mic.url);
}
