// Joining the parts of a recording that restarted, by stream copy.
#include "FaceCameraTesting.h"

#include "media/AudioReader.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"
#include "media/RecordingJoiner.h"
#include "media/RecordingWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace ombrix;
using namespace ombrix::test;

namespace {

// A part as the face-camera output writes it: counter pictures at 30 per second from
// `firstCounter`, and, when asked, a 440 Hz tone in 20 ms blocks.
void writePart(const QString &path, int firstCounter, int frames, bool withSound, QSize size = { 320, 240 })
{
    // The asserts below return from this helper only, so a refused picture marks the test as
    // failed but does not end it.
    media::RecordingWriterSettings settings;
    settings.path = path;
    media::RecordingWriterSettings::Video video;
    video.encoder.size = size;
    video.encoder.frameRate = { 30, 1 };
    video.encoder.bitRate = 1'000'000;
    video.encoder.preset = QStringLiteral("ultrafast");
    settings.video = video;
    if (withSound) {
        media::RecordingWriterSettings::Audio audio;
        audio.input = { 48000, 1, media::SampleFormat::Float };
        audio.encoder.channels = 1;
        audio.encoder.bitRate = 96000;
        settings.audio = audio;
    }
    media::RecordingWriter writer(settings);
    // The start is far from zero on purpose: times in the file must count from the first picture,
    // or the joined parts would land seven seconds late.
    const qint64 t0 = 7'000'000; // microseconds, any clock
    qint64 sample = 0;
    for (int i = 0; i < frames; ++i) {
        // Each time is computed from the index and rounded, giving 0, 33333, 66667 and 100000, so
        // rounding errors do not add up.
        const qint64 at = t0 + qint64(std::llround(i * 1e6 / 30));
        ASSERT_EQ(writer.pushVideo(counterFrame(size, firstCounter + i), media::MediaTime::fromMicroseconds(at)),
            media::RecordingWriter::PushResult::Accepted);
        // Sound is pushed until it covers the picture's 33 ms. The first two pictures get two
        // blocks each and the third gets one, so three pictures carry 100 ms and 30 pictures
        // exactly one second.
        while (withSound && sample * 1'000'000 / 48000 < (at - t0) + 33'333) {
            std::vector<float> block(960);
            for (size_t k = 0; k < block.size(); ++k)
                block[k] = float(0.25 * std::sin(2 * std::numbers::pi * 440 * double(sample + qint64(k)) / 48000));
            // The sine above runs on the total sample count, so the tone continues across blocks
            // without clicks.
            writer.pushAudio(block.data(), 960, media::MediaTime::fromMicroseconds(t0 + sample * 1'000'000 / 48000));
            sample += 960;
        }
    }
    // The file must be complete before the caller joins or probes it.
    writer.finish();
}

// Loudness between two times in seconds, for mono sound at 48000 samples per second. A range
// beyond the end gives 0, the same as silence, so the length of the sound has to be checked
// separately.
double rms(const std::vector<float> &samples, double from, double to)
{
    const size_t a = size_t(from * 48000), b = std::min(samples.size(), size_t(to * 48000));
    double sum = 0;
    for (size_t i = a; i < b; ++i)
        sum += double(samples[i]) * samples[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

// Each test writes its parts into a folder of its own, which is removed with the fixture.
class MediaRecordingJoiner : public ::testing::Test {
protected:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(MediaRecordingJoiner, PartsKeepTheirPlaceAndTheGapIsSilent)
{
    const QString first = file(QStringLiteral("webcam.mp4"));
    const QString second = file(QStringLiteral("ombrix-webcam-part2.mp4"));
    writePart(first, 0, 30, true); // 0 .. 1 s
    writePart(second, 100, 30, true); // placed at 1.5 s
    // The output is also the first part, so the join must not overwrite it while it is still being
    // read.
    media::joinRecordingParts({ { first, 0 }, { second, 1.5 } }, first);

    const auto info = media::MediaProbe::probe(first);
    ASSERT_TRUE(info && info->durationSeconds);
    EXPECT_TRUE(info->fragmented);
    EXPECT_TRUE(info->hasAudio);
    // The second part starts at 1.5 s and lasts one second.
    EXPECT_NEAR(*info->durationSeconds, 2.5, 0.08);
    // No working file may remain beside the result.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("ombrix-join-webcam.mp4"))));

    const auto frames = countedFrames(first);
    ASSERT_EQ(frames.size(), 60u);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(frames[size_t(i)].counter, i);
        EXPECT_EQ(frames[size_t(30 + i)].counter, 100 + i);
        // The first part ends at 1 s, so half a second without pictures stays in the movie instead
        // of being closed up.
        EXPECT_NEAR(frames[size_t(30 + i)].seconds, 1.5 + i / 30.0, 0.002);
    }

    // Sound plays where it was recorded: tone, silence over the break, tone again.
    media::AudioReader reader(first, { 48000, 1, media::SampleFormat::Float });
    const std::vector<float> pcm = reader.readAllFloat();
    // The break counts as sound too; if it were dropped, only 2 s would remain.
    EXPECT_NEAR(double(pcm.size()) / 48000, 2.5, 0.06);
    // A sine of amplitude 0.25 has an RMS of about 0.177. The ranges keep 0.1 s away from each
    // change, where lossy coding blurs the edge between tone and silence.
    EXPECT_NEAR(rms(pcm, 0.1, 0.9), 0.25 / std::sqrt(2), 0.02);
    EXPECT_LT(rms(pcm, 1.1, 1.4), 0.01);
    EXPECT_NEAR(rms(pcm, 1.6, 2.4), 0.25 / std::sqrt(2), 0.02);
}

TEST_F(MediaRecordingJoiner, PartThatStartsTooEarlyWaitsAndMissingPartsAreSkipped)
{
    const QString first = file(QStringLiteral("a.mp4"));
    const QString second = file(QStringLiteral("b.mp4"));
    writePart(first, 0, 30, false);
    writePart(second, 50, 15, false);
    const QString out = file(QStringLiteral("out.mp4"));
    // The second part claims to begin before the first ended.
    media::joinRecordingParts(
        { { first, 0 }, { file(QStringLiteral("never-written.mp4")), 0.5 }, { second, 0.9 } }, out);
    const auto frames = countedFrames(out);
    // 30 and 15 pictures: the missing file adds none and does not stop the join.
    ASSERT_EQ(frames.size(), 45u);
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GT(frames[i].seconds, frames[i - 1].seconds);
    EXPECT_EQ(frames[30].counter, 50);
    // The last picture of the first part is at about 0.967 s, later than the 0.9 s claimed for the
    // second, which therefore has to move back.
    EXPECT_GE(frames[30].seconds, 29 / 30.0);
}

TEST_F(MediaRecordingJoiner, PartsOfAnotherSizeAreRefusedAndNothingChanges)
{
    const QString first = file(QStringLiteral("webcam.mp4"));
    const QString second = file(QStringLiteral("part2.mp4"));
    writePart(first, 0, 10, false);
    writePart(second, 0, 10, false, QSize(160, 120));
    // Taken before the join, whose output would replace this very file.
    const qint64 before = QFileInfo(first).size();
    try {
        media::joinRecordingParts({ { first, 0 }, { second, 1 } }, first);
        ADD_FAILURE() << "joined";
    } catch (const media::MediaError &e) {
        // The kind is checked as well, so that a failure for another reason, such as an unreadable
        // file, does not pass.
        EXPECT_EQ(e.kind(), media::MediaError::Kind::Unsupported);
    }
    EXPECT_EQ(QFileInfo(first).size(), before);
    EXPECT_TRUE(QFile::exists(second));
}
