// The microphone track written from a scripted sound server into real files.
#include "capture/MicTrackRecorder.h"
#include "media/AudioReader.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"
#include "platform/fake/FakeAudioCapture.h"

#include "MediaFixtures.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

using namespace ombrix;
using namespace ombrix::capture;

namespace {

constexpr qint64 kSecondNs = 1'000'000'000;
// Well above zero, so that a test can deliver sound stamped before the session, such as 3 s
// earlier at 47 s, without negative times.
constexpr qint64 kSessionStartNs = 50 * kSecondNs;

// Joins a scripted sound server to a recorder writing into a temporary folder. A test starts the
// recorder, pushes stamped blocks through the server by hand, stops, and then reads the file back.
// Time comes only from the stamps on the blocks, so 1.5 s of sound needs no 1.5 s of waiting.
class MediaMicTrackRecorder : public ::testing::Test {
protected:
    MediaMicTrackRecorder()
    {
        audio.sourceList = {
            { QStringLiteral("sink.monitor"), QStringLiteral("Monitor of Sink"), true, 2, 48000 },
            { QStringLiteral("mic.default"), QStringLiteral("Default Mic"), false, 2, 48000 },
            { QStringLiteral("mic.usb"), QStringLiteral("USB Mic"), false, 1, 44100 },
        };
        audio.defaultSource = QStringLiteral("mic.default");
        // Time zero of the file is fixed here, before any test calls start(), so block times can
        // be given relative to kSessionStartNs.
        recorder.setSessionStart(kSessionStartNs);
    }

    QString path(const QString &name = QStringLiteral("mic.m4a")) const { return dir.filePath(name); }

    // `seconds` of the harness's tone (440 Hz at amplitude 0.25) in 20 ms blocks from
    // `startNs`.
    void playTone(double seconds, qint64 startNs)
    {
        const int block = 960;
        // 960 samples at 48 kHz are 20 ms, so 1.5 s gives 75 blocks. Rounding keeps a product that
        // lands just under a whole number from losing a block.
        const qint64 blocks = std::llround(seconds * 48000 / block);
        std::vector<float> samples(block);
        for (qint64 b = 0; b < blocks; ++b) {
            // The phase runs on across blocks and across calls, so the sine has no jump at a
            // block's edge that would disturb the measured pitch.
            for (int i = 0; i < block; ++i)
                samples[size_t(i)] = float(0.25 * std::sin(2 * std::numbers::pi * 440 * double(m_phase + i) / 48000));
            // Each stamp is worked out from the block's index and not added up, so no rounding
            // error builds up: block 3 is exactly 60,000,000 ns after `startNs`.
            audio.deliverSamples(samples, startNs + b * block * kSecondNs / 48000);
            m_phase += block;
        }
    }

    // The name is "Mic" whatever the identifier, and no scripted source is called that, so a match
    // can only come from the identifier.
    static CaptureDevice mic(const QString &id)
    {
        return CaptureDevice { CaptureDevice::Kind::microphone, id, QStringLiteral("Mic") };
    }

    QTemporaryDir dir;
    // Declared before the recorder, which holds on to this server: members are destroyed in
    // reverse order, so the recorder goes first.
    platform::FakeAudioCapture audio;
    MicTrackRecorder recorder { audio };

private:
    // Samples of tone played so far in this test; gtest builds a new fixture for each test, so it
    // starts at zero every time.
    qint64 m_phase = 0;
};

// Measures the tone without `edgeSeconds` at either end, where the encoder's ramps or led-in
// silence would pull the level down. A file with nothing left between the edges, 9600 samples or
// fewer at the default 0.1 s, gives an empty measure, which then fails the caller's level check
// instead of reading out of range.
test::ToneMeasure measureMiddle(const QString &file, double edgeSeconds = 0.1)
{
    media::AudioReader reader(file, media::AudioFormat { 48000, 1, media::SampleFormat::Float });
    const std::vector<float> samples = reader.readAllFloat();
    const auto edge = qsizetype(edgeSeconds * 48000);
    if (qsizetype(samples.size()) <= 2 * edge)
        return {};
    const std::vector<float> middle(samples.begin() + edge, samples.end() - edge);
    return test::measureTone(middle, 1, 48000);
}

} // namespace

