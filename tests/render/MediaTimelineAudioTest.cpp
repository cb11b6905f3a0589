// The three mixers of an export's sound on generated takes: levels, length, sync
// with the picture through clips, gaps and speed changes, and click sounds.
#include "render/TimelineAudio.h"

#include "media/AudioMixWriter.h"
#include "media/AudioReader.h"
#include "media/CursorClickSound.h"
#include "media/Demuxer.h"
#include "media/EncoderFactory.h"
#include "media/FFmpegAudioMux.h"
#include "media/FFmpegTool.h"
#include "media/FrameExtractor.h"
#include "media/TimelineAudioComposer.h"
#include "render/ExportPresets.h"
#include "render/ExportTimeMap.h"
#include "render/frames/FrameWriter.h"
#include "render/SceneRenderSnapshot.h"

#include "MediaFixtures.h"
#include "RenderTestSupport.h"
#include "TempHome.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace ombrix;
using namespace ombrix::render;
using media::TimelineAudioPlan;

namespace {

// Every helper below turns seconds into a sample index by multiplying with this rate, so decoded
// sound has to arrive at exactly this rate whatever the file was written with.
constexpr int kRate = 48000;

// Returns interleaved stereo, left sample first, so the left sample of frame i sits at index 2 *
// i. The measuring helpers below rely on that layout and look at the left channel alone.
std::vector<float> decodeStereo(const QString &path)
{
    media::AudioReader reader(path, media::AudioFormat { kRate, 2, media::SampleFormat::Float });
    return reader.readAllFloat();
}

// The amplitude of `hz` in the left channel over [seconds, seconds + 50 ms), Hann
// windowed.
double level(const std::vector<float> &stereo, double seconds, double hz, double window = 0.05)
{
    // At 0.5 s the window starts at frame 24000 and, with the default 50 ms, covers 2400 frames.
    // That gives a resolution of 20 Hz, so the tones of 440, 1000 and 2500 Hz used here are far
    // enough apart to be measured one by one in a single mix.
    const qint64 from = std::llround(seconds * kRate);
    const qint64 n = std::llround(window * kRate);
    const double w = 2 * std::numbers::pi * hz / kRate;
    double s1 = 0, s2 = 0, weights = 0;
    const double coefficient = 2 * std::cos(w);
    // Goertzel on the windowed samples.
    for (qint64 i = 0; i < n; ++i) {
        // Frames past the end count as silence, so an output that is too short lowers the measured
        // level instead of reading outside the vector.
        const size_t at = size_t(from + i) * 2;
        const double sample = at < stereo.size() ? stereo[at] : 0.0;
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1));
        // The window weakens the samples towards its ends. Summing its weights, about n / 2 in
        // total, lets the result be scaled back to the true amplitude.
        weights += hann;
        const double s0 = sample * hann + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude of the one frequency, taken from the last two filter states. A sine of
    // amplitude A yields a magnitude of A * weights / 2, which explains the factor 2 in the
    // return. Rounding can push the power of a near-silent window just below zero, so it is
    // clamped before the root.
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / weights;
}

// For amplitude ratios: 2 gives about 6 dB, and the 0.5 dB tolerance used below allows roughly 6
// percent. A ratio of zero gives minus infinity, which fails a nearness check as it should.
double dB(double ratio)
{
    return 20 * std::log10(ratio);
}

// Largest absolute left sample in [from, to). The loop ends with the data, and a range without
// samples returns 0.
double peak(const std::vector<float> &stereo, double from, double to)
{
    double p = 0;
    for (qint64 i = std::llround(from * kRate); i < std::llround(to * kRate) && size_t(i) * 2 < stereo.size(); ++i)
        p = std::max(p, double(std::fabs(stereo[size_t(i) * 2])));
    return p;
}

