// The preview's sound on the test session's sound server: played into the default
// null sink and read back from its monitor.
#include "PreviewTestSupport.h"

#include "editor/preview/FFmpegPreviewPlayer.h"
#include "MediaFixtures.h"
#include "platform/AudioCapture.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <map>
#include <vector>

namespace ombrix::editor {
namespace {

using namespace ombrix::editor::test;

constexpr int kRate = 48000;

// Records the default output's monitor in 5 ms blocks of 48 kHz stereo.
std::unique_ptr<platform::AudioCaptureStream> recordMonitor(platform::AudioCapture::BlockHandler handler)
{
    platform::AudioCapture &capture = platform::AudioCapture::system();
    platform::AudioCaptureRequest request;
    request.sourceName = capture.defaultOutputMonitorName().value_or(QString());
    request.channels = 2;
    request.sampleRate = kRate;
    request.blockMilliseconds = 5;
    return capture.start(request, std::move(handler));
}

// The monitor's sound (its left channel).
struct Monitor {
    QMutex mutex;
    std::vector<float> left;
    std::unique_ptr<platform::AudioCaptureStream> stream;

    void start()
    {
        stream = recordMonitor([this](const platform::AudioBlock &block) {
            QMutexLocker lock(&mutex);
            for (int i = 0; i < block.frames; ++i)
                left.push_back(block.samples[std::size_t(i) * std::size_t(block.channels)]);
        });
    }
    void stop() { stream->stop(); }

    double rms(std::size_t from, std::size_t to)
    {
        QMutexLocker lock(&mutex);
        to = std::min(to, left.size());
        double sum = 0;
        for (std::size_t i = from; i < to; ++i)
            sum += double(left[i]) * left[i];
        return to > from ? std::sqrt(sum / double(to - from)) : 0;
    }
    // RMS of the loudest half second.
    double loudest()
    {
        std::size_t size = 0;
        {
            QMutexLocker lock(&mutex);
            size = left.size();
        }
        double best = 0;
        for (std::size_t at = 0; at + kRate / 2 <= size; at += kRate / 20)
            best = std::max(best, rms(at, at + kRate / 2));
        return best;
    }
};

std::shared_ptr<PlaybackBundle> voiceBundle(const QString &path, double seconds)
{
    auto bundle = std::make_shared<PlaybackBundle>();
    media::TimelineAudioPlan::Source source;
    source.role = media::TimelineAudioPlan::Role::voice;
    source.path = path;
    source.channels = 1;
    source.duration = seconds;
    bundle->audio.sources = { source };
    bundle->endTime = seconds;
    return bundle;
}

TEST(IntegrationPreviewSound, aVoiceAtHalfLevelMeasuresSixDecibelsDown)
{
    QTemporaryDir dir;
    FFmpegPreviewPlayer player;
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.hasSound(); }, 5000));
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    ombrix::test::writeTone(tone, 1.0, 440, 0.4, kRate, 1, media::ContainerFormat::Wav);
    double levels[2] = {};
    for (int run = 0; run < 2; ++run) {
        player.install(voiceBundle(tone, 1.0));
        player.setLevels({ 1, run == 0 ? 1.0f : 0.5f, 1 });
        ASSERT_TRUE(QTest::qWaitFor([&] { return player.status().kind != PlayerItemStatus::Kind::unknown; }, 5000));
        Monitor level;
        level.start();
        QTest::qWait(300);
        player.play();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player.isPlaying(); }, 10000));
        QTest::qWait(300);
        level.stop();
        levels[run] = level.loudest();
    }
    ASSERT_GT(levels[0], 0.1);
    EXPECT_NEAR(20 * std::log10(levels[1] / levels[0]), -6.02, 0.5);
}

qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

