// The preview's sound through the fake output, which keeps what it played: the
// export's plan of the timeline mixed at the live levels.
#include "PreviewTestSupport.h"

#include "editor/preview/FFmpegPreviewPlayer.h"
#include "editor/preview/PlaybackBundle.h"
#include "editor/preview/PlaybackSnapshot.h"
#include "foundation/Clock.h"
#include "MediaFixtures.h"
#include "platform/fake/FakeAudioOutput.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace ombrix::editor {
namespace {

using namespace ombrix::editor::test;

// Shared by the tone files and by the seconds-to-sample arithmetic in rms(), so a time in a test
// means the same place in both.
constexpr int kRate = 48000;

// RMS of the left channel over [from, to) seconds of what was heard.
double rms(const std::vector<float> &played, double from, double to)
{
    // What was played is interleaved stereo, so a frame number is doubled to reach its left
    // sample: 0.1 s is frame 4800, index 9600. Casting before doubling keeps the index even.
    const auto first = std::size_t(from * kRate) * 2;
    const auto last = std::min(played.size(), std::size_t(to * kRate) * 2);
    // A window past the end of what was played counts as silence, and the division below never
    // sees zero samples.
    if (last <= first)
        return 0;
    double sum = 0;
    for (std::size_t i = first; i < last; i += 2)
        sum += double(played[i]) * played[i];
    return std::sqrt(sum / double((last - first) / 2));
}

// Plays `bundle` from 0 to its end on the fake output at `levels`; what was heard.
std::vector<float> playThrough(std::shared_ptr<const PlaybackBundle> bundle, PlaybackLevels levels)
{
    // Declared before the player, which gets only its address, so it is destroyed after the
    // player.
    platform::FakeAudioOutput output(Clock::system());
    output.capacityFrames = kRate / 20;
    FFmpegPreviewPlayer::Options options;
    options.output = &output;
    FFmpegPreviewPlayer player(options);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. Playing before
    // the sound is there would let time pass with nothing reaching the output.
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.hasSound(); }, 5000));
    player.install(bundle);
    player.setLevels(levels);
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.status().kind != PlayerItemStatus::Kind::unknown; }, 5000));
    player.play();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !player.isPlaying(); }, 10000));
    return output.record().played;
}

TEST(MediaPreviewSound, voiceLevelsApplyLiveAndClipsPlayTheirOwnLength)
{
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("mic.wav"));
    // The tone is far longer than the clip cut from it, so silence after 0.5 s comes from the
    // clip's length and not from the file running out.
    ombrix::test::writeTone(tone, 10, 440, 0.5, kRate, 1, media::ContainerFormat::Wav);

    EditorState state(
        QUuid::createUuid(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("screen.mp4"))), std::nullopt);
    model::AudioClip clip = voice(0, 0.5, 2);
    clip.url = QUrl::fromLocalFile(tone);
    state.setVoiceClips({ clip });
    // The timeline outlasts the clip by 0.7 s, which leaves a tail to measure for silence.
    state.setDuration(1.2);
    state.setTrimEnd(1.2);
    const std::optional<PlaybackBundle> bundle = buildPlaybackBundle(makePlaybackSnapshot(state, { false }));
    ASSERT_TRUE(bundle);

    const auto shared = std::make_shared<const PlaybackBundle>(*bundle);
    const std::vector<float> full = playThrough(shared, { 1, 1, 1 });
    const std::vector<float> half = playThrough(shared, { 1, 0.5f, 1 });
    // The window keeps clear of the clip's edges at 0 and 0.5 s.
    const double fullLevel = rms(full, 0.1, 0.45);
    // A sine of peak 0.5 has an RMS of about 0.354. The test stops here on failure, since the next
    // check divides by this level.
    ASSERT_NEAR(fullLevel, 0.5 / std::sqrt(2.0), 0.03) << "a mono voice plays at its own level on both sides";
    // Half the amplitude is 20 * log10(0.5), about -6.02 dB.
    EXPECT_NEAR(20 * std::log10(rms(half, 0.1, 0.45) / fullLevel), -6.02, 0.5);
    EXPECT_LT(rms(full, 0.55, 1.1), 1e-4) << "a 0.5 s clip plays 0.5 s";
}

// An output whose sound server answers only when told: open() waits until then.
class LateOutput final : public platform::AudioOutput {
public:
    explicit LateOutput(platform::AudioOutput &inner)
        : m_inner(inner)
    {
    }
    std::unique_ptr<platform::AudioOutputStream> open(const platform::AudioOutputRequest &request) override
    {
        std::unique_lock lock(m_mutex);
        m_opening = true;
        // The wait releases the mutex, so opening() and answer() can lock it meanwhile. The
        // predicate also lets an answer given before open() count.
        m_answer.wait(lock, [&] { return m_answered; });
        return m_inner.open(request);
    }
    bool opening()
    {
        std::lock_guard guard(m_mutex);
        return m_opening;
    }
    void answer()
    {
        std::lock_guard guard(m_mutex);
        // Stays set, so a later open() goes straight through to the inner output.
        m_answered = true;
        m_answer.notify_all();
    }

private:
    platform::AudioOutput &m_inner;
    std::mutex m_mutex;
    std::condition_variable m_answer;
    bool m_opening = false;
    bool m_answered = false;
};

TEST(MediaPreviewSound, aSoundServerThatAnswersLateLeavesThePreviewPlayingSilentUntilItDoes)
{
    QTemporaryDir dir;
    const QString tone = dir.filePath(QStringLiteral("mic.wav"));
    ombrix::test::writeTone(tone, 10, 440, 0.5, kRate, 1, media::ContainerFormat::Wav);
    auto bundle = std::make_shared<PlaybackBundle>();
    media::TimelineAudioPlan::Source source;
    source.role = media::TimelineAudioPlan::Role::voice;
    source.path = tone;
    source.channels = 1;
    source.duration = 10;
    bundle->audio.sources = { source };
    // Longer than all the playing below, so the end of the timeline is not reached.
    bundle->endTime = 10;

    platform::FakeAudioOutput heard(Clock::system());
    LateOutput late(heard);
    FFmpegPreviewPlayer::Options options;
    options.output = &late;
    FFmpegPreviewPlayer player(options); // returns while the server keeps it waiting
    // Once open() is known to be waiting, the check for no sound covers a pending request and not
    // one still to be made.
    ASSERT_TRUE(QTest::qWaitFor([&] { return late.opening(); }, 5000));
    EXPECT_FALSE(player.hasSound());
    player.install(bundle);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.status().kind != PlayerItemStatus::Kind::unknown; }, 5000));
    player.play();
    QTest::qWait(300);
    const double silentTime = player.currentTime().value_or(0);
    EXPECT_GT(silentTime, 0.15) << "the monotonic clock runs meanwhile";

    late.answer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.hasSound(); }, 5000));
    QTest::qWait(300);
    EXPECT_GE(player.currentTime().value_or(0), silentTime) << "the sound takes over where the clock stood";
    player.pause();
    // These seconds count from the first sample the output played, not from the timeline's start.
    // The bound of 0.2 lies well under the tone's full 0.354.
    EXPECT_GT(rms(heard.record().played, 0, 0.2), 0.2) << "the voice is heard once the stream is there";
}

} // namespace
} // namespace ombrix::editor