TEST_F(MediaMicTrackRecorder, RecordsTheChosenMicrophoneByNameIntoMonoAac)
{
    // Has to be attached before start(), or the change to recording would be missed.
    QSignalSpy recording(&recorder, &MicTrackRecorder::isRecordingChanged);
    recorder.start(path(), mic(QStringLiteral("mic.usb")));
    ASSERT_TRUE(recorder.isRecording());
    EXPECT_EQ(recording.count(), 1);
    EXPECT_FALSE(recorder.lastError());
    EXPECT_EQ(recorder.sourceName(), QStringLiteral("mic.usb"));
    ASSERT_EQ(audio.requests().size(), 1);
    const platform::AudioCaptureRequest request = audio.requests().first();
    EXPECT_EQ(request.sourceName, QStringLiteral("mic.usb"));
    // The chosen source is listed at 44100 Hz, yet the stream is requested at 48000 Hz in mono:
    // the format is the recorder's own and does not follow the device.
    EXPECT_EQ(request.channels, 1);
    EXPECT_EQ(request.sampleRate, 48000);
    // The system's default input is only ever read.
    EXPECT_EQ(audio.defaultSource, QStringLiteral("mic.default"));

    playTone(1.5, kSessionStartNs);
    // The file is probed only after stop(), once the recording is finished and its stream has been
    // released.
    recorder.stop();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(audio.runningStreams(), 0);
    EXPECT_EQ(recorder.outputPath(), path());

    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(path());
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasAudio);
    EXPECT_FALSE(info->hasVideo);
    EXPECT_EQ(info->audioCodec, QStringLiteral("aac"));
    EXPECT_EQ(info->audioChannels, 1);
    EXPECT_EQ(info->audioSampleRate, 48000);
    ASSERT_TRUE(info->durationSeconds);
    // The tolerance of 50 ms is 2400 samples, a little over two AAC frames of 1024 samples, which
    // leaves room for the encoder's padding.
    EXPECT_NEAR(*info->durationSeconds, 1.5, 0.05);
    const test::ToneMeasure tone = measureMiddle(path());
    // The RMS of a sine is its amplitude divided by the square root of two, here 0.25 / 1.4142 =
    // 0.1768.
    EXPECT_NEAR(tone.rms, 0.25 / std::numbers::sqrt2, 0.01);
    EXPECT_NEAR(tone.frequency, 440, 3);
    EXPECT_GT(QFileInfo(path()).size(), 1024);
}

TEST_F(MediaMicTrackRecorder, TheFileStartsAtTheSessionStart)
{
    recorder.start(path(), std::nullopt);
    // Sound from before the session is cut; the first half second is led in with
    // silence because the first block came late.
    playTone(0.3, kSessionStartNs - 3 * kSecondNs);
    // This second of tone runs from 0.5 s to 1.5 s after the session start, which gives the 1.5 s
    // expected below. The earlier 0.3 s lies wholly before time zero and adds nothing.
    playTone(1.0, kSessionStartNs + kSecondNs / 2);
    recorder.stop();
    EXPECT_EQ(recorder.sessionStartNs(), kSessionStartNs);

    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(path());
    ASSERT_TRUE(info && info->durationSeconds);
    EXPECT_NEAR(*info->durationSeconds, 1.5, 0.05);
    media::AudioReader reader(path(), media::AudioFormat { 48000, 1, media::SampleFormat::Float });
    const std::vector<float> samples = reader.readAllFloat();
    ASSERT_GT(samples.size(), size_t(48000));
    // 20000 samples are about 0.42 s, which ends safely before the tone begins at sample 24000.
    const std::vector<float> lead(samples.begin(), samples.begin() + 20000);
    EXPECT_LT(test::measureTone(lead, 1, 48000).rms, 0.01);
    // Cutting 0.6 s from each end leaves about 0.6 s to 0.9 s, which is past the silent lead and
    // inside the tone.
    EXPECT_NEAR(measureMiddle(path(), 0.6).rms, 0.1768, 0.01);
}

