// The audio inputs against the test session's sound server: the virtual microphone
// "ombrix_test_mic" carries a 440 Hz sine at amplitude 0.25 (RMS 0.1768), and the
// null sinks have monitors that must never count as microphones.
#include "capture/DeviceCatalog.h"
#include "capture/MicLevelMonitor.h"
#include "capture/MicTrackRecorder.h"
#include "media/AudioReader.h"
#include "media/MediaProbe.h"

#include "MediaFixtures.h"
#include "TempHome.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

using namespace ombrix;
using namespace ombrix::capture;

namespace {

QString testMicName()
{
    const QString name = qEnvironmentVariable("OMBRIX_TEST_MIC_SOURCE");
    return name.isEmpty() ? QStringLiteral("ombrix_test_mic") : name;
}

constexpr double kToneRms = 0.25 / std::numbers::sqrt2;

// The harness's tone reaches the virtual microphone a moment after the session
// starts; waits until a stream of it carries sound.
bool waitForTheTone()
{
    std::atomic<qint64> soundFrames { 0 };
    auto stream = platform::AudioCapture::system().start(
        { testMicName(), 1, 48000, 20 }, [&](const platform::AudioBlock &block) {
            if (micLevelOfSamples(block.samples, block.frames) > 0.1f)
                soundFrames += block.frames;
        });
    return test::waitUntil([&] { return soundFrames >= 4800; }, 15'000);
}

// The share of 100 ms windows in `samples` that carry the tone at its level and pitch.
// The tone is fed by a separate player that may stumble on a loaded machine.
double shareOfToneWindows(const std::vector<float> &samples)
{
    int windows = 0;
    int matching = 0;
    for (size_t at = 0; at + 4800 <= samples.size(); at += 4800) {
        const std::vector<float> window(samples.begin() + qsizetype(at), samples.begin() + qsizetype(at + 4800));
        const test::ToneMeasure tone = test::measureTone(window, 1, 48000);
        ++windows;
        if (std::abs(tone.rms - kToneRms) < 0.01 && std::abs(tone.frequency - 440) < 15)
            ++matching;
    }
    return windows ? double(matching) / windows : 0;
}

} // namespace

TEST(IntegrationAudioInputs, TheCatalogListsTheMicrophoneAndNoMonitors)
{
    const QList<CaptureDevice> microphones = DeviceCatalog::microphones();
    const auto mic = std::find_if(
        microphones.cbegin(), microphones.cend(), [](const CaptureDevice &d) { return d.uniqueID == testMicName(); });
    ASSERT_NE(mic, microphones.cend());
    EXPECT_EQ(mic->localizedName, QStringLiteral("Ombrix-Test-Microphone"));
    EXPECT_EQ(mic->kind, CaptureDevice::Kind::microphone);
    for (const CaptureDevice &device : microphones)
        EXPECT_FALSE(device.uniqueID.endsWith(QStringLiteral(".monitor"))) << device.uniqueID.toStdString();
    EXPECT_EQ(DeviceCatalog::defaultMicrophone()->uniqueID, testMicName());
    EXPECT_FALSE(DeviceCatalog::microphone(QStringLiteral("ombrix_system.monitor")));
    EXPECT_EQ(DeviceCatalog::audioInputs().size(), microphones.size());

    // Whatever cameras there are, each is a device node the catalog found just now.
    for (const CaptureDevice &camera : DeviceCatalog::cameras())
        EXPECT_TRUE(camera.uniqueID.startsWith(QStringLiteral("/dev/video"))) << camera.uniqueID.toStdString();
}

TEST(IntegrationAudioInputs, TheMicrophoneTrackIsMono48kHzAndCarriesTheTone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mic.m4a"));
    MicTrackRecorder recorder;
    const std::optional<CaptureDevice> mic = DeviceCatalog::microphone(testMicName());
    ASSERT_TRUE(mic);
    ASSERT_TRUE(waitForTheTone());
    recorder.start(path, mic);
    ASSERT_TRUE(recorder.isRecording()) << recorder.lastErrorText().toStdString();
    EXPECT_EQ(recorder.sourceName(), testMicName());
    // Waits for sound to arrive, not for time to pass.
    EXPECT_TRUE(test::waitUntil([&] { return recorder.stats().audioSamplesWritten >= 72'000; }, 15'000));
    recorder.stop();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.lastError());

    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(path);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasAudio);
    EXPECT_EQ(info->audioCodec, QStringLiteral("aac"));
    EXPECT_EQ(info->audioChannels, 1);
    EXPECT_EQ(info->audioSampleRate, 48000);
    ASSERT_TRUE(info->durationSeconds);
    EXPECT_GT(*info->durationSeconds, 1.4);

    media::AudioReader reader(path, media::AudioFormat { 48000, 1, media::SampleFormat::Float });
    const std::vector<float> samples = reader.readAllFloat();
    // The last second, away from the stream's start-up and the encoder's ramp-out.
    ASSERT_GT(samples.size(), size_t(60'000));
    const std::vector<float> tail(samples.end() - 52'800, samples.end() - 4'800);
    EXPECT_GE(shareOfToneWindows(tail), 0.7);
}

TEST(IntegrationAudioInputs, TheLevelMonitorHearsTheTone)
{
    ASSERT_TRUE(waitForTheTone());
    MicLevelMonitor monitor;
    std::vector<float> raws;
    QObject::connect(&monitor, &MicLevelMonitor::rawLevelMeasured, [&](float raw) { raws.push_back(raw); });
    monitor.start(testMicName());
    ASSERT_TRUE(test::waitUntil([&] { return raws.size() >= 40; }, 15'000));
    EXPECT_EQ(monitor.monitoredSourceName(), testMicName());

    // Four times the tone's RMS; the median of the later blocks skips a silent start.
    std::vector<float> later(raws.end() - 20, raws.end());
    std::sort(later.begin(), later.end());
    EXPECT_NEAR(later[later.size() / 2], 4 * kToneRms, 0.03);
    // The smoothed level has risen well over the near-silence mark ("Mic OK").
    EXPECT_GT(monitor.level(), 0.5f);

    monitor.stop();
    EXPECT_EQ(monitor.level(), 0.0f);
    monitor.waitForSessionWork();
    EXPECT_FALSE(monitor.monitoredSourceName());
}
