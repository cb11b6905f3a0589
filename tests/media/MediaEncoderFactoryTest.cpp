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
OMBRIX_LOG_AREA(lcTestExport, "Ombrix.Export")
} // namespace

TEST(EncoderCandidates, HardwareFirstWhenADeviceExistsThenSoftware)
{
    using C = std::vector<EncoderCandidate>;
    EXPECT_EQ(videoEncoderCandidates(VideoCodec::H264, {}), (C { { QStringLiteral("libx264"), false } }));
    EXPECT_EQ(videoEncoderCandidates(VideoCodec::H264, { true, true }),
        (C { { QStringLiteral("h264_vaapi"), true }, { QStringLiteral("h264_nvenc"), true },
            { QStringLiteral("libx264"), false } }));
    EXPECT_EQ(videoEncoderCandidates(VideoCodec::Hevc, { false, true }),
        (C { { QStringLiteral("hevc_nvenc"), true }, { QStringLiteral("libx265"), false } }));
    EXPECT_EQ(videoEncoderCandidates(VideoCodec::Gif, { true, true }), (C { { QStringLiteral("gif"), false } }));
}

TEST(MediaEncoderFactory, AvailableEncodersAreTheOnesThatOpen)
{
    const QStringList names = availableVideoEncoders();
    EXPECT_TRUE(names.contains(QStringLiteral("libx264")));
    EXPECT_TRUE(names.contains(QStringLiteral("libx265")));
    EXPECT_TRUE(names.contains(QStringLiteral("gif")));
    if (!HardwareDevices::detect().vaapi) {
        EXPECT_FALSE(names.contains(QStringLiteral("h264_vaapi")));
    }
}

TEST(MediaEncoderFactory, FailingHardwareCandidateFallsBackToSoftware)
{
    QStringList tried;
    auto factory = std::make_shared<EncoderFactory>(
        [](VideoCodec) {
            return std::vector<EncoderCandidate> { { QStringLiteral("h264_vaapi"), true },
                { QStringLiteral("libx264"), false } };
        },
        [&tried](const EncoderCandidate &candidate, const VideoEncoderSettings &settings) {
            tried << candidate.name;
            if (candidate.hardware)
                throw MediaError(MediaError::Kind::Encode, QStringLiteral("vaEndPicture failed: device lost"));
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
        const std::weak_ptr<EncoderFactory> given = std::exchange(factory, nullptr);
        RecordingWriter writer(std::move(settings));
        EXPECT_FALSE(given.expired());
        EXPECT_EQ(writer.videoEncoderName(), QStringLiteral("libx264"));
        for (int i = 0; i < 20; ++i)
            writer.pushVideo(test::counterFrame({ 320, 240 }, i), MediaTime::ofFrame(i, { 30, 1 }));
        writer.finish();
    }
    EXPECT_EQ(tried, QStringList({ QStringLiteral("h264_vaapi"), QStringLiteral("libx264") }));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("[Ombrix.Export] hardware encode failed (vaEndPicture failed: "
                                                    "device lost); retrying on software encoder")))
        << log.lines().join(QLatin1Char('\n')).toStdString();

    SequentialVideoReader reader(path, 0, 10);
    int expected = 0;
    while (const auto picture = reader.next()) {
        EXPECT_EQ(test::readCounter(picture->image), expected);
        ++expected;
    }
    EXPECT_EQ(expected, 20);
}

TEST(MediaEncoderFactory, NoCandidateOpensGivesTheLastError)
{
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
        EXPECT_TRUE(error.userMessage().contains(QStringLiteral("no_such_encoder")));
    }
}
