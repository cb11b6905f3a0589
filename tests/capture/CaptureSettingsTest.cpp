/*
 * Checks the functions that turn an encoder list, a frame size and a frame rate into capture
 * settings, up to the name of the screen file. An encoder choice made by chooseVideoEncoder is the
 * input videoWriterSettings needs, so the first test pins the choice and the second the bit rate,
 * profile and keyframe spacing that follow from it. The other tests cover the stream configuration
 * built from a capture geometry, and the alpha probe whose result decides whether a take is
 * transparent. Apart from that probe, the tests compare plain values and need no display.
 */
#include "capture/CaptureSettings.h"

#include <gtest/gtest.h>
#include <QDir>

using namespace ombrix;
using namespace ombrix::capture;

// GoogleTest finds this by argument-dependent lookup, so it must stay in the global namespace
// beside QString. A failed comparison then shows the text in quotes.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

TEST(CaptureSettings, EncoderChoice)
{
    const QSize hd(1920, 1080);
    struct Case {
        const char *name;
        QStringList available;
        QSize size;
        std::optional<VideoEncoderChoice> chosen;
    };
    // The order of the available list must not matter: libx264 comes first in the first case, yet
    // hevc_vaapi wins. Hardware choices carry an empty preset; only libx264 gets one.
    const QList<Case> cases {
        { "hardware HEVC first", { "libx264", "h264_vaapi", "hevc_vaapi", "libx265" }, hd,
            VideoEncoderChoice { VideoCodec::hevc, "hevc_vaapi", true, "" } },
        { "NVENC before VAAPI", { "hevc_vaapi", "hevc_nvenc" }, hd,
            VideoEncoderChoice { VideoCodec::hevc, "hevc_nvenc", true, "" } },
        { "software HEVC is never chosen", { "libx265", "libx264" }, hd,
            VideoEncoderChoice { VideoCodec::h264, "libx264", false, "veryfast" } },
        { "hardware H.264 before libx264", { "libx264", "h264_qsv" }, hd,
            VideoEncoderChoice { VideoCodec::h264, "h264_qsv", true, "" } },
        { "a slow hardware HEVC is not real time", { "hevc_v4l2m2m", "libx264" }, hd,
            VideoEncoderChoice { VideoCodec::h264, "libx264", false, "veryfast" } },
        { "above 1080p60 libx264 runs ultrafast", { "libx264" }, QSize(3840, 2160),
            VideoEncoderChoice { VideoCodec::h264, "libx264", false, "ultrafast" } },
        { "nothing usable", { "mpeg4", "libx265" }, hd, std::nullopt },
    };
    // Every case runs at 60 fps, so 1920x1080 sits exactly on the limit and keeps veryfast, while
    // 3840x2160 has four times the pixels and drops to ultrafast.
    for (const Case &c : cases)
        EXPECT_EQ(chooseVideoEncoder(c.available, c.size, 60), c.chosen) << c.name;

    // The fallbacks follow the choice.
    const auto candidates = videoEncoderCandidates({ "libx264", "hevc_vaapi", "h264_vaapi" }, hd, 60);
    // An assertion rather than an expectation, because a shorter list would make the indexing
    // below run out of range.
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[1].encoderName, "h264_vaapi");
    EXPECT_EQ(candidates[2].encoderName, "libx264");
}

