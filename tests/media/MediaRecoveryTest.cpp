// Interrupted and cut-off files: what the probe reports and how far they still play.
#include "MediaFixtures.h"

#include "media/AudioReader.h"
#include "media/MediaProbe.h"
#include "media/RecordingWriter.h"
#include "media/SequentialVideoReader.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace ombrix;
using namespace ombrix::media;

namespace {

test::MovieSpec recordingSpec()
{
    test::MovieSpec s;
    s.size = QSize(320, 240);
    s.frameRate = { 30, 1 };
    s.frames = 120;
    s.keyframeInterval = 15;
    // As a capture encodes its screen: no pictures held inside the encoder.
    s.tune = QStringLiteral("zerolatency");
    return s;
}

// Plays the movie from the start and returns how many frames in a row show the
// counter of their own time.
int framesInOrder(const QString &path)
{
    SequentialVideoReader reader(path, 0, 1e9);
    int expected = 0;
    while (const auto picture = reader.next()) {
        if (test::readCounter(picture->image) != expected || std::abs(picture->seconds - expected / 30.0) > 1e-6)
            break;
        ++expected;
    }
    return expected;
}

class MediaRecovery : public ::testing::Test {
protected:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(MediaRecovery, PlainMovieWithoutItsMovieBoxCannotBeOpened)
{
    const QString path = file(QStringLiteral("screen.mp4"));
    test::writeInterruptedMovie(path, recordingSpec(), 0.5);
    EXPECT_FALSE(MediaProbe::probe(path));
}

TEST_F(MediaRecovery, MovieMissingItsTailHasNoUsableDuration)
{
    const QString path = file(QStringLiteral("screen.mp4"));
    test::writeTruncatedFaststartMovie(path, recordingSpec(), 0.6);
    const std::optional<MediaInfo> info = MediaProbe::probe(path);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasVideo);
    EXPECT_TRUE(info->truncated);
    EXPECT_FALSE(info->fragmented);
    EXPECT_FALSE(info->durationSeconds);
}

TEST_F(MediaRecovery, CutFragmentedRecordingPlaysUpToTheCut)
{
    const QString whole = file(QStringLiteral("whole.mp4"));
    test::MovieSpec spec = recordingSpec();
    spec.fragmented = true;
    // Fragments end by wall time between the keyframes in every run, as they do when a
    // capture's writer falls behind, and not only on a slow machine.
    spec.flushInterval = std::chrono::milliseconds(3);
    test::writeCounterMovie(whole, spec);
    const std::optional<MediaInfo> complete = MediaProbe::probe(whole);
    ASSERT_TRUE(complete && complete->durationSeconds);
    EXPECT_NEAR(*complete->durationSeconds, 4.0, 0.03);
    EXPECT_FALSE(complete->truncated);
    EXPECT_EQ(framesInOrder(whole), 120);

    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    // Inside the header of the last fragment but two: none of its samples are indexed.
    qsizetype moof = bytes.size();
    for (int i = 0; i < 3; ++i)
        moof = bytes.lastIndexOf("moof", moof - 1);
    ASSERT_GT(moof, 0);
    const qint64 moofEnd = moof - 4 + qFromBigEndian<quint32>(bytes.constData() + moof - 4);
    struct Cut {
        const char *name;
        qint64 keep;
    };
    const Cut cuts[] = {
        { "a third in", qint64(bytes.size() * 0.35) },
        { "past half", qint64(bytes.size() * 0.6) },
        { "near the end", qint64(bytes.size() * 0.9) },
        { "inside a fragment's header", qint64(moof) + 4 },
        // The library cannot open the file at all then: it reads every fragment's
        // header first.
        { "inside a fragment's sample table", moofEnd - 8 },
    };
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.name);
        const QString path = file(QStringLiteral("screen.mp4"));
        QFile::remove(path);
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(bytes.left(cut.keep)), cut.keep);
        }
        const std::optional<MediaInfo> info = MediaProbe::probe(path);
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->fragmented);
        EXPECT_TRUE(info->truncated);
        EXPECT_TRUE(info->hasVideo);
        EXPECT_TRUE(info->hasAudio);
        ASSERT_TRUE(info->durationSeconds);
        EXPECT_GT(*info->durationSeconds, 0.4);
        EXPECT_LT(*info->durationSeconds, 4.0);
        // Every frame up to the cut plays, in order; at most the cut fragment (half a
        // second) is lost beyond what the probe promises.
        const int frames = framesInOrder(path);
        EXPECT_GE(frames, int(*info->durationSeconds * 30) - 1);
        EXPECT_LE(frames, 120);
        AudioReader sound(path, AudioFormat { 48000, 1, SampleFormat::Float });
        const std::vector<float> samples = sound.readAllFloat();
        EXPECT_GE(double(samples.size()) / 48000, *info->durationSeconds - 0.6);
    }
}

