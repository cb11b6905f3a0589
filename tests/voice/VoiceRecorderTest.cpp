/*
 * Records takes with VoiceRecorder and checks the clip, the file and the errors that come out. In
 * most tests FakeMics stands in for the sound server and feeds a computed tone, so length and
 * loudness are known beforehand. A take goes through start, which is asynchronous, then sample
 * delivery, then stop, which yields a clip or nothing. Files may be finished or removed after
 * these calls return, so the folder is polled. The last test records from the session's real sound
 * server and measures the tone in the decoded file.
 */
#include "voice/VoiceRecorder.h"
#include "foundation/UserDefaults.h"
#include "media/AudioReader.h"
#include "media/MediaProbe.h"
#include "platform/AudioCapture.h"
#include "platform/fake/FakeAudioCapture.h"

#include "MediaFixtures.h"
#include "VoiceTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <numbers>

using namespace ombrix;
using namespace ombrix::voice;
using test::waitUntil;

namespace {

platform::AudioSourceInfo source(const char *name, const char *description)
{
    return { QString::fromLatin1(name), QString::fromLatin1(description), false, 1, 44100 };
}

// A fake sound server with two microphones, the second the default.
struct FakeMics {
    FakeMics()
    {
        audio.sourceList = { source("usb_mic", "USB Microphone"), source("laptop_mic", "Laptop Microphone") };
        audio.defaultSource = QStringLiteral("laptop_mic");
    }
    // Delivers `seconds` of a 440 Hz tone at `amplitude` in 20 ms blocks.
    void tone(double seconds, double amplitude = 0.25)
    {
        // 882 samples are 20 ms at 44100 Hz.
        const int block = 882;
        // Rounds to whole blocks: 2.0 seconds gives 100 blocks, while 0.05 seconds works out at
        // 2.5 and becomes 3 blocks, or 60 ms.
        const int blocks = int(std::lround(seconds * 44100 / block));
        for (int b = 0; b < blocks; ++b) {
            std::vector<float> samples(block);
            // The sine is computed from the running sample count, not from the block's start, so
            // the tone carries on without clicks from one block or call to the next.
            for (int i = 0; i < block; ++i)
                samples[size_t(i)]
                    = float(amplitude * std::sin(2 * std::numbers::pi * 440 * double(written + i) / 44100));
            // Time stamps follow from the sample count, starting at one second: the second block
            // is stamped 20,000,000 ns after the first. Multiplying before dividing keeps the
            // integer result exact to the nanosecond.
            audio.deliverSamples(samples, 1'000'000'000LL + written * 1'000'000'000LL / 44100);
            written += block;
            // Blocks are delivered much faster than real time. After every tenth one, 200 ms of
            // sound, the event loop gets a moment so that the recorder can keep up.
            if (b % 10 == 9)
                QTest::qWait(2);
        }
    }
    platform::FakeAudioCapture audio;
    // Samples delivered so far; it carries both the tone's phase and the time stamps across calls
    // to tone().
    qint64 written = 0;
};

} // namespace

TEST(VoiceRecorder, TheLevelFollowsTheAveragePowerFromMinus60To0dB)
{
    // The scale is linear, (dB + 60) / 60, held between 0 and 1. So -30 dB gives 0.5 and -15 dB
    // gives 0.75, while -160 and 6 dB are cut off at the ends.
    const QList<std::pair<double, float>> cases { { -160, 0 }, { -60, 0 }, { -30, 0.5f }, { -15, 0.75f }, { 0, 1 },
        { 6, 1 } };
    for (const auto &[decibels, level] : cases)
        EXPECT_FLOAT_EQ(VoiceRecorder::levelOfPower(decibels), level) << decibels;
}