TEST(CaptureSettings, WriterSettingsPerCodec)
{
    const VideoWriterSettings hevc
        = videoWriterSettings({ VideoCodec::hevc, "hevc_vaapi", true, "" }, { 3024, 1888 }, 60);
    EXPECT_EQ(hevc.averageBitRate, 22'000'000);
    EXPECT_TRUE(hevc.bt709ColourTags);
    EXPECT_EQ(hevc.profile, std::nullopt);
    // Half the frame rate: 60 / 2 = 30 frames between keyframes at most.
    EXPECT_EQ(hevc.maxKeyFrameInterval, 30);
    EXPECT_EQ(hevc.expectedFrameRate, 60);
    EXPECT_EQ(hevc.size, QSize(3024, 1888));
    EXPECT_TRUE(hevc.expectsMediaDataInRealTime);

    // The fallback: H.264 High at 18 Mbit/s without colour tags.
    const VideoWriterSettings h264
        = videoWriterSettings({ VideoCodec::h264, "libx264", false, "veryfast" }, { 801, 573 }, 30);
    EXPECT_EQ(h264.averageBitRate, 18'000'000);
    EXPECT_FALSE(h264.bt709ColourTags);
    EXPECT_EQ(h264.profile, QStringLiteral("high"));
    // Odd rates round up: 25 / 2 = 12.5 gives 13, and 1 / 2 = 0.5 gives 1, so the interval does
    // not fall to zero.
    EXPECT_EQ(h264.maxKeyFrameInterval, 15);
    // A keyframe every half second at any rate.
    for (const auto &[rate, interval] : { std::pair { 25, 13 }, std::pair { 1, 1 } })
        EXPECT_EQ(videoWriterSettings({ VideoCodec::h264, "libx264", false, "veryfast" }, { 800, 572 }, rate)
                      .maxKeyFrameInterval,
            interval)
            << rate;
    EXPECT_EQ(h264.expectedFrameRate, 30);
    EXPECT_EQ(h264.preset, "veryfast");
    // 4:2:0 wants even sizes.
    EXPECT_EQ(h264.size, QSize(800, 572));
    // Odd sizes round down, as 801x573 became 800x572 above, but a side of 1 would then be 0, so 2
    // is the smallest result.
    EXPECT_EQ(encodedVideoSize(QSize(1, 1)), QSize(2, 2));

    const AudioWriterSettings audio = systemAudioWriterSettings();
    EXPECT_EQ(audio.codec, "aac");
    EXPECT_EQ(audio.sampleRate, 48'000);
    EXPECT_EQ(audio.channelCount, 2);
    EXPECT_EQ(audio.bitRate, 192'000);
}

TEST(CaptureSettings, StreamConfiguration)
{
    // A 1920x1080 area without its top 24 rows: 1080 - 24 = 1056. Source and output have the same
    // size, so nothing is scaled.
    CaptureGeometry cropped;
    cropped.outputSize = QSize(1920, 1056);
    cropped.sourceRect = QRectF(0, 24, 1920, 1056);
    cropped.pixelSourceRect = QRect(0, 24, 1920, 1056);
    const auto c = streamConfiguration(cropped, 60, false, false);
    EXPECT_EQ(c.outputSize, QSize(1920, 1056));
    EXPECT_EQ(c.sourceRect, cropped.sourceRect);
    // The shortest time between frames is a fraction, value over timescale, here 1/60 s.
    EXPECT_EQ(c.minimumFrameIntervalValue, 1);
    EXPECT_EQ(c.minimumFrameIntervalTimescale, 60);
    EXPECT_EQ(c.queueDepth, 8);
    EXPECT_FALSE(c.showsCursor);
    EXPECT_EQ(c.pixelFormat, "BGRA");
    // Audio off still carries the format.
    EXPECT_FALSE(c.capturesAudio);
    EXPECT_EQ(c.sampleRate, 48'000);
    EXPECT_EQ(c.channelCount, 2);
    EXPECT_TRUE(c.excludesCurrentProcessAudio);
    EXPECT_TRUE(streamConfiguration(CaptureGeometry {}, 30, true, true).capturesAudio);
}

TEST(CaptureSettings, TakesAreAlwaysOpaque)
{
    // Snapshot of matching temporary files, compared again after the probe to show that it leaves
    // nothing behind.
    const QStringList before = QDir::temp().entryList({ "ombrix-alpha-probe-*" });
    const VideoWriterSettings probe = alphaProbeSettings();
    EXPECT_EQ(probe.codec, VideoCodec::hevcWithAlpha);
    EXPECT_EQ(probe.size, QSize(1920, 1080));
    EXPECT_FALSE(probeAlphaSupport(probe));
    EXPECT_EQ(QDir::temp().entryList({ "ombrix-alpha-probe-*" }), before);

    using recording::RecordingSourceKind;
    // Transparency needs a display source and both flags; each of the next two lines breaks one of
    // these conditions.
    EXPECT_TRUE(isTransparentTake(RecordingSourceKind::display, true, true));
    EXPECT_FALSE(isTransparentTake(RecordingSourceKind::window, true, true));
    EXPECT_FALSE(isTransparentTake(RecordingSourceKind::display, true, false));
    // Uses the real probe result in place of the constant. It is false, so even a display take
    // with the last flag set stays opaque.
    EXPECT_FALSE(isTransparentTake(RecordingSourceKind::display, probeAlphaSupport(probe), true));
    EXPECT_EQ(screenFileName(false), "screen.mp4");
    EXPECT_EQ(screenFileName(true), "screen.mov");
}
