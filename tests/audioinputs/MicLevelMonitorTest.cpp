// Block levels, the smoothing and rate limit, and the monitor's stream handling
// against a scripted sound server in virtual time.
#include "capture/MicLevelMonitor.h"
#include "platform/fake/FakeAudioCapture.h"

#include "TempHome.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <vector>

using namespace ombrix;
using namespace ombrix::capture;
using namespace std::chrono_literals;

namespace {

// Phase starts at zero, so a block that ends mid-period would have an RMS other than amplitude /
// √2. At 480 Hz and 48 000 a period is 100 samples, and the 4800 frames used below hold exactly 48
// of them.
std::vector<float> sine(double amplitude, double hz, int frames, int rate = 48000)
{
    std::vector<float> samples(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        samples[size_t(i)] = float(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
    return samples;
}

} // namespace

TEST(MicLevel, BlockLevelIsFourTimesTheRmsUpToOne)
{
    std::vector<float> square(960);
    // The sign flips every 24 samples but the square of each sample is 1, so four times the RMS
    // would be 4 and the result has to be limited to 1.
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 24) % 2 ? 1.0f : -1.0f;
    std::vector<float> withNaN(100, 0.1f);
    // The bad sample adds nothing to the sum but still counts in the divisor: sqrt(99 × 0.01 /
    // 100) × 4 is about 0.398. Dropping it from the count as well would give 0.4, which the
    // tolerance of 1e-4 tells apart.
    withNaN[3] = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char *name;
        std::vector<float> samples;
        float expected;
    } cases[] = {
        { "silence", std::vector<float>(960, 0.0f), 0.0f },
        { "full-scale square wave", square, 1.0f },
        { "steady rms 0.1", std::vector<float>(960, -0.1f), 0.4f },
        // 48 000 / 480 Hz: a whole number of periods in the block.
        { "sine of rms 0.1", sine(0.1 * std::numbers::sqrt2, 480, 4800), 0.4f },
        { "the harness tone", sine(0.25, 480, 4800), float(0.25 / std::numbers::sqrt2 * 4) },
        { "louder than a quarter of full scale", std::vector<float>(960, 0.5f), 1.0f },
        // The sample that is not a number counts as silence; the rest is 0.1.
        { "a NaN sample", withNaN, float(std::sqrt(99.0 / 100.0) * 0.4) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(micLevelOfSamples(c.samples.data(), qsizetype(c.samples.size())), c.expected, 1e-4);
    }
    // A null buffer gives 0 even with a non-zero count, and an empty block gives 0 instead of a
    // division by zero.
    EXPECT_EQ(micLevelOfSamples(nullptr, 10), 0.0f);
    EXPECT_EQ(micLevelOfSamples(square.data(), 0), 0.0f);
}

TEST(MicLevel, FragmentsAreMeasuredInWindowsOf20Milliseconds)
{
    // The window carries its sum from one add() to the next and returns a value only from the call
    // that fills it; 20 ms are 960 frames at 48 kHz.
    MicLevelWindow window;
    const std::vector<float> quiet(600, 0.1f), loud(800, 0.3f);
    // 300 + 300 frames at 48 kHz are 12.5 ms: still filling.
    EXPECT_FALSE(window.add(quiet.data(), 300, 1, 48000));
    EXPECT_FALSE(window.add(quiet.data(), 300, 1, 48000));
    // 400 more complete the window: RMS over all 1000 samples.
    const std::optional<float> first = window.add(loud.data(), 400, 1, 48000);
    ASSERT_TRUE(first);
    // The block that fills the window is not split at frame 960. All 1000 frames count: sqrt((6 +
    // 36) / 1000) × 4 is about 0.82.
    EXPECT_NEAR(*first, 4 * std::sqrt((600 * 0.01 + 400 * 0.09) / 1000), 1e-5);
    // The next window starts afresh; every channel counts, the window is in frames.
    const std::vector<float> loudStereo(1200, 0.3f), quietStereo(800, 0.1f);
    // These 600 stereo frames are 1200 samples. Counting samples instead of frames would pass 960
    // here and return a value too early.
    EXPECT_FALSE(window.add(loudStereo.data(), 600, 2, 48000));
    EXPECT_NEAR(window.add(quietStereo.data(), 400, 2, 48000).value_or(-1),
        4 * std::sqrt((1200 * 0.09 + 800 * 0.01) / 2000), 1e-5);
    // A burst longer than a window is one value.
    const std::vector<float> burst(4800, 0.05f);
    // With value_or(-1) a missing value fails the comparison, where dereferencing an empty
    // optional would be undefined.
    EXPECT_NEAR(window.add(burst.data(), 4800, 1, 48000).value_or(-1), 0.2f, 1e-5);
    // At 16 kHz a window is 320 frames.
    EXPECT_FALSE(window.add(quiet.data(), 319, 1, 16000));
    // 319 frames were one short of 16 000 × 0.02 = 320, so a single further frame has to complete
    // the window.
    EXPECT_TRUE(window.add(quiet.data(), 1, 1, 16000));
    EXPECT_FALSE(window.add(nullptr, 960, 1, 48000));
}

// Each accepted step gives 0.4 × raw + 0.6 × shown. From 0 with raw 1 that runs 0.4, 0.64, 0.784,
// 0.8704; the final raw 0 gives 0.6 × 0.8704 = 0.52224.
TEST(MicLevel, SmoothingRisesInStepsAtMostEvery40Milliseconds)
{
    MicLevelSmoother smoother;
    float shown = 0;
    qint64 now = 1'000;
    const struct {
        // Time since the previous step, not since the last publication. The two steps of 20 add up
        // to exactly 40 and the steps of 39 and 1 do too, so the limit itself already counts as
        // late enough.
        qint64 advanceMs;
        float raw;
        std::optional<float> published;
    } steps[] = {
        { 0, 1.0f, 0.4f },
        { 20, 1.0f, std::nullopt }, // too soon
        { 20, 1.0f, 0.64f },
        { 40, 1.0f, 0.784f },
        { 39, 1.0f, std::nullopt },
        { 1, 1.0f, 0.8704f },
        // Jitter below 0.02 is held back, however long it lasts.
        { 100, 0.88f, std::nullopt },
        { 100, 0.88f, std::nullopt },
        { 100, 0.0f, 0.52224f },
    };
    int index = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(index++);
        now += step.advanceMs;
        const std::optional<float> published = smoother.accept(step.raw, shown, now);
        // The test ends at the first mismatch because later expectations are computed from the
        // value shown so far.
        ASSERT_EQ(published.has_value(), step.published.has_value());
        if (published) {
            EXPECT_NEAR(*published, *step.published, 1e-5);
            // Only a published value feeds the next step, so a block that is held back leaves no
            // trace: after 0.4 comes 0.64, though two blocks of raw 1 arrived. For raw 0.88 the
            // result stays 0.87424, only 0.00384 away from 0.8704, each time.
            shown = *published;
        }
    }
}

