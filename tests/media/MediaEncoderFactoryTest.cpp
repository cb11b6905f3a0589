// Encoder choice: candidate lists and the fallback from a failing hardware encoder.
#include "MediaFixtures.h"

#include "foundation/Logging.h"
#include "media/EncoderFactory.h"
#include "media/MediaError.h"
#include "media/RecordingWriter.h"
#include "media/SequentialVideoReader.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::media;

namespace {
// The name given here is what appears in brackets in the log line the fallback test looks for.
OMBRIX_LOG_AREA(lcTestExport, "Ombrix.Export")
} // namespace

TEST(EncoderCandidates, HardwareFirstWhenADeviceExistsThenSoftware)
{
    using C = std::vector<EncoderCandidate>;
    EXPECT_EQ(videoEncoderCandidates(VideoCodec::H264, {}), (C { { QStringLiteral("libx264"), false } }));
    // The first flag stands for VAAPI and the second for NVENC, as the case with only the second
    // set shows. With both present VAAPI is tried first, and the software encoder closes the list.
    EXPECT_EQ(videoEncoderCandidates(VideoCodec::H264, { true, true }),
        (C { { QStringLiteral("h264_vaapi"), true }, { QStringLiteral("h264_nvenc"), true },
            { QStringLiteral("libx264"), false } }));
    EXPECT_EQ(videoEncoderCandidates(VideoCodec::Hevc, { false, true }),
        (C { { QStringLiteral("hevc_nvenc"), true }, { QStringLiteral("libx265"), false } }));
    // GIF has no hardware encoder to offer, so the devices make no difference.
    EXPECT_EQ(videoEncoderCandidates(VideoCodec::Gif, { true, true }), (C { { QStringLiteral("gif"), false } }));
}

TEST(MediaEncoderFactory, AvailableEncodersAreTheOnesThatOpen)
{
    const QStringList names = availableVideoEncoders();
    EXPECT_TRUE(names.contains(QStringLiteral("libx264")));
    EXPECT_TRUE(names.contains(QStringLiteral("libx265")));
    EXPECT_TRUE(names.contains(QStringLiteral("gif")));
    // Only absence is checked. A machine may have a VAAPI device whose driver cannot encode H.264,
    // so finding one does not promise that the encoder opens.
    if (!HardwareDevices::detect().vaapi) {
        EXPECT_FALSE(names.contains(QStringLiteral("h264_vaapi")));
    }
}

TEST(MediaEncoderFactory, FailingHardwareCandidateFallsBackToSoftware)
{
    QStringList tried;
    // The factory is built from two functions, one that lists candidates and one that opens them.
    // Replacing both lets the hardware failure happen on any machine, with or without a device.
    auto factory = std::make_shared<EncoderFactory>(
        [](VideoCodec) {
            return std::vector<EncoderCandidate> { { QStringLiteral("h264_vaapi"), true },
                { QStringLiteral("libx264"), false } };
        },
        [&tried](const EncoderCandidate &candidate, const VideoEncoderSettings &settings) {
            // Noted before the throw, so that the failed attempt is counted too.
            tried << candidate.name;
            if (candidate.hardware)
                throw MediaError(MediaError::Kind::Encode, QStringLiteral("vaEndPicture failed: device lost"));
            // The software candidate goes through the real opener, so the writer produces a file
            // that can be read back below.
            return EncoderFactory::openCandidate(candidate, settings);
        });
    factory->setLogArea(lcTestExport());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.mp4"));
    logging::LogCapture log;
    {
        RecordingWriterSettings settings;
        settings.path = path;
        settings.fragmented = false;
        settings.faststart = true;
        RecordingWriterSettings::Video video;
        video.encoder.size = QSize(320, 240);
        video.encoder.frameRate = { 30, 1 };
        video.encoder.bitRate = 1000000;
        video.encoder.preset = QStringLiteral("fast");
        settings.video = video;
        // The writer keeps the factory it was given: the caller's copy may go first.
        settings.encoderFactory = factory;
        // exchange() empties `factory` and returns a temporary that dies with this statement.
        // After the settings are moved into the writer, only something the writer owns can keep
        // the weak pointer alive.
        const std::weak_ptr<EncoderFactory> given = std::exchange(factory, nullptr);
        RecordingWriter writer(std::move(settings));
        EXPECT_FALSE(given.expired());
        // The name is known before any picture is pushed: the choice and the fallback have already
        // happened while the writer was constructed.
        EXPECT_EQ(writer.videoEncoderName(), QStringLiteral("libx264"));
        for (int i = 0; i < 20; ++i)
            writer.pushVideo(test::counterFrame({ 320, 240 }, i), MediaTime::ofFrame(i, { 30, 1 }));
        writer.finish();
    }
    // Exactly two attempts for 20 pictures: the failed encoder is not tried again once the
    // software one is open.
    EXPECT_EQ(tried, QStringList({ QStringLiteral("h264_vaapi"), QStringLiteral("libx264") }));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("[Ombrix.Export] hardware encode failed (vaEndPicture failed: "
                                                    "device lost); retrying on software encoder")))
        << log.lines().join(QLatin1Char('\n')).toStdString();

    SequentialVideoReader reader(path, 0, 10);
    int expected = 0;
    while (const auto picture = reader.next()) {
        // Each picture carries its own number, so a lost, repeated or reordered one shows up at
        // once, and the count after the loop catches a missing end.
        EXPECT_EQ(test::readCounter(picture->image), expected);
        ++expected;
    }
    EXPECT_EQ(expected, 20);
}