TEST(IntegrationPreviewSound, toneBurstsAreHeardWithTheirFlashFrames)
{
    // A counter movie, silent but for a 0.1 s burst on each second from 2 s (the sink
    // settles on the stream's latency first): the frames 60, 90 and 120 flash with
    // their sound.
    constexpr int kFps = 30;
    constexpr double kLength = 5;
    const double bursts[] = { 2, 3, 4 };
    ombrix::test::MovieSpec spec;
    spec.size = QSize(320, 240);
    spec.frames = int(kLength) * kFps;
    spec.keyframeInterval = kFps;
    spec.sound = [&](double t) {
        for (const double at : bursts) {
            if (t >= at && t < at + 0.1)
                return 0.5 * std::sin(2 * M_PI * 440 * (t - at));
        }
        return 0.0;
    };
    const ombrix::test::CounterMovieFile movie(spec);
    auto bundle = std::make_shared<PlaybackBundle>();
    bundle->segments = { { movie.movie, 0, 0, kLength } };
    bundle->filledRanges = { { 0, kLength } };
    bundle->endTime = kLength;
    media::TimelineAudioPlan::Source sound;
    sound.role = media::TimelineAudioPlan::Role::recording;
    sound.path = movie.movie;
    sound.channels = 2;
    sound.duration = kLength;
    bundle->audio.sources = { sound };

    FFmpegPreviewPlayer player;
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.hasSound(); }, 5000));
    player.install(bundle);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.status().kind != PlayerItemStatus::Kind::unknown; }, 5000));
    std::optional<bool> sought;
    player.seek(0, 0, 0, [&](bool finished) { sought = finished; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return sought.has_value(); }, 5000));

    // The monitor's blocks with the time each arrived. The null sink hands its monitor
    // what it plays as it plays it, so arrival is when the sound was heard. (The
    // blocks' own stamps are not: they count from the latency the monitor reported at
    // its first read, which is the idle sink's, hundreds of milliseconds.)
    QMutex mutex;
    std::vector<std::pair<qint64, std::vector<float>>> blocks;
    std::unique_ptr<platform::AudioCaptureStream> stream = recordMonitor([&](const platform::AudioBlock &block) {
        const qint64 arrivedNs = monotonicNs();
        std::vector<float> left(std::size_t(block.frames));
        for (int i = 0; i < block.frames; ++i)
            left[std::size_t(i)] = block.samples[std::size_t(i) * std::size_t(block.channels)];
        QMutexLocker lock(&mutex);
        blocks.emplace_back(arrivedNs - qint64(block.frames) * 1000000000LL / kRate, std::move(left));
    });
    QTest::qWait(500);

    // When each flash frame reached the screen: the first display tick that hands it out.
    std::map<int, qint64> shownNs;
    QObject::connect(&player, &PreviewPlayer::frameReady, [&](double t) {
        const render::DecodedFramePtr frame = player.picture(t);
        if (frame) {
            const std::optional<int> counter = ombrix::test::readCounter(frame->image);
            if (counter && !shownNs.count(*counter))
                shownNs[*counter] = monotonicNs();
        }
    });
    player.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.isPlaying(); }, 10000));
    QTest::qWait(300);
    stream->stop();

    // The onset of each burst on the monitor: the first loud sample after silence.
    std::vector<qint64> onsets;
    {
        QMutexLocker lock(&mutex);
        qint64 quietSince = 0;
        for (const auto &[startNs, left] : blocks) {
            for (std::size_t i = 0; i < left.size(); ++i) {
                const qint64 at = startNs + qint64(i) * 1000000000LL / kRate;
                if (std::abs(left[i]) > 0.05) {
                    if (at - quietSince > 500000000LL)
                        onsets.push_back(at);
                    quietSince = at;
                }
            }
        }
    }
    ASSERT_EQ(onsets.size(), std::size(bursts));
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        const int flash = int(std::lround(bursts[i] * kFps));
        ASSERT_TRUE(shownNs.count(flash)) << flash;
        SCOPED_TRACE(flash);
        EXPECT_NEAR(double(onsets[i] - shownNs[flash]) / 1e6, 0.0, 40.0) << "ms from the frame to its sound";
    }
}

} // namespace
} // namespace ombrix::editor
