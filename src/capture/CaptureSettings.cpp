/*
 * Turns a take's size, frame rate and available encoders into plain settings values.
 * videoEncoderCandidates() ranks the encoders, and videoWriterSettings() turns one choice into the
 * numbers for the writer. The functions share no mutable state and can be called in any order;
 * only availableCpuCores() asks the system for something.
 */
#include "capture/CaptureSettings.h"

#include <QThread>

#include <sched.h>

#include <algorithm>

namespace ombrix::capture {

namespace {
// libx264's "veryfast" keeps up with 1080p at 60 frames per second on two cores;
// beyond that pixel rate only "ultrafast" does.
constexpr qint64 kVeryFastPixelRate = qint64(1920) * 1080 * 60;
} // namespace

// The order within a list is the order of preference that videoEncoderCandidates() keeps. HEVC
// with alpha has no entry, so no hardware encoder is offered for it.
QStringList realTimeHardwareEncoders(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::hevc:
        return { QStringLiteral("hevc_nvenc"), QStringLiteral("hevc_qsv"), QStringLiteral("hevc_vaapi") };
    case VideoCodec::h264:
        return { QStringLiteral("h264_nvenc"), QStringLiteral("h264_qsv"), QStringLiteral("h264_vaapi") };
    case VideoCodec::hevcWithAlpha:
        return {};
    }
    return {};
}

int availableCpuCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask respects limits set on the process: pinned to 2 cores of a 16-core
    // machine, it gives 2. If the call fails, Qt's own estimate is used.
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(CPU_COUNT(&set), 1);
    return std::max(QThread::idealThreadCount(), 1);
}

std::vector<VideoEncoderChoice> videoEncoderCandidates(
    const QStringList &availableEncoders, QSize outputSize, int frameRate, std::optional<int> cores)
{
    std::vector<VideoEncoderChoice> out;
    // The codec is the outer loop, so any HEVC hardware encoder ranks above any H.264 one: from
    // libx264, h264_nvenc and hevc_vaapi the result is hevc_vaapi, h264_nvenc, libx264.
    for (VideoCodec codec : { VideoCodec::hevc, VideoCodec::h264 }) {
        for (const QString &name : realTimeHardwareEncoders(codec)) {
            if (availableEncoders.contains(name))
                out.push_back({ codec, name, true, QString() });
        }
    }
    if (availableEncoders.contains(kSoftwareH264Encoder)) {
        // 1920 × 1080 at 60 gives 124,416,000, exactly the limit, and still gets "veryfast"; 2560
        // × 1440 at 60 gives 221,184,000 and gets "ultrafast". The 64-bit product also holds 7680
        // × 4320 at 120, which would overflow an int. Negative sides count as 0.
        const qint64 pixelRate
            = qint64(std::max(outputSize.width(), 0)) * std::max(outputSize.height(), 0) * std::max(frameRate, 1);
        // An unknown number of cores counts as enough.
        const bool enoughCores = !cores || *cores >= kVeryFastMinimumCores;
        out.push_back({ VideoCodec::h264, kSoftwareH264Encoder, false,
            pixelRate <= kVeryFastPixelRate && enoughCores ? QStringLiteral("veryfast")
                                                           : QStringLiteral("ultrafast") });
    }
    return out;
}

std::optional<VideoEncoderChoice> chooseVideoEncoder(
    const QStringList &availableEncoders, QSize outputSize, int frameRate, std::optional<int> cores)
{
    auto candidates = videoEncoderCandidates(availableEncoders, outputSize, frameRate, cores);
    if (candidates.empty())
        return std::nullopt;
    return candidates.front();
}

QSize encodedVideoSize(QSize outputSize)
{
    // Clearing the lowest bit rounds down to even: 1367 becomes 1366. A side of 1 becomes 0 and is
    // then raised to 2, as is an empty or negative one.
    return QSize(std::max(outputSize.width() & ~1, 2), std::max(outputSize.height() & ~1, 2));
}

// The keyframe interval is counted in frames and rounded up: 60 per second gives 30, 25 gives 13,
// and a rate of 0 still gives 1. The encoder's name and preset are taken over unchanged, so they
// must belong to the codec that selects the bit rate.
VideoWriterSettings videoWriterSettings(const VideoEncoderChoice &encoder, QSize outputSize, int frameRate)
{
    VideoWriterSettings s;
    s.codec = encoder.codec;
    s.encoderName = encoder.encoderName;
    s.preset = encoder.preset;
    s.hardware = encoder.hardware;
    s.size = encodedVideoSize(outputSize);
    // A keyframe every half second: an exact seek in the editor decodes from the one
    // before its time, which costs a still screen some size, a busy one little.
    s.maxKeyFrameInterval = std::max(1, (frameRate + 1) / 2);
    s.expectedFrameRate = frameRate;
    switch (encoder.codec) {
    case VideoCodec::hevc:
        s.averageBitRate = kHevcAverageBitRate;
        s.bt709ColourTags = true;
        break;
    case VideoCodec::h264:
        s.averageBitRate = kH264AverageBitRate;
        s.profile = QStringLiteral("high");
        break;
    case VideoCodec::hevcWithAlpha:
        s.averageBitRate = kHevcAverageBitRate;
        break;
    }
    return s;
}

AudioWriterSettings systemAudioWriterSettings()
{
    // The empty braces keep the defaults declared in AudioWriterSettings, so a change there takes
    // effect here.
    return {};
}

CaptureStreamConfiguration streamConfiguration(
    const CaptureGeometry &geometry, int frameRate, bool showSystemCursor, bool includeSystemAudio)
{
    CaptureStreamConfiguration c;
    c.outputSize = geometry.outputSize;
    c.sourceRect = geometry.sourceRect;
    c.pixelSourceRect = geometry.pixelSourceRect;
    // The interval is kept as a fraction, 1/60 for 60 frames per second, which avoids rounding.
    // Fields not assigned here, such as the queue depth and the audio format, keep their declared
    // defaults.
    c.minimumFrameIntervalValue = 1;
    c.minimumFrameIntervalTimescale = frameRate;
    c.showsCursor = showSystemCursor;
    c.capturesAudio = includeSystemAudio;
    return c;
}

VideoWriterSettings alphaProbeSettings()
{
    // Only codec and size are filled in; the encoder name stays empty and the bit rate 0, so this
    // describes a question and is not enough to open a writer.
    VideoWriterSettings s;
    s.codec = VideoCodec::hevcWithAlpha;
    s.size = QSize(1920, 1080);
    return s;
}

bool probeAlphaSupport(const VideoWriterSettings &settings)
{
    Q_UNUSED(settings);
    return false;
}

bool isTransparentTake(recording::RecordingSourceKind kind, bool alphaProbe, bool hasWindowsOnlyFilter)
{
    // All three conditions must hold. With a probe that answers false, the result is false for
    // every source, and screenFileName() then gives the .mp4 name.
    return kind == recording::RecordingSourceKind::display && alphaProbe && hasWindowsOnlyFilter;
}

QString screenFileName(bool transparent)
{
    return transparent ? QStringLiteral("screen.mov") : QStringLiteral("screen.mp4");
}

} // namespace ombrix::capture
