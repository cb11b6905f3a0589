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
#include <vector>

namespace ombrix::editor {
namespace {

using namespace ombrix::editor::test;

constexpr int kRate = 48000;

// The monitor's sound (its left channel).
struct Monitor {
    QMutex mutex;
    std::vector<float> left;
    std::unique_ptr<platform::AudioCaptureStream> stream;

    void start()
    {
        platform::AudioCapture &capture = platform::AudioCapture::system();
        platform::AudioCaptureRequest request;
        request.sourceName = capture.defaultOutputMonitorName().value_or(QString());
        request.channels = 2;
        request.sampleRate = kRate;
        request.blockMilliseconds = 5;
        stream = capture.start(request, [this](const platform::AudioBlock &block) {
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
    ASSERT_TRUE(player.hasSound());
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

} // namespace
} // namespace ombrix::editor