// A change under 0.02 is normally held back, but 0.05 to 0.035 is published although it is only
// 0.015. As 0.045 is still held back, the mark has to lie between those two values.
TEST(MicLevel, CrossingTheNearSilenceMarkIsNeverHeldBack)
{
    // Last published 0.05: smoothed = 0.4 × raw + 0.6 × 0.05.
    const struct {
        const char *name;
        float raw;
        bool published;
    } cases[] = {
        { "falls to 0.035, under the mark", 0.0125f, true },
        { "rises to 0.06, a step under 0.02", 0.075f, false },
        { "falls to 0.045, above the mark, a step under 0.02", 0.0375f, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MicLevelSmoother smoother;
        // The state is set directly, with the last publication a full 1000 ms before the call, so
        // the 40 ms limit cannot be what holds a value back.
        smoother.lastPublishedLevel = 0.05f;
        smoother.lastPublishedAtMs = 0;
        EXPECT_EQ(smoother.accept(c.raw, 0.05f, 1'000).has_value(), c.published);
    }
    // Rising from near silence over the mark is shown too.
    MicLevelSmoother rising;
    rising.lastPublishedLevel = 0.03f;
    rising.lastPublishedAtMs = 0;
    // 0.4 × 0.07 + 0.6 × 0.03 = 0.046, a step of only 0.016, published because it crosses the mark
    // upwards.
    EXPECT_NEAR(rising.accept(0.07f, 0.03f, 1'000).value_or(-1), 0.046f, 1e-6);
}

class MicLevelMonitorTest : public ::testing::Test {
protected:
    MicLevelMonitorTest()
    {
        // The output monitor is listed first, so code that simply took the first entry would open
        // sink.monitor and fail the checks for mic.a.
        audio.sourceList = {
            { QStringLiteral("sink.monitor"), QStringLiteral("Monitor of Sink"), true, 2, 48000 },
            { QStringLiteral("mic.a"), QStringLiteral("Mic A"), false, 1, 48000 },
            { QStringLiteral("mic.b"), QStringLiteral("Mic B"), false, 2, 48000 },
        };
        audio.defaultSource = QStringLiteral("mic.a");
    }
    // A monitor closes its stream on a thread of its own after it is gone: the scripted
    // sound server stays until every stream is closed.
    ~MicLevelMonitorTest() override { EXPECT_TRUE(MicLevelMonitor::waitForClosedStreams(std::chrono::seconds(10))); }

    // Runs the queued session work, then the queued block levels.
    void settle(MicLevelMonitor &monitor)
    {
        // The order matters: processEvents() handles what is already queued and does not wait, so
        // whatever the session work posts must be there before it runs.
        monitor.waitForSessionWork();
        QCoreApplication::processEvents();
    }

    // Lists every stream asked for so far, in order and including those closed since, so its
    // length tells how often a stream was opened.
    QStringList requestedSources() const
    {
        QStringList names;
        for (const auto &request : audio.requests())
            names.append(request.sourceName);
        return names;
    }

    // Each test's monitor is a local that refers to this object and to the clock, so it is gone
    // before them; the destructor body above also runs before these members are destroyed.
    platform::FakeAudioCapture audio;
    // This time moves only through advance(), so two blocks delivered without a call in between
    // carry the same moment.
    VirtualClock clock { 5'000 };
};

TEST_F(MicLevelMonitorTest, StartsOncePerDeviceAndReopensOnAnotherOne)
{
    MicLevelMonitor monitor(audio, clock);
    monitor.start(QStringLiteral("mic.b"));
    monitor.start(QStringLiteral("mic.b"));
    settle(monitor);
    EXPECT_EQ(requestedSources(), QStringList { QStringLiteral("mic.b") });
    EXPECT_EQ(monitor.monitoredSourceName(), QStringLiteral("mic.b"));
    // One running stream after a switch means that the replaced one was closed, not just left
    // behind.
    EXPECT_EQ(audio.runningStreams(), 1);

    monitor.start(std::nullopt); // the system default
    monitor.start(QString()); // the same: no identifier
    settle(monitor);
    EXPECT_EQ(requestedSources(), (QStringList { QStringLiteral("mic.b"), QStringLiteral("mic.a") }));
    EXPECT_EQ(audio.runningStreams(), 1);

    // A device that is gone falls back to the default microphone.
    monitor.start(QStringLiteral("unplugged"));
    settle(monitor);
    EXPECT_EQ(requestedSources().last(), QStringLiteral("mic.a"));
    // The identifier asked for is kept as it was given, even though the stream itself runs on the
    // fallback source.
    EXPECT_EQ(monitor.currentDeviceID(), QStringLiteral("unplugged"));
    EXPECT_EQ(audio.runningStreams(), 1);

    monitor.stop();
    settle(monitor);
    EXPECT_EQ(audio.runningStreams(), 0);
    EXPECT_FALSE(monitor.monitoredSourceName());
    // After a stop the same identifier opens the stream again.
    monitor.start(QStringLiteral("unplugged"));
    settle(monitor);
    EXPECT_EQ(audio.runningStreams(), 1);
    // mic.b, then mic.a as the default, as the fallback and after the stop. The third request
    // shows that a restart depends on the identifier asked for, not on the source it leads to.
    EXPECT_EQ(audio.requests().size(), 4);
}

TEST_F(MicLevelMonitorTest, PublishesSmoothedLevelsAndZeroOnStopAtOnce)
{
    MicLevelMonitor monitor(audio, clock);
    QSignalSpy changes(&monitor, &MicLevelMonitor::levelChanged);
    monitor.start(QStringLiteral("mic.b"));
    settle(monitor);

    audio.deliver(960, 0.1f, 0); // raw 0.4 on both channels
    QCoreApplication::processEvents();
    EXPECT_NEAR(monitor.lastRawLevel(), 0.4f, 1e-5);
    // Smoothing starts from 0: 0.4 × 0.4 = 0.16. After the clock has moved on, the next block
    // gives 0.16 + 0.6 × 0.16 = 0.256.
    EXPECT_NEAR(monitor.level(), 0.16f, 1e-5);

    audio.deliver(960, 0.1f, 0); // the same moment: held back
    QCoreApplication::processEvents();
    EXPECT_NEAR(monitor.level(), 0.16f, 1e-5);

    clock.advance(40ms);
    audio.deliver(960, 0.1f, 0);
    QCoreApplication::processEvents();
    EXPECT_NEAR(monitor.level(), 0.256f, 1e-5);
    // One signal each for 0.16 and 0.256; the block that was held back sent none.
    EXPECT_EQ(changes.count(), 2);

    monitor.stop();
    // Checked without running any events or moving the clock: stop() sets the level to zero within
    // the call, past both the smoothing and the 40 ms limit.
    EXPECT_EQ(monitor.level(), 0.0f);
    EXPECT_EQ(changes.count(), 3);
    EXPECT_EQ(changes.last().at(0).toFloat(), 0.0f);
}

TEST_F(MicLevelMonitorTest, LevelsOfAReplacedStreamAreNeverShown)
{
    MicLevelMonitor monitor(audio, clock);
    monitor.start(QStringLiteral("mic.a"));
    settle(monitor);

    // Measured before the stop, arriving after it.
    audio.deliver(960, 0.2f, 0);
    // No events run between the block and stop(), so the measured level is still queued when the
    // stream it belongs to is given up.
    monitor.stop();
    settle(monitor);
    EXPECT_EQ(monitor.level(), 0.0f);

    monitor.start(QStringLiteral("mic.a"));
    settle(monitor);
    // Measured on mic.a, arriving after the switch to mic.b.
    audio.deliver(960, 0.2f, 0);
    monitor.start(QStringLiteral("mic.b"));
    settle(monitor);
    EXPECT_EQ(monitor.level(), 0.0f);

    clock.advance(100ms);
    audio.deliver(960, 0.2f, 0);
    QCoreApplication::processEvents();
    // Raw 0.8 smoothed from zero is 0.32. Had one of the earlier blocks been shown, smoothing
    // would start from 0.32 and reach 0.512.
    EXPECT_NEAR(monitor.level(), 0.32f, 1e-5);
}

TEST_F(MicLevelMonitorTest, WithoutAUsableDeviceTheLevelStaysZero)
{
    const struct {
        const char *name;
        QList<platform::AudioSourceInfo> sources;
        bool refuse;
    } cases[] = {
        { "only monitors", { { QStringLiteral("sink.monitor"), QStringLiteral("Monitor"), true, 2, 48000 } }, false },
        { "stream refused", { { QStringLiteral("mic.a"), QStringLiteral("Mic A"), false, 1, 48000 } }, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        audio.sourceList = c.sources;
        audio.refuseStreams = c.refuse;
        // Built anew in each pass, after the source list and the refusal are set, so no state
        // carries over from the case before.
        MicLevelMonitor monitor(audio, clock);
        monitor.start();
        settle(monitor);
        EXPECT_EQ(audio.runningStreams(), 0);
        EXPECT_FALSE(monitor.monitoredSourceName());
        // The monitor counts as configured once start() was called, even though no stream could be
        // opened.
        EXPECT_TRUE(monitor.isConfigured());
        audio.deliver(960, 0.5f, 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(monitor.level(), 0.0f);
    }
}

TEST_F(MicLevelMonitorTest, DestroyingTheMonitorClosesItsStream)
{
    {
        MicLevelMonitor monitor(audio, clock);
        monitor.start();
        settle(monitor);
        EXPECT_EQ(audio.runningStreams(), 1);
        audio.deliver(960, 0.2f, 0); // a level still queued for the monitor
    }
    // The stream is closed on another thread, so the count has to be polled instead of checked
    // once.
    EXPECT_TRUE(test::waitUntil([&] { return audio.runningStreams() == 0; }));
    // Runs what is still queued now that the monitor is gone; the waiting level must not reach the
    // destroyed object.
    QCoreApplication::processEvents();
}

TEST_F(MicLevelMonitorTest, ASoundServerThatDoesNotAnswerNeverHoldsUpTheDestructor)
{
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<bool> closing = false;
    audio.beforeStreamStop = [&closing, answered] {
        closing = true;
        // Longer than the 2 s allowed below, so a destructor that waited for the close would be
        // noticed, and shorter than the 10 s the fixture gives open streams to finish.
        answered.wait_for(5s);
    };
    // Real time, not the fixture's virtual clock, because a blocked thread only shows in real
    // time.
    const auto destroyedAt = std::chrono::steady_clock::now();
    {
        MicLevelMonitor monitor(audio, clock);
        monitor.start();
        settle(monitor);
        ASSERT_EQ(audio.runningStreams(), 1);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - destroyedAt, 2s) << "the GUI thread waited for the sound server";
    // Makes sure that the close has really begun and is held in the hook; otherwise the checks
    // that follow would say nothing about a stream being closed.
    ASSERT_TRUE(test::waitUntil([&] { return closing.load(); }));
    // Blocks of the closing stream reach nobody.
    audio.deliver(960, 0.2f, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(audio.runningStreams(), 1) << "still closing";

    // Lets the held close finish. The wait after it also keeps the local flag alive until the hook
    // that writes to it has returned.
    answer.set_value();
    EXPECT_TRUE(test::waitUntil([&] { return audio.runningStreams() == 0; }));
}