// The first time after `from` at which the left channel exceeds `threshold`.
std::optional<double> onset(const std::vector<float> &stereo, double from, double threshold)
{
    // A start before zero is moved to the first frame. The crossing comes slightly after the true
    // start of a sound: a 1 kHz tone of amplitude 0.5 needs about 32 microseconds to reach a
    // threshold of 0.1, which is negligible against the tolerances used with it.
    for (size_t i = size_t(std::max<qint64>(0, std::llround(from * kRate))); i * 2 < stereo.size(); ++i) {
        if (std::fabs(stereo[i * 2]) > threshold)
            return double(i) / kRate;
    }
    return std::nullopt;
}

// Fingerprint of a video stream: a digest of each packet's bytes and its time. Two equal values
// mean the pictures were copied without being encoded again, reordered or shifted in time.
struct VideoPackets {
    QList<QByteArray> digests;
    QList<qint64> pts;
    friend bool operator==(const VideoPackets &, const VideoPackets &) = default;
};

VideoPackets videoPackets(const QString &path)
{
    media::Demuxer demuxer(path);
    const int stream = demuxer.bestStream(media::MediaKind::Video);
    // With the other streams deselected, the loop below sees video packets alone, so an added
    // sound track cannot change the result.
    demuxer.selectOnly({ stream });
    VideoPackets packets;
    media::Packet packet;
    const media::Rational tb = demuxer.stream(stream).timeBase;
    while (demuxer.read(packet)) {
        packets.digests << QCryptographicHash::hash(
            QByteArrayView(reinterpret_cast<const char *>(packet.data()), packet.size()), QCryptographicHash::Sha1);
        // Times are compared in microseconds because two containers may count in different time
        // bases. A packet at 512/15360 s and one at 1/30 s both become 33333.
        packets.pts << std::llround(double(packet.pts()) * tb.toDouble() * 1e6);
    }
    return packets;
}

// Empty when the file has no stream of this kind or when the stream reports no duration.
std::optional<double> streamDuration(const QString &path, media::MediaKind kind)
{
    media::Demuxer demuxer(path);
    const int stream = demuxer.bestStream(kind);
    return stream < 0 ? std::nullopt : demuxer.stream(stream).durationSeconds;
}

// Three implementations that take the same video, plan and output path, so each expectation below
// can be put to all of them unchanged.
enum class Mixer { native, composition, ffmpeg };
const char *name(Mixer mixer)
{
    return mixer == Mixer::native ? "native" : mixer == Mixer::composition ? "composition" : "ffmpeg";
}

// Runs one mixer; false when ffmpeg is wanted but not installed.
bool runMixer(Mixer mixer, const QString &video, const TimelineAudioPlan &plan, const QString &output)
{
    switch (mixer) {
    case Mixer::native:
        return media::AudioMixWriter().mix(video, plan, output);
    case Mixer::composition:
        return media::composeTimelineAudio(video, plan, output);
    case Mixer::ffmpeg:
        if (const auto ffmpeg = media::FFmpegTool::locate(QStringLiteral("ffmpeg")))
            return media::muxAudioWithFFmpeg(*ffmpeg, video, plan, output);
        return false;
    }
    return false;
}

// The list leaves ffmpeg out when it is not installed, so runMixer's false for a missing tool does
// not turn into a test failure. The native mixer comes first, which makes its levels the reference
// for the comparison between mixers.
QList<Mixer> mixers()
{
    QList<Mixer> all { Mixer::native, Mixer::composition };
    if (media::FFmpegTool::locate(QStringLiteral("ffmpeg")))
        all << Mixer::ffmpeg;
    return all;
}

model::AudioClip voiceClip(const QString &path, double start, double duration, float volume)
{
    model::AudioClip clip;
    clip.id = QUuid::createUuid();
    clip.startTime = start;
    clip.duration = duration;
    clip.url = QUrl::fromLocalFile(path);
    clip.volume = volume;
    return clip;
}

// The phase follows absolute time, so at a whole second a tone with a whole number of hertz starts
// from zero and rises. The beeps below therefore begin without a jump.
double sine(double hz, double amplitude, double t)
{
    return amplitude * std::sin(2 * std::numbers::pi * hz * t);
}

} // namespace

