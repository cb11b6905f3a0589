// The intake of frames and system sound into the screen file: what is dropped, when
// the file's timeline begins, the hold frame, and that picture and sound stay in sync.
#include "EngineTestSupport.h"
#include "MediaFixtures.h"

#include "capture/CaptureIntake.h"
#include "media/AudioReader.h"
#include "media/MediaProbe.h"
#include "media/SequentialVideoReader.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace ombrix;
using namespace ombrix::capture;
using ombrix::test::grabOf;

namespace {

constexpr qint64 kMs = 1'000'000;
// A monotonic clock reading far from zero, as after days of uptime.
constexpr qint64 kT0 = 3LL * 86400 * 1'000'000'000;

media::RecordingWriterSettings writerSettings(const QString &path, bool audio)
{
    media::RecordingWriterSettings settings;
    settings.path = path;
    settings.fragmented = true;
    // Samples come faster than real time here: room for all of them.
    settings.maxQueuedVideoFrames = 256;
    settings.maxQueuedAudioSeconds = 10;
    media::RecordingWriterSettings::Video video;
    video.encoder.size = QSize(320, 240);
    video.encoder.frameRate = { 30, 1 };
    video.encoder.keyframeInterval = 60;
    video.encoder.preset = QStringLiteral("ultrafast");
    settings.video = video;
    if (audio)
        settings.audio = media::RecordingWriterSettings::Audio {};
    return settings;
}

// 20 ms of stereo float sound: silence, or a 440 Hz tone that starts at sample `phase`.
std::vector<float> block(bool tone, qint64 firstSample)
{
    std::vector<float> samples(960 * 2, 0.0f);
    if (tone) {
        for (int i = 0; i < 960; ++i) {
            const double t = double(firstSample + i) / 48000.0;
            samples[size_t(i) * 2] = samples[size_t(i) * 2 + 1] = float(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
        }
    }
    return samples;
}

class MediaCaptureIntake : public ::testing::Test {
protected:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    void open(bool audio)
    {
        m_path = file(QStringLiteral("screen.mp4"));
        m_intake.setWriter(std::make_unique<media::RecordingWriter>(writerSettings(m_path, audio)), audio);
    }
    void frame(int counter, qint64 at) { m_intake.receiveFrame(grabOf(test::counterFrame({ 320, 240 }, counter), at)); }
    void sound(bool tone, qint64 at)
    {
        const auto samples = block(tone, (at - kT0) * 48 / kMs);
        m_intake.receiveAudio(samples.data(), 960, at);
    }

    QTemporaryDir m_dir;
    QString m_path;
    CaptureIntake m_intake;
};

} // namespace

TEST_F(MediaCaptureIntake, IdleFramesAreDroppedAndTheHoldFrameMakesAStillScreenLastUntilTheStop)
{
    open(false);
    frame(0, kT0);
    frame(0, kT0 + 33 * kMs); // idle: same pixels
    frame(1, kT0 + 66 * kMs);
    for (int i = 3; i < 30; ++i)
        frame(1, kT0 + i * 33 * kMs); // the screen stays still
    EXPECT_EQ(m_intake.stats().framesAppended, 2);
    // Half a second into the still stretch (the grab at 594 ms) the last picture is
    // written again; the other idle grabs are dropped.
    EXPECT_EQ(m_intake.stats().framesRepeated, 1);
    EXPECT_EQ(m_intake.stats().framesIdle, 27);
    EXPECT_EQ(m_intake.lastVideoSampleNs(), kT0 + 594 * kMs);

    // Within 0.15 s of the last frame nothing is added; later the last frame comes again.
    EXPECT_FALSE(m_intake.appendHoldFrame(kT0 + 594 * kMs + CaptureIntake::kHoldFrameMinimumAgeNs));
    EXPECT_TRUE(m_intake.appendHoldFrame(kT0 + 2500 * kMs));
    m_intake.finishInputs();
    frame(2, kT0 + 2600 * kMs);
    EXPECT_EQ(m_intake.stats().framesAppended, 2);
    m_intake.finishWriter();

    const auto info = media::MediaProbe::probe(m_path);
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->durationSeconds);
    EXPECT_NEAR(*info->durationSeconds, 2.5, 0.05);
    // The hold frame shows the last picture.
    media::SequentialVideoReader reader(m_path, 2.4, 3.0);
    auto last = reader.next();
    ASSERT_TRUE(last);
    EXPECT_EQ(test::readCounter(last->image), 1);
}