TEST(MediaEncoderFactory, NoCandidateOpensGivesTheLastError)
{
    // With an empty list there is nothing to open, so the second function is not reached and the
    // factory has to supply an error of its own.
    EncoderFactory none([](VideoCodec) { return std::vector<EncoderCandidate> {}; },
        [](const EncoderCandidate &, const VideoEncoderSettings &) -> std::unique_ptr<Encoder> { return nullptr; });
    VideoEncoderSettings settings;
    settings.size = QSize(64, 64);
    try {
        none.openVideo(settings);
        FAIL() << "no error";
    } catch (const MediaError &error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::Unsupported);
    }

    EncoderFactory broken(
        [](VideoCodec) {
            return std::vector<EncoderCandidate> { { QStringLiteral("h264_nvenc"), true },
                { QStringLiteral("no_such_encoder"), false } };
        },
        EncoderFactory::openCandidate);
    try {
        broken.openVideo(settings);
        FAIL() << "no error";
    } catch (const MediaError &error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::Unsupported);
        // The message names the last candidate in the list, not the hardware one that was tried
        // before it.
        EXPECT_TRUE(error.userMessage().contains(QStringLiteral("no_such_encoder")));
    }
}

TEST(MediaEncoder, ThePicturesWaitingForTheLookaheadChangeNoBit)
{
    // A moving block over a gradient, encoded on frame threads with each lookahead
    // buffer: the packets are byte for byte those of libx264's own choice.
    const QSize size(320, 240);
    // Every call opens a new encoder and feeds it the same 45 pictures, so two results can differ
    // only through the thread count and the lookahead buffer.
    auto encode = [&](int threads, int lookaheadBuffer) {
        VideoEncoderSettings settings;
        settings.size = size;
        settings.frameRate = { 30, 1 };
        settings.timeBase = { 1, 30 };
        // With a target bit rate libx264 shares out bits by what its lookahead has seen, so a
        // disturbed lookahead would show in the packets.
        settings.bitRate = 400000;
        settings.keyframeInterval = 30;
        settings.threads = threads;
        settings.lookaheadBuffer = lookaheadBuffer;
        std::unique_ptr<Encoder> encoder = Encoder::openVideo(QStringLiteral("libx264"), settings);
        QByteArray bytes;
        Packet packet;
        auto drain = [&] {
            // One picture sent may yield no packet or several, because the encoder holds pictures
            // back. Hence the loop, run after every send.
            while (encoder->receive(packet))
                bytes.append(reinterpret_cast<const char *>(packet.data()), packet.size());
        };
        for (int i = 0; i < 45; ++i) {
            // A new frame for each picture, since the encoder may still be reading the ones sent
            // before.
            Frame frame = Frame::video(size, PixelFormat::Yuv420p);
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x) {
                    // The block is 60 × 50 and moves 4 right and 2 down each time. For i = 10 it
                    // covers x 40 to 99 and y 20 to 69, and at i = 44 it still lies inside the
                    // picture.
                    const bool block = x >= 4 * i && x < 4 * i + 60 && y >= 2 * i && y < 2 * i + 50;
                    // The gradient wraps at 256 and shifts by one with each picture, so the
                    // background changes as well: x + y + i = 300 gives 44.
                    frame.data(0)[y * frame.bytesPerLine(0) + x] = uchar(block ? 235 : (x + y + i) & 0xff);
                }
            for (int plane = 1; plane < 3; ++plane)
                for (int y = 0; y < size.height() / 2; ++y)
                    std::fill_n(frame.data(plane) + y * frame.bytesPerLine(plane), size.width() / 2,
                        uchar(plane == 1 ? 128 : 128 + (i & 7)));
            frame.setPts(i);
            frame.setTimeBase({ 1, 30 });
            encoder->send(frame);
            drain();
        }
        // This releases the pictures still waiting in the encoder. Without it the last packets
        // would be missing from the bytes compared.
        encoder->sendEndOfStream();
        drain();
        return bytes;
    };
    for (const int threads : { 1, 3 }) {
        // The reference is made anew for each thread count, because libx264 may give other bytes
        // with another number of threads. Only the buffer varies within a comparison.
        const QByteArray own = encode(threads, -1);
        // Two empty results would be equal, so the comparison means something only once there are
        // bytes.
        ASSERT_FALSE(own.isEmpty());
        for (const int buffer : { 0, 1, 3 })
            EXPECT_EQ(encode(threads, buffer), own) << threads << " threads, " << buffer << " waiting";
    }
}