// Each source has its own frequency, so its gain can be read out of the finished mix. The plan
// names the recording, voice and music files as sound sources, while the mixers get a separate
// file that contributes the picture alone.
TEST(MediaTimelineAudio, TheThreeMixersGiveEverySourceItsGainAndAgree)
{
    QTemporaryDir dir;
    ombrix::test::MovieSpec recording;
    recording.frames = 120; // 4 s
    recording.toneHz = 440;
    recording.toneAmplitude = 0.25;
    const QString recordingPath = dir.filePath(QStringLiteral("recording.mp4"));
    ombrix::test::writeCounterMovie(recordingPath, recording);
    ombrix::test::MovieSpec silent = recording;
    silent.toneHz = 0;
    const QString videoOnly = dir.filePath(QStringLiteral("video-only.mp4"));
    ombrix::test::writeCounterMovie(videoOnly, silent);
    const QString voice = dir.filePath(QStringLiteral("voice.m4a"));
    ombrix::test::writeTone(voice, 1.5, 1000, 0.25);
    const QString music = dir.filePath(QStringLiteral("music.wav"));
    // The music runs for 5 s at 44100 Hz, so a mixer has to resample it and also cut it at the 4 s
    // end of the export.
    ombrix::test::writeTone(music, 5, 2500, 0.25, 44100, 2, media::ContainerFormat::Wav);

    SceneRenderSnapshot snapshot;
    snapshot.videoURL = QUrl::fromLocalFile(recordingPath);
    snapshot.trimEnd = 4;
    snapshot.voiceClips = { voiceClip(voice, 2, 1.5, 0.5f) };
    // The mute covers 1 s to 1.5 s of the recording. The music is expected to go on through it, as
    // the last measure checks.
    snapshot.muteRegions = { { QUuid::createUuid(), 1, 1.5 } };
    snapshot.backgroundMusicURL = QUrl::fromLocalFile(music);
    snapshot.backgroundMusicVolume = 0.15f;
    const TimelineAudioPlan plan = timelineAudioPlan(snapshot, 30);
    // 4 s are 192000 samples. Voice, music and mute each change the sound, so the recording's
    // packets cannot simply be copied.
    EXPECT_EQ(plan.outputSamples, 4 * kRate);
    EXPECT_FALSE(plan.passthrough);

    // One probe of the mix: a 50 ms window from `at`, the frequency to look for and the linear
    // amplitude it should have. The expected value is source amplitude times gain, such as 0.25 *
    // 0.5 = 0.125 for the voice and 0.25 * 0.15 = 0.0375 for the music.
    struct Measure {
        const char *what;
        double at;
        double hz;
        double expected; // 0: nothing
    };
    const Measure measures[] = {
        { "recording", 0.5, 440, 0.25 },
        { "recording after the mute", 1.7, 440, 0.25 },
        { "mute", 1.2, 440, 0 },
        { "mute end", 1.42, 440, 0 },
        { "voice at 0.5", 2.5, 1000, 0.125 },
        { "no voice before it", 1.7, 1000, 0 },
        { "music at 0.15", 0.5, 2500, 0.0375 },
        { "music in the mute", 1.2, 2500, 0.0375 },
    };
    const VideoPackets original = videoPackets(videoOnly);
    // Per measure, one level for each mixer in the order they ran, kept for the cross-check after
    // the loop.
    QMap<QString, QList<double>> levels;
    for (Mixer mixer : mixers()) {
        SCOPED_TRACE(name(mixer));
        const QString output = dir.filePath(QStringLiteral("%1.mp4").arg(QLatin1String(name(mixer))));
        ASSERT_TRUE(runMixer(mixer, videoOnly, plan, output));
        const std::vector<float> sound = decodeStereo(output);
        for (const Measure &m : measures) {
            SCOPED_TRACE(m.what);
            const double got = level(sound, m.at, m.hz);
            if (m.expected > 0) {
                EXPECT_NEAR(dB(got / m.expected), 0, 0.5) << got;
            } else {
                EXPECT_LT(got, 0.25 * 0.003) << got; // -50 dB
            }
            levels[QString::fromLatin1(m.what)] << got;
        }
        // Adding sound must leave the video stream as it was, packet for packet.
        EXPECT_EQ(videoPackets(output), original);
        const auto audio = streamDuration(output, media::MediaKind::Audio);
        ASSERT_TRUE(audio);
        // The length must be right to a single sample. An encoder that works in blocks of 1024
        // samples, as AAC does, would need 187.5 of them for 192000, so a length rounded up to
        // whole blocks fails here.
        EXPECT_NEAR(*audio, 4.0, 1.0 / kRate);
    }
    for (auto it = levels.cbegin(); it != levels.cend(); ++it) {
        const QList<double> &values = it.value();
        // Ratios between near-silent levels say nothing, so those measures are skipped. The limit
        // of 0.01 separates the quietest expected tone, 0.0375, from the 0.00075 allowed for
        // silence.
        if (values.first() < 0.01)
            continue;
        for (double v : values)
            EXPECT_NEAR(dB(v / values.first()), 0, 0.5) << it.key().toStdString();
    }
}

