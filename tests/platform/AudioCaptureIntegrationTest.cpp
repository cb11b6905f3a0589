// The sound input layer against the test session's PulseAudio: the virtual
// microphone carries a 440 Hz tone at amplitude 0.25 and the default output is the
// null sink "ombrix_system".
#include "platform/AudioCapture.h"

#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <QMutex>

#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

using namespace ombrix::platform;

namespace {

// Monotonic time in nanoseconds, the clock that the block timestamps are compared with.
qint64 nowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Gathers blocks from the capture callback while the test thread sleeps or plays sound, hence the
// mutex around both sides. Samples are interleaved, so a frame is one sample per channel; channels
// and rate hold what the latest block reported.
struct Collector {
    QMutex mutex;
    std::vector<float> samples;
    std::vector<std::pair<qint64, int>> blocks; // timestamp, frames
    int channels = 0;
    int rate = 0;
    void add(const AudioBlock &block)
    {
        QMutexLocker lock(&mutex);
        // The samples are copied, so nothing here relies on the block's buffer after the callback
        // returns. Two channels and 480 frames, for example, append 960 floats.
        samples.insert(samples.end(), block.samples, block.samples + size_t(block.frames) * block.channels);
        blocks.emplace_back(block.timestampNs, block.frames);
        channels = block.channels;
        rate = block.sampleRate;
    }
    size_t frames()
    {
        QMutexLocker lock(&mutex);
        // channels is 0 until the first block arrives, and the check avoids dividing by it.
        return channels ? samples.size() / size_t(channels) : 0;
    }
};

// Root mean square over the newest frames of all channels together, over fewer if less was
// captured, and 0 if nothing was. It takes the mutex itself, and a QMutex is not recursive, so the
// caller must not hold it.
double rmsOfLast(Collector &c, size_t frames)
{
    QMutexLocker lock(&c.mutex);
    const size_t count = std::min(c.samples.size(), frames * size_t(c.channels));
    double sum = 0;
    for (size_t i = c.samples.size() - count; i < c.samples.size(); ++i)
        sum += double(c.samples[i]) * c.samples[i];
    return count ? std::sqrt(sum / double(count)) : 0;
}

bool waitForFrames(Collector &c, size_t frames, int timeoutMs)
{
    // The product is formed in 64 bits: 5000 ms are 5,000,000,000 ns, more than an int can hold.
    const qint64 deadline = nowNs() + qint64(timeoutMs) * 1000000;
    while (c.frames() < frames && nowNs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Counted once more after the loop, so frames that arrive right at the deadline still count.
    return c.frames() >= frames;
}

} // namespace

TEST(IntegrationAudioCapture, ListsSourcesAndTheDefaultOutputMonitor)
{
    AudioCapture &capture = AudioCapture::system();
    const QList<AudioSourceInfo> sources = capture.sources();
    const auto mic = std::find_if(sources.cbegin(), sources.cend(),
        [](const AudioSourceInfo &s) { return s.name == QStringLiteral("ombrix_test_mic"); });
    // Asserted, not just expected, because the iterator is dereferenced next.
    ASSERT_NE(mic, sources.cend());
    EXPECT_FALSE(mic->isMonitor);
    EXPECT_EQ(mic->description, QStringLiteral("Ombrix-Test-Microphone"));
    EXPECT_TRUE(std::any_of(sources.cbegin(), sources.cend(),
        [](const AudioSourceInfo &s) { return s.name == QStringLiteral("ombrix_system.monitor") && s.isMonitor; }));
    EXPECT_EQ(capture.defaultOutputMonitorName(), QStringLiteral("ombrix_system.monitor"));
    EXPECT_EQ(capture.defaultSourceName(), QStringLiteral("ombrix_test_mic"));
}

TEST(IntegrationAudioCapture, RecordsANamedSourceWithStreamTimeStamps)
{
    // Declared before the stream, so it is destroyed after it; the callback holds a reference to
    // it.
    Collector collector;
    const qint64 before = nowNs();
    auto stream = AudioCapture::system().start(
        { QStringLiteral("ombrix_test_mic"), 1, 48000, 20 }, [&](const AudioBlock &block) { collector.add(block); });
    ASSERT_TRUE(waitForFrames(collector, 48000, 5000));
    // Stopped before channels and rate are read, since those reads take no lock.
    stream->stop();
    EXPECT_EQ(collector.channels, 1);
    EXPECT_EQ(collector.rate, 48000);
    EXPECT_FALSE(stream->failure());
    // A sine of amplitude 0.25 has an RMS of 0.177.
    EXPECT_NEAR(rmsOfLast(collector, 24000), 0.25 / std::sqrt(2.0), 0.03);
    // Stamps follow the sample count exactly after the first block.
    QMutexLocker lock(&collector.mutex);
    ASSERT_GT(collector.blocks.size(), 2u);
    // The first stamp cannot be earlier than the moment just before start() was called.
    EXPECT_GE(collector.blocks.front().first, before);
    qint64 frames = 0;
    for (const auto &[stamp, count] : collector.blocks) {
        // Each stamp is computed from the total of frames before it, so rounding does not add up
        // from block to block. After 960 frames, for instance, it must be 20,000,000 ns past the
        // first. Multiplying before dividing matters, as one frame is 20833.3 ns and would lose
        // its fraction.
        EXPECT_EQ(stamp, collector.blocks.front().first + frames * 1000000000LL / 48000);
        frames += count;
    }
}

TEST(IntegrationAudioCapture, UnknownSourceIsRefused)
{
    try {
        AudioCapture::system().start({ QStringLiteral("no_such_source"), 1, 48000, 20 }, [](const AudioBlock &) {});
        // Reached only if start() returns normally: an unknown source has to be reported by an
        // exception from start() itself.
        FAIL() << "expected an error";
    } catch (const AudioCaptureError &error) {
        EXPECT_EQ(error.kind(), AudioCaptureError::Kind::SourceNotFound);
    }
}

TEST(IntegrationAudioCapture, SystemAudioIsTheDefaultOutputsMonitor)
{
    Collector collector;
    const auto monitor = AudioCapture::system().defaultOutputMonitorName();
    ASSERT_TRUE(monitor);
    // Capture starts before playback, so the tone falls inside the recording.
    auto stream = AudioCapture::system().start(
        { *monitor, 2, 48000, 20 }, [&](const AudioBlock &block) { collector.add(block); });
    pa_sample_spec spec { PA_SAMPLE_FLOAT32LE, 48000, 2 };
    int error = 0;
    // A null device name selects the default output, the one whose monitor is being recorded.
    pa_simple *playback
        = pa_simple_new(nullptr, "ombrix-test", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr, nullptr, &error);
    ASSERT_TRUE(playback);
    // Two seconds of 48000 frames with two channels, 192000 floats. Both channels get the same
    // value.
    std::vector<float> tone(48000 * 2 * 2);
    for (size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] = tone[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 440.0 * double(i) / 48000.0));
    pa_simple_write(playback, tone.data(), tone.size() * sizeof(float), &error);
    // Waits until everything written has been played; freeing the connection earlier could cut the
    // tone short.
    pa_simple_drain(playback, &error);
    pa_simple_free(playback);
    ASSERT_TRUE(waitForFrames(collector, 48000, 5000));
    stream->stop();
    // Somewhere in the capture the tone is loud (amplitude 0.5 -> RMS 0.354).
    QMutexLocker lock(&collector.mutex);
    double loudest = 0;
    // The recording also holds silence around the tone, so the loudest window decides. A window is
    // 9600 floats, 4800 stereo frames or a tenth of a second, and a shorter rest at the end is
    // left out.
    for (size_t start = 0; start + 9600 <= collector.samples.size(); start += 9600) {
        double sum = 0;
        for (size_t i = start; i < start + 9600; ++i)
            sum += double(collector.samples[i]) * collector.samples[i];
        loudest = std::max(loudest, std::sqrt(sum / 9600));
    }
    EXPECT_GT(loudest, 0.3);
}