TEST_F(MediaMicTrackRecorder, AFollowedStartBecomesTimeZeroOnceKnown)
{
    // Silence, then the tone from 0.8 s after the recorder's own start. The followed
    // start (the screen's first picture, 0.5 s after the microphone began) becomes
    // known after 0.3 s of sound, or never; then the track keeps its own.
    struct Case {
        const char *name;
        std::optional<qint64> followedNs;
        double toneAt; // in the file
    };
    // Once the followed start is known, the tone's place in the file is 0.8 - 0.5 = 0.3 s. If it
    // never is, time zero stays at the recorder's own start and the tone stays at 0.8 s.
    const Case cases[] = {
        { "known after 0.3 s", kSessionStartNs + kSecondNs / 2, 0.3 },
        { "never known", std::nullopt, 0.8 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name) + QStringLiteral(".m4a"));
        std::optional<qint64> known;
        // The callback reads `known` by reference, so setting the variable in the middle of
        // playback is enough for the recorder to learn the start; nothing else is called.
        recorder.followSessionStart([&known] { return known; });
        recorder.start(file, std::nullopt);
        constexpr int kBlock = 960;
        for (int b = 0; b < 75; ++b) { // 1.5 s
            // Block 15 begins at 0.3 s, before the followed start at 0.5 s. The sound delivered up
            // to here lies ahead of the new time zero and must not end up in the file.
            if (b == 15)
                known = c.followedNs;
            std::vector<float> samples(kBlock, 0.0f);
            for (int i = 0; i < kBlock; ++i) {
                const qint64 at = qint64(b) * kBlock + i;
                // Sample 38400, or 0.8 s, which is exactly the beginning of block 40.
                if (at >= 48000 * 8 / 10)
                    samples[size_t(i)] = float(0.25 * std::sin(2 * std::numbers::pi * 440 * double(at) / 48000));
            }
            audio.deliverSamples(samples, kSessionStartNs + qint64(b) * kBlock * kSecondNs / 48000);
        }
        recorder.stop();

        media::AudioReader reader(file, media::AudioFormat { 48000, 1, media::SampleFormat::Float }, 0, true);
        const std::vector<float> samples = reader.readAllFloat();
        // The tone passes 0.05 within about four samples of its beginning, so the first loud
        // sample marks its start far more closely than the 3 ms (144 samples) allowed below.
        const auto loud = std::find_if(samples.begin(), samples.end(), [](float v) { return std::abs(v) > 0.05f; });
        ASSERT_NE(loud, samples.end());
        EXPECT_NEAR(double(loud - samples.begin()) / 48000, c.toneAt, 0.003);
    }
}