// Recording and voice carry the same 440 Hz tone at 0.25 each, so a plain sum peaks at 0.5. A
// mixer that divided by the number of sources would give 0.25 and fail.
TEST(MediaTimelineAudio, SourcesAreSummedWithoutNormalising)
{
    QTemporaryDir dir;
    ombrix::test::MovieSpec recording;
    recording.frames = 60;
    recording.toneAmplitude = 0.25;
    const QString recordingPath = dir.filePath(QStringLiteral("recording.mp4"));
    ombrix::test::writeCounterMovie(recordingPath, recording);
    recording.toneHz = 0;
    const QString videoOnly = dir.filePath(QStringLiteral("video-only.mp4"));
    ombrix::test::writeCounterMovie(videoOnly, recording);
    const QString voice = dir.filePath(QStringLiteral("voice.wav"));
    ombrix::test::writeTone(voice, 2, 440, 0.25, 48000, 2, media::ContainerFormat::Wav);

    SceneRenderSnapshot snapshot;
    snapshot.videoURL = QUrl::fromLocalFile(recordingPath);
    snapshot.trimEnd = 2;
    snapshot.voiceClips = { voiceClip(voice, 0, 2, 1) };
    const TimelineAudioPlan plan = timelineAudioPlan(snapshot, 30);
    for (Mixer mixer : mixers()) {
        SCOPED_TRACE(name(mixer));
        const QString output = dir.filePath(QStringLiteral("%1.mp4").arg(QLatin1String(name(mixer))));
        ASSERT_TRUE(runMixer(mixer, videoOnly, plan, output));
        // Measured over the middle second, away from the start and end of the sound.
        EXPECT_NEAR(peak(decodeStereo(output), 0.5, 1.5), 0.5, 0.03);
    }
}