TEST(VoiceRecorder, ATwoSecondTakeBecomesMyVoiceInTheGivenFolder)
{
    test::TempHome home;
    FakeMics mics;
    // The preferred microphone is deliberately not the default one, so the request checked below
    // shows that the preference was used.
    UserDefaults::standard().setString(VoiceRecorder::kPreferredMicrophoneKey, QStringLiteral("usb_mic"));
    QTemporaryDir take;
    VoiceRecorder recorder(&mics.audio);
    ombrix::waitFor(recorder.start(12.5, take.path()));
    ASSERT_TRUE(recorder.isRecording()) << recorder.errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(mics.audio.requests().last().sourceName, QStringLiteral("usb_mic"));
    EXPECT_EQ(mics.audio.requests().last().sampleRate, 44100);
    mics.tone(2.0);
    // A sine of amplitude 0.25 has an average power of about -15 dB, which is a level near 0.75
    // and well above this limit.
    EXPECT_TRUE(waitUntil([&] { return recorder.level() > 0.5f; }));
    const std::optional<model::AudioClip> clip = ombrix::waitFor(recorder.stop());
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.level(), 0.0f);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->label, QStringLiteral("My Voice"));
    EXPECT_EQ(clip->volume, 1.0f);
    EXPECT_EQ(clip->sourceStart, 0.0);
    // The start time is the position passed to start(), whereas sourceStart counts from the
    // beginning of the file.
    EXPECT_EQ(clip->startTime, 12.5);
    // The tolerance allows for encoded audio being cut into whole frames.
    EXPECT_NEAR(clip->duration, 2.0, 0.1);
    EXPECT_FALSE(clip->id.isNull());
    const QFileInfo file(clip->url.toLocalFile());
    EXPECT_EQ(file.absolutePath(), QDir(take.path()).absolutePath());
    EXPECT_TRUE(file.fileName().startsWith(QStringLiteral("kova_voice_")));
    EXPECT_TRUE(file.fileName().endsWith(QStringLiteral(".m4a")));
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(file.absoluteFilePath());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->audioCodec, QStringLiteral("aac"));
    EXPECT_EQ(info->audioChannels, 1);
    EXPECT_EQ(info->audioSampleRate, 44100);
    EXPECT_EQ(ombrix::waitFor(recorder.stop()), std::nullopt); // no take running
}

TEST(VoiceRecorder, AVeryShortTakeGivesNoClipAndLeavesNoFile)
{
    test::TempHome home;
    FakeMics mics;
    QTemporaryDir take;
    VoiceRecorder recorder(&mics.audio);
    ombrix::waitFor(recorder.start(0, take.path()));
    ASSERT_TRUE(recorder.isRecording());
    EXPECT_EQ(mics.audio.requests().last().sourceName, QStringLiteral("laptop_mic")); // the default, none preferred
    mics.tone(0.05);
    // Taken while the recording runs, because a stop that returns no clip offers no other way to
    // learn the path.
    const QString path = *recorder.recordingPath();
    EXPECT_EQ(ombrix::waitFor(recorder.stop()), std::nullopt);
    // The file may be removed slightly after stop() has returned, hence the polling.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(path); }));
    EXPECT_TRUE(QDir(take.path()).isEmpty());
}

TEST(VoiceRecorder, WithoutAMicrophoneTheStartReportsAMicError)
{
    test::TempHome home;
    // This fake has no sources, so start() fails before there is a stream to open. The second half
    // covers the other case: a microphone exists but its stream is refused.
    platform::FakeAudioCapture none;
    VoiceRecorder recorder(&none);
    ombrix::waitFor(recorder.start(0));
    EXPECT_FALSE(recorder.isRecording());
    ASSERT_TRUE(recorder.errorMessage());
    EXPECT_EQ(*recorder.errorMessage(), QStringLiteral("Mic error: No microphone is connected."));

    FakeMics mics;
    mics.audio.refuseStreams = true;
    VoiceRecorder refused(&mics.audio);
    QTemporaryDir take;
    ombrix::waitFor(refused.start(0, take.path()));
    EXPECT_FALSE(refused.isRecording());
    EXPECT_EQ(refused.errorMessage(), QStringLiteral("Mic error: stream refused"));
    // A failed start must leave the take's folder empty too.
    EXPECT_TRUE(QDir(take.path()).isEmpty());
    EXPECT_EQ(ombrix::waitFor(refused.stop()), std::nullopt);
}

