// The recording writer's timing rules, back-pressure and input handling.
#include "MediaFixtures.h"

#include "media/AudioReader.h"
#include "media/Demuxer.h"
#include "media/FrameExtractor.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"
#include "media/RecordingWriter.h"
#include "media/SequentialVideoReader.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <numbers>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ombrix;
using namespace ombrix::media;

namespace {

RecordingWriterSettings screenSettings(const QString &path)
{
    RecordingWriterSettings settings;
    settings.path = path;
    RecordingWriterSettings::Video video;
    video.encoder.size = QSize(320, 240);
    video.encoder.frameRate = { 30, 1 };
    video.encoder.bitRate = 2000000;
    video.encoder.preset = QStringLiteral("ultrafast");
    settings.video = video;
    return settings;
}

double rms(const std::vector<float> &samples, double from, double to, int rate = 48000)
{
    const size_t a = size_t(from * rate), b = std::min(samples.size(), size_t(to * rate));
    double sum = 0;
    for (size_t i = a; i < b; ++i)
        sum += double(samples[i]) * samples[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

class MediaRecordingWriter : public ::testing::Test {
protected:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(MediaRecordingWriter, ChangedFramesOnAMonotonicClockKeepTheirTimes)
{
    const QString path = file(QStringLiteral("screen.mp4"));
    RecordingWriter writer(screenSettings(path));
    EXPECT_EQ(writer.videoEncoderName(), QStringLiteral("libx264"));
    const qint64 t0 = 5'000'000'000; // microseconds since boot
    auto at = [t0](double seconds) { return MediaTime::fromMicroseconds(t0 + qint64(seconds * 1e6)); };
    using R = RecordingWriter::PushResult;
    // Only frames whose content changed arrive, at irregular times.
    EXPECT_EQ(writer.pushVideo(test::counterFrame({ 320, 240 }, 0), at(0)), R::Accepted);
    EXPECT_EQ(writer.pushVideo(test::counterFrame({ 320, 240 }, 1), at(0.1)), R::Accepted);
    EXPECT_EQ(writer.pushVideo(test::counterFrame({ 320, 240 }, 2), at(0.5)), R::Accepted);
    EXPECT_EQ(writer.pushVideo(test::counterFrame({ 320, 240 }, 9), at(0.5)), R::Rejected);
    EXPECT_EQ(writer.pushVideo(test::counterFrame({ 320, 240 }, 9), at(0.4)), R::Rejected);
    // A larger picture in another format is scaled and converted.
    const QImage large = test::counterFrame({ 640, 480 }, 3).convertToFormat(QImage::Format_RGB888);
    EXPECT_EQ(writer.pushVideo(large, at(1.0)), R::Accepted);
    // The screen stayed still until the stop.
    EXPECT_EQ(writer.repeatLastVideoFrame(at(2.0)), R::Accepted);
    EXPECT_EQ(writer.repeatLastVideoFrame(at(2.0)), R::Rejected);
    writer.finish();
    EXPECT_EQ(writer.sessionStart(), at(0));
    const RecordingWriter::Stats stats = writer.stats();
    EXPECT_EQ(stats.videoFramesWritten, 5);
    EXPECT_EQ(stats.videoFramesRejected, 3);
    EXPECT_EQ(writer.tryPushVideo(test::counterFrame({ 320, 240 }, 6), at(3)), R::Rejected);

    const std::optional<MediaInfo> info = MediaProbe::probe(path);
    ASSERT_TRUE(info && info->durationSeconds);
    // The last frame lasts one nominal frame.
    EXPECT_NEAR(*info->durationSeconds, 2.0 + 1.0 / 30, 0.002);
    FrameExtractor extractor(path);
    const struct {
        double seconds;
        int frame;
    } asks[] = { { 0.05, 0 }, { 0.3, 1 }, { 0.99, 2 }, { 1.5, 3 }, { 2.01, 3 } };
    for (const auto &ask : asks)
        EXPECT_EQ(test::readCounter(extractor.imageAt(ask.seconds)), ask.frame) << ask.seconds;
}

TEST_F(MediaRecordingWriter, AudioFollowsItsTimestampsAcrossGapsAndOverlaps)
{
    const QString path = file(QStringLiteral("mic.m4a"));
    RecordingWriterSettings settings;
    settings.path = path;
    settings.container = ContainerFormat::M4a;
    RecordingWriterSettings::Audio audio;
    audio.input = AudioFormat { 48000, 1, SampleFormat::Float };
    audio.encoder.channels = 1;
    settings.audio = audio;
    settings.sessionStart = MediaTime { 0, 1 };
    RecordingWriter writer(settings);

    std::vector<float> block(4800);
    qint64 phase = 0;
    auto push = [&](double seconds) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = float(0.5 * std::sin(2 * std::numbers::pi * 440 * double(phase + qint64(i)) / 48000));
        phase += qint64(block.size());
        return writer.pushAudio(block.data(), int(block.size()), MediaTime::fromSeconds(seconds));
    };
    using R = RecordingWriter::PushResult;
    EXPECT_EQ(push(-0.20), R::Rejected); // wholly before the session
    EXPECT_EQ(push(-0.05), R::Accepted); // its first half is cut: 0 .. 0.05
    EXPECT_EQ(push(0.06), R::Accepted); // jitter: laid on at 0.05
    EXPECT_EQ(push(0.14), R::Accepted); // jitter: laid on at 0.15
    EXPECT_EQ(push(0.75), R::Accepted); // a gap: silence from 0.25 to 0.75
    EXPECT_EQ(push(0.80), R::Accepted); // overlaps 0.05 s: cut, 0.85 .. 0.90
    EXPECT_EQ(push(0.90), R::Accepted); // 0.90 .. 1.00
    writer.finish();

    const std::optional<MediaInfo> info = MediaProbe::probe(path);
    ASSERT_TRUE(info && info->durationSeconds);
    EXPECT_NEAR(*info->durationSeconds, 1.0, 0.025);
    AudioReader reader(path, AudioFormat { 48000, 1, SampleFormat::Float });
    const std::vector<float> samples = reader.readAllFloat();
    EXPECT_NEAR(double(samples.size()) / 48000, 1.0, 0.025);
    const double tone = 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(rms(samples, 0.01, 0.24), tone, 0.02);
    EXPECT_LT(rms(samples, 0.30, 0.70), 0.01);
    EXPECT_NEAR(rms(samples, 0.77, 0.98), tone, 0.02);
}

TEST_F(MediaRecordingWriter, ReportsBehindWhenTheEncoderLagsAndWaitsWhenAskedTo)
{
    // The file is a pipe that nobody reads yet: the writer's thread stalls on it, as
    // on a slow disk, and its queue fills.
    const QString pipe = file(QStringLiteral("stalled.mp4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const int readEnd = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);

    RecordingWriterSettings settings = screenSettings(pipe);
    settings.video->encoder.keyframeInterval = 1; // a fragment per frame
    settings.video->encoder.threads = 1;
    settings.maxQueuedVideoFrames = 2;
    RecordingWriter writer(settings);
    using R = RecordingWriter::PushResult;
    // Real-time pushes: the first one that finds the queue full is refused, and the
    // frame is not taken (the file below holds only the accepted frames, in order).
    // The stalled pipe makes that refusal certain to come.
    int accepted = 0;
    R result = R::Accepted;
    while (accepted < 5000) {
        result
            = writer.tryPushVideo(test::counterFrame({ 320, 240 }, accepted), MediaTime::ofFrame(accepted, { 30, 1 }));
        if (result != R::Accepted)
            break;
        ++accepted;
    }
    ASSERT_EQ(result, R::Behind);
    EXPECT_EQ(writer.stats().videoFramesBehind, 1);

    // Someone reads the pipe again; a waiting push gets its frame in.
    ::fcntl(readEnd, F_SETFL, 0);
    QByteArray written;
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            written.append(buffer, n);
        }
    });
    EXPECT_EQ(writer.pushVideo(test::counterFrame({ 320, 240 }, accepted), MediaTime::ofFrame(accepted, { 30, 1 })),
        R::Accepted);
    ++accepted;
    writer.finish();
    reader.join();
    ::close(readEnd);

    const QString copy = file(QStringLiteral("copy.mp4"));
    QFile out(copy);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(written);
    out.close();
    EXPECT_EQ(writer.stats().videoFramesWritten, accepted);
    SequentialVideoReader frames(copy, 0, 1e9);
    int expected = 0;
    while (const auto picture = frames.next()) {
        EXPECT_EQ(test::readCounter(picture->image), expected);
        ++expected;
    }
    EXPECT_EQ(expected, accepted);
}

TEST_F(MediaRecordingWriter, RefusesSettingsItCannotWrite)
{
    RecordingWriterSettings none;
    none.path = file(QStringLiteral("none.mp4"));
    EXPECT_THROW(RecordingWriter { none }, MediaError);

    RecordingWriterSettings videoInM4a = screenSettings(file(QStringLiteral("v.m4a")));
    videoInM4a.container = ContainerFormat::M4a;
    EXPECT_THROW(RecordingWriter { videoInM4a }, MediaError);

    RecordingWriterSettings unwritable = screenSettings(file(QStringLiteral("missing-folder/screen.mp4")));
    try {
        RecordingWriter writer(unwritable);
        FAIL() << "no error";
    } catch (const MediaError &error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::Io);
        EXPECT_EQ(error.userMessage(), QStringLiteral("avio_open2: No such file or directory"));
    }
}

TEST_F(MediaRecordingWriter, IrregularCaptureTimesGiveDecodeTimesThatOnlyGrow)
{
    // Pictures at the times a loaded machine grabs them: from a fifth of a millisecond to
    // 30 ms apart, on a nanosecond clock. The screen's settings (no reordered pictures)
    // and the face camera's (reordered pictures, which the encoder gives decode times of
    // its own).
    struct Case {
        const char *name;
        QString tune;
    };
    for (const Case &c : { Case { "screen", QStringLiteral("zerolatency") }, Case { "face camera", QString() } }) {
        SCOPED_TRACE(c.name);
        const QString path = file(QString::fromLatin1(c.name) + QStringLiteral(".mp4"));
        RecordingWriterSettings settings = screenSettings(path);
        settings.video->encoder.frameRate = { 60, 1 };
        settings.video->encoder.preset = QStringLiteral("veryfast");
        settings.video->encoder.tune = c.tune;
        RecordingWriter writer(settings);
        qint64 ns = 7'000'000'000'000;
        unsigned seed = 17;
        std::vector<qint64> pushed;
        for (int i = 0; i < 150; ++i) {
            seed = seed * 1103515245u + 12345u;
            ns += 200'000 + qint64((seed >> 8) % 29'800'000);
            ASSERT_EQ(writer.pushVideo(test::counterFrame({ 320, 240 }, i), MediaTime { ns, 1'000'000'000 }),
                RecordingWriter::PushResult::Accepted)
                << i;
            pushed.push_back(ns);
        }
        writer.finish();

        Demuxer demuxer(path);
        const int stream = demuxer.bestStream(MediaKind::Video);
        const Rational timeBase = demuxer.stream(stream).timeBase;
        std::vector<qint64> decode, presented;
        Packet packet;
        while (demuxer.read(packet)) {
            if (packet.streamIndex() != stream)
                continue;
            decode.push_back(packet.dts() != Packet::kNoTimestamp ? packet.dts() : packet.pts());
            presented.push_back(packet.pts());
        }
        ASSERT_EQ(decode.size(), pushed.size());
        for (std::size_t i = 1; i < decode.size(); ++i)
            EXPECT_GT(decode[i], decode[i - 1]) << "packet " << i;
        // Each picture keeps its own time, to a tick of the file's clock.
        std::sort(presented.begin(), presented.end());
        const double tick = timeBase.toDouble();
        for (std::size_t i = 1; i < presented.size(); ++i)
            EXPECT_NEAR(double(presented[i] - presented[0]) * tick, double(pushed[i] - pushed[0]) / 1e9, tick)
                << "picture " << i;
    }
}