namespace {

// Beeps of 1 kHz, 30 ms long, at every whole second of the recording.
double beeps(double t)
{
    // The fraction of the current second: t = 4.01 gives 0.01 and sounds, t = 4.5 gives 0.5 and is
    // silent.
    const double into = t - std::floor(t);
    return into < 0.03 ? sine(1000, 0.5, t) : 0.0;
}

// The output time at which the timeline time `t` plays.
double outputTimeOf(const ExportTimeMap &map, double t)
{
    // Finds the inverse of the time map by bisection, which needs timelineTime to never decrease.
    // Sixty halvings shrink a range of a few seconds to the limits of a double. A timeline time
    // outside the map ends up at the nearer end of the output.
    double lo = 0, hi = map.outputDuration();
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (map.timelineTime(mid) < t ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

model::SpeedRamp ramp(double start, double end, double speed)
{
    return { QUuid::createUuid(), start, end, speed };
}

} // namespace

TEST(MediaTimelineAudio, BeepsStayInStepWithThePictureThroughClipsGapsAndRamps)
{
    ombrix::test::TempHome home;
    QTemporaryDir dir;
    ombrix::test::MovieSpec recording;
    recording.frames = 240; // 8 s
    recording.sound = beeps;
    recording.channels = 1;
    const QString recordingPath = dir.filePath(QStringLiteral("screen.mp4"));
    ombrix::test::writeCounterMovie(recordingPath, recording);

    SceneRenderSnapshot snapshot;
    snapshot.videoURL = QUrl::fromLocalFile(recordingPath);
    snapshot.clipBaseDirectory = QUrl::fromLocalFile(dir.path() + QLatin1Char('/'));
    snapshot.background = model::BackgroundStyle::none;
    snapshot.videoSize = QSizeF(320, 240);
    // Source 4...5.9 first, then a second of gap, then source 0.95...2.85.
    snapshot.clips = { render::test::clip(4, 5.9), render::test::clip(0.95, 2.85, 1) };
    snapshot.trimEnd = 4.8;
    // Counted on the timeline, the first ramp plays one second in half a second and the second
    // plays half a second in one, so the changes cancel in the total of 4.8 s but shift the beeps
    // in between.
    snapshot.speedRamps = { ramp(0.5, 1.5, 2), ramp(3.5, 4.0, 0.5) };
    const ExportTimeMap map(snapshot);
    const int fps = 30;
    const TimelineAudioPlan plan = timelineAudioPlan(snapshot, fps, { {}, {}, false });
    // The sound length follows from the whole number of video frames, not from the raw duration,
    // so both streams end together. For example, 144 frames at 30 fps are 230400 samples.
    EXPECT_EQ(plan.outputSamples, std::llround(double(map.frameCount(fps)) / fps * kRate));

    // The picture, through the real frame writer.
    exporting::ExportProfile profile;
    profile.size = QSizeF(320, 240);
    profile.fps = fps;
    profile.bitrate = 2'000'000;
    const QString videoOnly = dir.filePath(QStringLiteral("video-only.mp4"));
    // Software encoders keep the picture independent of the hardware of the machine running the
    // test.
    const media::EncoderFactory encoders = media::EncoderFactory().softwareOnly();
    // The picture is rendered once, before the loop, so every mixer is checked against the same
    // frames.
    renderFramesAttempt(
        FramesAttempt { snapshot, profile, videoOnly, FrameRange { 0, map.frameCount(fps) }, encoders, {}, {} });

    // Timeline times of the beeps: source 4 at 0, 5 at 1, 1 at 2.95, 2 at 3.95.
    const double beepTimeline[] = { 0, 1, 2.95, 3.95 };
    const double beepSource[] = { 4, 5, 1, 2 };
    media::FrameExtractor pictures(videoOnly);
    for (Mixer mixer : mixers()) {
        SCOPED_TRACE(name(mixer));
        const QString output = dir.filePath(QStringLiteral("%1.mp4").arg(QLatin1String(name(mixer))));
        ASSERT_TRUE(runMixer(mixer, videoOnly, plan, output));
        const std::vector<float> sound = decodeStereo(output);
        EXPECT_NEAR(*streamDuration(output, media::MediaKind::Audio), double(map.frameCount(fps)) / fps, 1.0 / kRate);
        for (size_t b = 0; b < std::size(beepTimeline); ++b) {
            SCOPED_TRACE(b);
            // With the ramps applied the beeps are expected at about 0, 0.75, 2.45 and 3.9 s of
            // the output.
            const double expected = outputTimeOf(map, beepTimeline[b]);
            // The search begins 0.1 s early so that a beep that comes too soon is found and
            // measured. The previous beep has long ended by then.
            const std::optional<double> heard = onset(sound, std::max(0.0, expected - 0.1), 0.1);
            ASSERT_TRUE(heard);
            EXPECT_NEAR(*heard, expected, 0.021);
            // The first beep sits at the very start of the output, where a lead-in added by an
            // encoder and not compensated would show as a late onset.
            if (b == 0) {
                EXPECT_LT(*heard, 0.021);
            }
            // The picture at that instant shows the source frame of the beep.
            const std::optional<int> counter = ombrix::test::readCounter(pictures.imageAt(*heard + 0.001));
            ASSERT_TRUE(counter);
            // The counter is a frame number of the recording, so dividing by the frame rate gives
            // source seconds. The tolerance is one and a half frames plus the timing slack of the
            // sound, about 0.071 s, since at double speed neighbouring output frames lie two
            // source frames apart.
            EXPECT_NEAR(double(*counter) / fps, beepSource[b], 1.5 / fps + 0.021);
        }
    }
}

TEST(MediaTimelineAudio, OnlySoundingClicksPlayAtTheirGain)
{
    ombrix::test::TempHome home;
    QTemporaryDir dir;
    ombrix::test::MovieSpec recording;
    recording.frames = 150; // 5 s, no sound
    recording.toneHz = 0;
    const QString recordingPath = dir.filePath(QStringLiteral("screen.mp4"));
    ombrix::test::writeCounterMovie(recordingPath, recording);
    const QString videoOnly = dir.filePath(QStringLiteral("video-only.mp4"));
    ombrix::test::writeCounterMovie(videoOnly, recording);

    // A click without its own sound setting follows the setting of the take; an explicit false
    // silences that one click.
    auto click = [](double time, bool enabled = true, std::optional<bool> sound = std::nullopt) {
        model::ClickAnnotation c;
        c.id = QUuid::createUuid();
        c.time = time;
        c.enabled = enabled;
        c.clickSoundEnabled = sound;
        return c;
    };
    SceneRenderSnapshot snapshot;
    snapshot.videoURL = QUrl::fromLocalFile(recordingPath);
    snapshot.clipBaseDirectory = QUrl::fromLocalFile(dir.path() + QLatin1Char('/'));
    // Source 0...2 and 3...5 back to back: source 2.5 is cut away.
    snapshot.clips = { render::test::clip(0, 2), render::test::clip(3, 5) };
    snapshot.trimStart = 0.5;
    snapshot.trimEnd = 4;
    // With the recording turned down and no voice or music, clicks are the sole reason for the
    // plan to have audio.
    snapshot.originalAudioVolume = 0;
    snapshot.cursorClickSounds = true;
    snapshot.cursorClickSoundVolume = 0.5f;
    // The clicks at 1.5 and 1.8 are switched off in two different ways, 2.5 lies in the cut, and
    // 0.2 comes before the trim start. The one at 4.5 is listed before the one at 3.5, so the plan
    // must also put the times in order.
    snapshot.annotations
        = { click(1.0), click(1.5, false), click(1.8, true, false), click(2.5), click(0.2), click(4.5), click(3.5) };
    const TimelineAudioPlan plan = timelineAudioPlan(snapshot, 30, { {}, {}, false });
    // Source 1.0 plays at timeline 1.0 (output 0.5); source 3.5 at timeline 2.5 (output 2.0);
    // source 4.5 at timeline 3.5 (output 3.0).
    EXPECT_EQ(plan.clickTimes, (QList<double> { 0.5, 2.0, 3.0 }));
    ASSERT_TRUE(plan.hasAudio());

    // About 0.145. The second factor has to match cursorClickSoundVolume above.
    const double clickPeak = 0.2898 * 0.5;
    for (Mixer mixer : mixers()) {
        SCOPED_TRACE(name(mixer));
        const QString output = dir.filePath(QStringLiteral("%1.mp4").arg(QLatin1String(name(mixer))));
        ASSERT_TRUE(runMixer(mixer, videoOnly, plan, output));
        const std::vector<float> sound = decodeStereo(output);
        for (double at : plan.clickTimes) {
            SCOPED_TRACE(at);
            const std::optional<double> heard = onset(sound, at - 0.1, 0.01);
            ASSERT_TRUE(heard);
            EXPECT_NEAR(*heard, at, 0.021);
            EXPECT_NEAR(dB(peak(sound, at - 0.01, at + 0.04) / clickPeak), 0, 0.5);
        }
        // Nothing else sounds.
        EXPECT_LT(peak(sound, 0, 0.4), 0.001);
        // This quiet stretch covers output 1.0 and 1.3, where the two silenced clicks would have
        // played.
        EXPECT_LT(peak(sound, 0.6, 1.9), 0.001);
        EXPECT_LT(peak(sound, 2.1, 2.9), 0.001);
        EXPECT_LT(peak(sound, 3.1, 3.5), 0.001);
    }

    // Off for the take, or too quiet: no clicks and so nothing to mix.
    snapshot.cursorClickSounds = false;
    EXPECT_FALSE(timelineAudioPlan(snapshot, 30, { {}, {}, false }).hasAudio());
    snapshot.cursorClickSounds = true;
    // A volume this low counts as off: the clicks are left out of the plan instead of being mixed
    // almost inaudibly.
    snapshot.cursorClickSoundVolume = 0.001f;
    EXPECT_FALSE(timelineAudioPlan(snapshot, 30, { {}, {}, false }).hasAudio());
}

TEST(MediaTimelineAudio, ThePassthroughCopiesTheRecordingsPacketsOnlyWhenNothingChangesThem)
{
    QTemporaryDir dir;
    ombrix::test::MovieSpec recording;
    recording.frames = 90;
    const QString recordingPath = dir.filePath(QStringLiteral("recording.mp4"));
    ombrix::test::writeCounterMovie(recordingPath, recording);
    recording.toneHz = 0;
    const QString videoOnly = dir.filePath(QStringLiteral("video-only.mp4"));
    ombrix::test::writeCounterMovie(videoOnly, recording);

    SceneRenderSnapshot snapshot;
    snapshot.videoURL = QUrl::fromLocalFile(recordingPath);
    snapshot.trimEnd = 3;
    const TimelineAudioPlan plan = timelineAudioPlan(snapshot, 30);
    // The trim covers the whole recording and no volume, ramp, gap, mute or extra source touches
    // it, so its sound can be taken over as it is.
    ASSERT_TRUE(plan.passthrough);
    const QString output = dir.filePath(QStringLiteral("original-audio.mp4"));
    ASSERT_TRUE(media::composeTimelineAudio(videoOnly, plan, output));
    EXPECT_EQ(videoPackets(output), videoPackets(videoOnly));
    const std::vector<float> sound = decodeStereo(output);
    EXPECT_NEAR(dB(level(sound, 1.0, 440) / 0.25), 0, 0.5);
    // Copied packets can only be cut at packet borders, so the length is held less strictly here
    // than the single sample demanded of mixed sound.
    EXPECT_NEAR(*streamDuration(output, media::MediaKind::Audio), 3.0, 0.022);

    // One edit that rules the copy out. Each is applied to a fresh copy of the snapshot that does
    // pass, so a case blocks the copy by itself and not through an earlier edit.
    struct Case {
        const char *name;
        std::function<void(SceneRenderSnapshot &)> edit;
    };
    const Case blocked[] = {
        { "volume", [](SceneRenderSnapshot &s) { s.originalAudioVolume = 0.9f; } },
        { "ramp", [](SceneRenderSnapshot &s) { s.speedRamps = { ramp(1, 2, 2) }; } },
        { "gap",
            [](SceneRenderSnapshot &s) {
                s.clipBaseDirectory = QUrl::fromLocalFile(QFileInfo(s.videoURL.toLocalFile()).absolutePath() + '/');
                // Half a second of gap before the clip needs silence that the recording's packets
                // do not contain.
                s.clips = { model::Clip { QUuid::createUuid(), QStringLiteral("recording.mp4"), 0, 2, 0.5 } };
            } },
        { "mute",
            [](SceneRenderSnapshot &s) {
                s.muteRegions = { { QUuid::createUuid(), 1, 2 } };
            } },
    };
    for (const Case &c : blocked) {
        SCOPED_TRACE(c.name);
        SceneRenderSnapshot s = snapshot;
        c.edit(s);
        EXPECT_FALSE(timelineAudioPlan(s, 30, { {}, {}, false }).passthrough);
    }
}