TEST(VoiceRecorder, AStopBeforeTheMicrophoneAnsweredRecordsNothing)
{
    test::TempHome home;
    FakeMics mics;
    QTemporaryDir take;
    VoiceRecorder recorder(&mics.audio);
    // The task is kept and not awaited. It has run only up to its first suspension, so the
    // recorder is caught while still starting.
    QCoro::Task<void> starting = recorder.start(0, take.path());
    EXPECT_TRUE(recorder.isStarting());
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.stopNow(), std::nullopt);
    EXPECT_FALSE(recorder.isStarting());
    // The start has to be seen through to its end: when the microphone does answer, it must not
    // switch recording on after the stop. Cancelling is no error either, so no message is set.
    ombrix::waitFor(std::move(starting));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.errorMessage(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return mics.audio.runningStreams() == 0 && QDir(take.path()).isEmpty(); }));
}

TEST(VoiceRecorder, ARecorderDestroyedMidTakeFinishesItsFile)
{
    test::TempHome home;
    FakeMics mics;
    QTemporaryDir take;
    QString path;
    {
        // The inner block destroys the recorder without a stop() call; the path is copied out
        // first because it is needed afterwards.
        VoiceRecorder recorder(&mics.audio);
        ombrix::waitFor(recorder.start(0, take.path()));
        mics.tone(1.0);
        path = *recorder.recordingPath();
    }
    // An m4a file cannot be probed until its index is written, so the probe is repeated until it
    // succeeds. The 0.8 second limit shows that nearly all of the one second tone was kept.
    std::optional<media::MediaInfo> info;
    EXPECT_TRUE(waitUntil([&] {
        info = media::MediaProbe::probe(path);
        return info && info->durationSeconds && *info->durationSeconds > 0.8;
    }));
}