TEST_F(MediaRecovery, KilledWriterLeavesPlayableRecordings)
{
    // A separate process records screen and microphone and is killed before it finishes.
    const QString screen = file(QStringLiteral("screen.mp4"));
    const QString mic = file(QStringLiteral("mic.m4a"));
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(QStringLiteral(OMBRIX_RECORD_THEN_DIE), { screen, mic });
    ASSERT_TRUE(helper.waitForFinished(120000));
    ASSERT_EQ(helper.exitStatus(), QProcess::CrashExit);

    const std::optional<MediaInfo> info = MediaProbe::probe(screen);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasVideo);
    EXPECT_TRUE(info->hasAudio);
    ASSERT_TRUE(info->durationSeconds);
    EXPECT_GE(*info->durationSeconds, 1.5);
    EXPECT_LE(*info->durationSeconds, 3.1);
    EXPECT_GE(framesInOrder(screen), 45);

    const std::optional<MediaInfo> voice = MediaProbe::probe(mic);
    ASSERT_TRUE(voice);
    EXPECT_FALSE(voice->hasVideo);
    EXPECT_EQ(voice->audioCodec, QStringLiteral("aac"));
    EXPECT_EQ(voice->audioChannels, 1);
    EXPECT_EQ(voice->audioSampleRate, 48000);
    ASSERT_TRUE(voice->durationSeconds);
    EXPECT_GE(*voice->durationSeconds, 1.5);
    AudioReader sound(mic, AudioFormat { 48000, 1, SampleFormat::Float });
    const std::vector<float> samples = sound.readAllFloat();
    ASSERT_GT(samples.size(), 48000u);
    // 3000 / 32768 of full scale, steady.
    EXPECT_NEAR(samples[24000], 3000.0 / 32768, 0.01);
}

namespace {

// What a kill leaves of a recording that is still being written: the file as it is
// now, copied aside.
QString copyAsItIs(const QString &path, const QString &copy)
{
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(path, copy));
    return copy;
}

} // namespace

TEST_F(MediaRecovery, AnOpenRecordingReachesTheFileByTimeWithItsTimesKept)
{
    // Pictures only when the screen changes, then a still stretch carried by one
    // repeat of the last picture, and no keyframe after the first: the file is flushed
    // by time alone. Each case: whether the recording has pictures, sound, and its
    // container.
    struct Case {
        const char *name;
        bool video;
        bool sound;
        ContainerFormat container;
    };
    const Case cases[] = {
        { "screen", true, false, ContainerFormat::Mp4 },
        { "screen with system sound", true, true, ContainerFormat::Mp4 },
        { "microphone", false, true, ContainerFormat::M4a },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(c.video ? QStringLiteral("open.mp4") : QStringLiteral("open.m4a"));
        RecordingWriterSettings settings;
        settings.path = path;
        settings.container = c.container;
        settings.flushInterval = std::chrono::milliseconds(100);
        if (c.video) {
            RecordingWriterSettings::Video video;
            video.encoder.size = QSize(320, 240);
            video.encoder.frameRate = { 30, 1 };
            video.encoder.keyframeInterval = 600;
            video.encoder.preset = QStringLiteral("ultrafast");
            video.encoder.tune = QStringLiteral("zerolatency");
            settings.video = video;
        }
        if (c.sound)
            settings.audio = RecordingWriterSettings::Audio { AudioFormat { 48000, 1, SampleFormat::Float }, {} };
        settings.sessionStart = MediaTime::fromMicroseconds(0);
        RecordingWriter writer(settings);
        const auto at = [](double seconds) { return MediaTime::fromMicroseconds(qint64(seconds * 1e6)); };
        if (c.video) {
            for (int i = 0; i < 4; ++i)
                ASSERT_EQ(writer.pushVideo(test::counterFrame({ 320, 240 }, i), at(0.1 * i)),
                    RecordingWriter::PushResult::Accepted);
            ASSERT_EQ(writer.repeatLastVideoFrame(at(1.0)), RecordingWriter::PushResult::Accepted);
        }
        if (c.sound) {
            const std::vector<float> second(48000, 0.25f);
            ASSERT_EQ(writer.pushAudio(second.data(), 48000, at(0)), RecordingWriter::PushResult::Accepted);
        }
        // A few intervals pass with nothing new.
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        EXPECT_GE(writer.stats().flushes, 1);
        const QString copy = copyAsItIs(path, file(QStringLiteral("killed-") + QFileInfo(path).fileName()));

        const std::optional<MediaInfo> info = MediaProbe::probe(copy);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->hasVideo, c.video);
        ASSERT_TRUE(info->durationSeconds);
        if (c.video) {
            // Every picture kept its time, and the last changed one lasts until the
            // repeat, which waits for a successor of its own.
            EXPECT_NEAR(*info->durationSeconds, 1.0, 0.03);
            SequentialVideoReader reader(copy, 0, 1e9);
            for (int i = 0; i < 4; ++i) {
                const auto picture = reader.next();
                ASSERT_TRUE(picture);
                EXPECT_EQ(test::readCounter(picture->image), i);
                EXPECT_NEAR(picture->seconds, 0.1 * i, 1e-3);
            }
        }
        if (c.sound) {
            AudioReader sound(copy, AudioFormat { 48000, 1, SampleFormat::Float });
            const std::vector<float> samples = sound.readAllFloat();
            // All but the encoder's last frames of sound.
            EXPECT_GE(double(samples.size()) / 48000, 0.9);
            ASSERT_GT(samples.size(), 24000u);
            EXPECT_NEAR(samples[24000], 0.25, 0.02);
        }
        writer.finish();
    }
}