TEST_F(MediaMicTrackRecorder, FallsBackToTheDefaultMicrophone)
{
    // The last case names a source that the server does list, but as a monitor, so it is treated
    // like a missing microphone. The same recorder serves all three cases, which also shows that
    // it can be started again after stop().
    const struct {
        const char *name;
        std::optional<CaptureDevice> choice;
    } cases[] = {
        { "no choice", std::nullopt },
        { "unplugged", mic(QStringLiteral("mic.gone")) },
        { "an output's monitor", mic(QStringLiteral("sink.monitor")) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.start(path(), c.choice);
        EXPECT_TRUE(recorder.isRecording());
        // Requests pile up over the cases, so only the last one belongs to this start.
        EXPECT_EQ(audio.requests().last().sourceName, QStringLiteral("mic.default"));
        EXPECT_EQ(recorder.sourceName(), QStringLiteral("mic.default"));
        recorder.stop();
    }
}

TEST_F(MediaMicTrackRecorder, ReplacesAnExistingFile)
{
    {
        QFile old(path());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Larger than the 100,000 bytes allowed at the end, so a recording that merely wrote over
        // the beginning of the old file would be caught by its leftover tail.
        old.write(QByteArray(200'000, 'x'));
    }
    recorder.start(path(), std::nullopt);
    playTone(1.0, kSessionStartNs);
    recorder.stop();
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(path());
    ASSERT_TRUE(info && info->durationSeconds);
    EXPECT_NEAR(*info->durationSeconds, 1.0, 0.05);
    EXPECT_LT(QFileInfo(path()).size(), 100'000);
}

TEST_F(MediaMicTrackRecorder, ARefusedStartReportsAndLeavesNoFile)
{
    const struct {
        const char *name;
        bool onlyMonitors;
        bool refuse;
    } cases[] = {
        { "no microphone", true, false },
        { "stream refused", false, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.onlyMonitors)
            audio.sourceList = { { QStringLiteral("sink.monitor"), QStringLiteral("Monitor"), true, 2, 48000 } };
        audio.refuseStreams = c.refuse;
        QFile old(path());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // An older file is put in place first, so its absence afterwards shows that a failed start
        // removes what was at the path and does not leave an old take to be mistaken for a new
        // one.
        old.write("an older take");
        old.close();

        // A new recorder for each case, so the error and the count of its signals start from
        // nothing.
        MicTrackRecorder refused(audio);
        QSignalSpy errors(&refused, &MicTrackRecorder::lastErrorChanged);
        // A microphone that cannot be started is reported through lastError() and not thrown,
        // unlike a file that cannot be created, which throws MediaError in the next test.
        EXPECT_NO_THROW(refused.start(path(), mic(QStringLiteral("mic.usb"))));
        EXPECT_FALSE(refused.isRecording());
        EXPECT_EQ(refused.lastError(), QStringLiteral("Couldn't start microphone recording"));
        EXPECT_EQ(errors.count(), 1);
        EXPECT_FALSE(QFile::exists(path()));
        EXPECT_EQ(audio.runningStreams(), 0);
        // Callers may still call stop() after a failed start.
        refused.stop();
        EXPECT_FALSE(refused.isRecording());
    }
}

TEST_F(MediaMicTrackRecorder, AFileThatCannotBeCreatedThrowsAndStartsNothing)
{
    EXPECT_THROW(
        recorder.start(dir.filePath(QStringLiteral("no/such/folder/mic.m4a")), std::nullopt), media::MediaError);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(audio.runningStreams(), 0);
    // No request reached the server: the file is created before the stream is asked for, so a bad
    // path never opens the microphone.
    EXPECT_TRUE(audio.requests().isEmpty());
    EXPECT_NO_THROW(recorder.stop());
}

TEST_F(MediaMicTrackRecorder, StopWithoutStartOnlyClearsRecording)
{
    QSignalSpy recording(&recorder, &MicTrackRecorder::isRecordingChanged);
    recorder.stop();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.lastError());
    EXPECT_FALSE(recorder.outputPath());
    // The signal reports changes only, and a recorder that was not recording has not changed.
    EXPECT_EQ(recording.count(), 0);
}

TEST_F(MediaMicTrackRecorder, AMicrophoneThatGoesAwayKeepsWhatWasRecorded)
{
    recorder.start(path(), std::nullopt);
    playTone(1.0, kSessionStartNs);
    audio.failStreams(QStringLiteral("the sound source went away"));
    // Pending events are run so that a failure handed over through the event loop has taken effect
    // before the state is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(recorder.lastError());
    // The recorder has already left the recording state by itself; this later stop() must not harm
    // the file, which is read back in full below.
    recorder.stop();

    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(path());
    ASSERT_TRUE(info && info->durationSeconds);
    EXPECT_NEAR(*info->durationSeconds, 1.0, 0.05);
    EXPECT_NEAR(measureMiddle(path()).rms, 0.1768, 0.01);
}

TEST_F(MediaMicTrackRecorder, TheFactoryMakesRecordersOfTheGivenServer)
{
    static_assert(std::is_default_constructible_v<MicTrackRecorderFactory>);
    // The factory is given a pointer to the server, so the server has to outlive the recorders
    // made from it. Storing it in a std::function checks that it can be copied and called with no
    // arguments.
    const std::function<std::unique_ptr<MicrophoneRecording>()> factory = MicTrackRecorderFactory { &audio };
    std::unique_ptr<MicrophoneRecording> made = factory();
    // The factory returns the MicrophoneRecording interface, so the cast is needed to see which
    // class was really made.
    ASSERT_TRUE(dynamic_cast<MicTrackRecorder *>(made.get()));
    made->start(path(), std::nullopt);
    EXPECT_TRUE(made->isRecording());
    EXPECT_EQ(audio.runningStreams(), 1);
    made.reset(); // destroying a running recorder stops its stream
    EXPECT_EQ(audio.runningStreams(), 0);
}