// The test session's sound server: a silent second microphone made the default, the
// harness's tone microphone preferred.
TEST(IntegrationVoiceRecorder, RecordsThePreferredMicrophoneByNameAndLeavesTheDefaultAlone)
{
    // Returns the trimmed output. For load-module this is the module's index, which unload-module
    // needs later.
    auto pactl = [](const QStringList &arguments) {
        QProcess process;
        process.start(QStringLiteral("pactl"), arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    };
    const QString toneMic = qEnvironmentVariable("OMBRIX_TEST_MIC_SOURCE").isEmpty()
        ? QStringLiteral("ombrix_test_mic")
        : qEnvironmentVariable("OMBRIX_TEST_MIC_SOURCE");
    // Nothing plays into this sink, so the source built on its monitor is silent. Recording the
    // default by mistake would therefore give no tone.
    const QString sink = pactl({ "load-module", "module-null-sink", "sink_name=ombrix_voice_quiet" });
    const QString source = pactl({ "load-module", "module-virtual-source", "source_name=ombrix_voice_silent",
        "master=ombrix_voice_quiet.monitor" });
    const QString previousDefault = pactl({ "get-default-source" });
    pactl({ "set-default-source", "ombrix_voice_silent" });
    // Restores the machine's sound setup from a destructor, so it also happens when an ASSERT
    // leaves early. The source is unloaded before the sink whose monitor it reads.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup { [&] {
        pactl({ "set-default-source", previousDefault });
        pactl({ "unload-module", source });
        pactl({ "unload-module", sink });
    } };

    test::TempHome home;
    UserDefaults::standard().setString(VoiceRecorder::kPreferredMicrophoneKey, toneMic);
    QTemporaryDir take;
    VoiceRecorder recorder;
    ombrix::waitFor(recorder.start(3, take.path()));
    ASSERT_TRUE(recorder.isRecording()) << recorder.errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(recorder.sourceName(), toneMic);
    // The recorder must name its microphone for its own stream and not change the system default.
    // This is checked again after the stop and after the second take.
    EXPECT_EQ(pactl({ "get-default-source" }), QStringLiteral("ombrix_voice_silent"));
    EXPECT_TRUE(waitUntil([&] { return recorder.level() > 0.2f; }, 15000));
    // Two seconds of recording leave a margin over the 1.5 seconds asked of the clip.
    QTest::qWait(2000);
    const std::optional<model::AudioClip> clip = ombrix::waitFor(recorder.stop());
    EXPECT_EQ(pactl({ "get-default-source" }), QStringLiteral("ombrix_voice_silent"));
    ASSERT_TRUE(clip);
    EXPECT_GT(clip->duration, 1.5);
    EXPECT_EQ(clip->label, QStringLiteral("My Voice"));
    EXPECT_EQ(clip->volume, 1.0f);
    EXPECT_EQ(clip->sourceStart, 0.0);
    EXPECT_EQ(clip->startTime, 3.0);
    EXPECT_EQ(QFileInfo(clip->url.toLocalFile()).absolutePath(), QDir(take.path()).absolutePath());
    // What a separate reader of the file finds: AAC, one channel, 44.1 kHz.
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
        { "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name,channels,sample_rate", "-of",
            "default=noprint_wrappers=1", clip->url.toLocalFile() });
    // If ffprobe cannot be run, this check is skipped and the test goes on.
    if (probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit) {
        const QString streams = QString::fromUtf8(probe.readAllStandardOutput());
        EXPECT_TRUE(streams.contains(QStringLiteral("codec_name=aac"))) << streams.toStdString();
        EXPECT_TRUE(streams.contains(QStringLiteral("channels=1"))) << streams.toStdString();
        EXPECT_TRUE(streams.contains(QStringLiteral("sample_rate=44100"))) << streams.toStdString();
    }
    media::AudioReader reader(clip->url.toLocalFile(), media::AudioFormat { 44100, 1, media::SampleFormat::Float });
    const std::vector<float> samples = reader.readAllFloat();
    ASSERT_GT(samples.size(), size_t(44100));
    // Most 100 ms windows carry the tone (its player may stumble on a loaded machine).
    int windows = 0;
    int toneWindows = 0;
    // Each window is 4410 samples, 100 ms. The first is passed over because the take may begin
    // before the sound does, and an incomplete one at the end is dropped. For 66150 samples that
    // makes 14 windows.
    for (size_t at = 4410; at + 4410 <= samples.size(); at += 4410) {
        const std::vector<float> window(samples.begin() + qsizetype(at), samples.begin() + qsizetype(at + 4410));
        const test::ToneMeasure tone = test::measureTone(window, 1, 44100);
        ++windows;
        // A window counts when its pitch lies within 15 Hz of 440 and it is loud enough not to be
        // mere noise.
        if (std::abs(tone.frequency - 440) < 15 && tone.rms > 0.1)
            ++toneWindows;
    }
    // The divisor is at least one, so having no windows gives a ratio of zero and a failed check
    // instead of a division by zero.
    EXPECT_GE(double(toneWindows) / std::max(windows, 1), 0.5) << toneWindows << " of " << windows;

    // A take of a moment gives no clip and leaves no file.
    QTemporaryDir brief;
    // The same recorder is used again, which shows that a finished take leaves it ready for
    // another one in a different folder.
    ombrix::waitFor(recorder.start(0, brief.path()));
    ASSERT_TRUE(recorder.isRecording());
    QTest::qWait(20);
    EXPECT_EQ(ombrix::waitFor(recorder.stop()), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return QDir(brief.path()).isEmpty(); }));
    EXPECT_EQ(pactl({ "get-default-source" }), QStringLiteral("ombrix_voice_silent"));
}