TEST_F(MediaCaptureIntake, GrabsWithoutAPictureAreDropped)
{
    open(false);
    for (auto status : { platform::GrabResult::Status::Busy, platform::GrabResult::Status::Unavailable,
             platform::GrabResult::Status::Gone }) {
        platform::GrabResult grab = grabOf(test::counterFrame({ 320, 240 }, 7), kT0);
        grab.status = status;
        m_intake.receiveFrame(grab);
    }
    EXPECT_EQ(m_intake.stats().framesWithoutPicture, 3);
    EXPECT_EQ(m_intake.stats().framesAppended, 0);
    EXPECT_FALSE(m_intake.firstSampleTimeNs());
}

TEST_F(MediaCaptureIntake, TheFirstFrameStartsTheTimelineAndSoundBeforeItIsDropped)
{
    open(true);
    frame(0, kT0);
    EXPECT_EQ(m_intake.firstSampleTimeNs(), kT0);
    // Sound stamped by stream time arrives late, partly from before the first frame.
    sound(false, kT0 - 40 * kMs); // ends 20 ms before: dropped
    sound(false, kT0 - 20 * kMs); // ends exactly at the start: dropped
    EXPECT_EQ(m_intake.stats().audioBlocksDropped, 2);
    sound(false, kT0 - 10 * kMs); // spans the start: the writer keeps its second half
    sound(false, kT0 + 10 * kMs);
    EXPECT_EQ(m_intake.stats().audioBlocksAppended, 2);
    EXPECT_EQ(m_intake.firstSampleTimeNs(), kT0);
}

TEST_F(MediaCaptureIntake, EarlySoundStartsTheTimelineAndFramesFollow)
{
    open(true);
    sound(false, kT0);
    EXPECT_EQ(m_intake.firstSampleTimeNs(), kT0);
    frame(0, kT0 + 50 * kMs);
    EXPECT_EQ(m_intake.stats().framesAppended, 1);
    EXPECT_EQ(m_intake.firstSampleTimeNs(), kT0);
}

TEST_F(MediaCaptureIntake, ATakeWithoutSystemAudioIgnoresSound)
{
    open(false);
    frame(0, kT0);
    sound(true, kT0 + 10 * kMs);
    EXPECT_EQ(m_intake.stats().audioBlocksAppended, 0);
    EXPECT_EQ(m_intake.stats().audioBlocksDropped, 1);
}

TEST_F(MediaCaptureIntake, PictureAndSoundOfTheFileStayInSync)
{
    open(true);
    // Three seconds at 30 frames per second; the sound is silent until 1.5 s and then a
    // tone. The sound's first blocks arrive in a burst a quarter second late, stamped
    // from before the first frame, as a sound server's monitor delivers them.
    const qint64 frameNs = 1'000'000'000 / 30;
    qint64 nextSound = kT0 - 100 * kMs;
    for (int i = 0; i < 90; ++i) {
        const qint64 at = kT0 + i * frameNs;
        frame(i, at);
        if (at < kT0 + 250 * kMs)
            continue;
        while (nextSound + 20 * kMs <= at) {
            sound(nextSound >= kT0 + 1500 * kMs, nextSound);
            nextSound += 20 * kMs;
        }
    }
    EXPECT_EQ(m_intake.stats().framesAppended, 90);
    m_intake.finishInputs();
    m_intake.finishWriter();

    const auto info = media::MediaProbe::probe(m_path);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasVideo);
    EXPECT_TRUE(info->hasAudio);
    EXPECT_EQ(info->audioCodec, QStringLiteral("aac"));

    // When does the picture show frame 45 (1.5 s), and when does the tone begin?
    media::SequentialVideoReader reader(m_path, 0, 3.5);
    std::optional<double> frame45;
    while (auto picture = reader.next()) {
        if (test::readCounter(picture->image) == 45) {
            frame45 = picture->seconds;
            break;
        }
    }
    ASSERT_TRUE(frame45);
    EXPECT_NEAR(*frame45, 1.5, 0.002);

    media::AudioReader audio(m_path, { 48000, 1, media::SampleFormat::Float });
    const std::vector<float> samples = audio.readAllFloat();
    std::optional<double> onset;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > 0.1f) {
            onset = double(i) / 48000.0;
            break;
        }
    }
    ASSERT_TRUE(onset);
    // The file's sound is stamped in sync with the picture. The reader of a fragmented
    // file also hands out the AAC encoder's 1024 priming samples (21.3 ms) that the
    // edit list would skip, so the tone may appear that much later in its samples.
    const double priming = 1024.0 / 48000.0;
    EXPECT_GE(*onset, *frame45 - 0.005);
    EXPECT_LE(*onset, *frame45 + priming + 0.005);
}
