#pragma once

#include "capture/CaptureArea.h"
#include "capture/RecordingSourceKind.h"

#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The values of a take's capture stream and writers, and the choice of video encoder.
// Pure: the media layer is asked only for the names of the encoders it can open.
namespace ombrix::capture {

enum class VideoCodec { hevc, h264, hevcWithAlpha };

struct VideoEncoderChoice {
    VideoCodec codec = VideoCodec::h264;
    // The FFmpeg encoder name ("hevc_vaapi", "h264_nvenc", "libx264").
    QString encoderName;
    bool hardware = false;
    // The libx264 preset; empty for hardware encoders.
    QString preset;
    bool operator==(const VideoEncoderChoice &other) const = default;
};

// Hardware encoders that keep up with a live capture, in order of preference.
QStringList realTimeHardwareEncoders(VideoCodec codec);
inline const QString kSoftwareH264Encoder = QStringLiteral("libx264");

// The encoders to try, best first, from the names the media layer can open: HEVC
// only on a hardware encoder that runs in real time; otherwise H.264 on hardware,
// then libx264 at a real-time preset ("veryfast" up to 1920 × 1080 at 60 frames per
// second, "ultrafast" above). Later entries are the fallbacks when an earlier one
// fails to open. Empty when nothing usable is available.
// `cores`, when given, is the number of processor cores the process may use: with
// fewer than kVeryFastMinimumCores, "veryfast" cannot keep up beside the grab and the
// program being recorded, and libx264 runs "ultrafast".
std::vector<VideoEncoderChoice> videoEncoderCandidates(
    const QStringList &availableEncoders, QSize outputSize, int frameRate, std::optional<int> cores = std::nullopt);
std::optional<VideoEncoderChoice> chooseVideoEncoder(
    const QStringList &availableEncoders, QSize outputSize, int frameRate, std::optional<int> cores = std::nullopt);
constexpr int kVeryFastMinimumCores = 4;
// The cores this process may run on (its CPU affinity), at least 1.
int availableCpuCores();

struct VideoWriterSettings {
    VideoCodec codec = VideoCodec::h264;
    QString encoderName;
    QString preset;
    bool hardware = false;
    // The stream's output size rounded down to even numbers (4:2:0 needs them): a
    // source of odd width loses its last column.
    QSize size;
    qint64 averageBitRate = 0;
    // "high" (automatic level) for H.264; none otherwise.
    std::optional<QString> profile;
    // Half the frame rate, rounded up (a keyframe every half second).
    int maxKeyFrameInterval = 0;
    int expectedFrameRate = 0;
    // Primaries, transfer function and matrix tagged ITU-R BT.709 (HEVC only).
    bool bt709ColourTags = false;
    bool expectsMediaDataInRealTime = true;
    bool operator==(const VideoWriterSettings &other) const = default;
};

constexpr qint64 kHevcAverageBitRate = 22'000'000;
constexpr qint64 kH264AverageBitRate = 18'000'000;

VideoWriterSettings videoWriterSettings(const VideoEncoderChoice &encoder, QSize outputSize, int frameRate);
// The size an encoder is given for `outputSize`: even, at least 2 × 2.
QSize encodedVideoSize(QSize outputSize);

struct AudioWriterSettings {
    // MPEG-4 AAC.
    QString codec = QStringLiteral("aac");
    int sampleRate = 48'000;
    int channelCount = 2;
    qint64 bitRate = 192'000;
    bool expectsMediaDataInRealTime = true;
    bool operator==(const AudioWriterSettings &other) const = default;
};
AudioWriterSettings systemAudioWriterSettings();

// What the grabber and the audio capture are set up with.
struct CaptureStreamConfiguration {
    QSize outputSize;
    // Only when cropped: the crop in points, and the native pixels the grabber reads.
    std::optional<QRectF> sourceRect;
    QRect pixelSourceRect;
    // The shortest time between frames: 1 / frameRate seconds.
    int minimumFrameIntervalValue = 1;
    int minimumFrameIntervalTimescale = 60;
    int queueDepth = 8;
    bool showsCursor = true;
    // Frames are 32-bit BGRA.
    QString pixelFormat = QStringLiteral("BGRA");
    // X servers hand out their pixels as they are; they are taken as sRGB (BT.709
    // primaries), which is what the HEVC tags say.
    QString colourSpace = QStringLiteral("sRGB");
    bool capturesAudio = false;
    // Set also when audio is off.
    int sampleRate = 48'000;
    int channelCount = 2;
    bool excludesCurrentProcessAudio = true;
    bool operator==(const CaptureStreamConfiguration &other) const = default;
};

CaptureStreamConfiguration streamConfiguration(
    const CaptureGeometry &geometry, int frameRate, bool showSystemCursor, bool includeSystemAudio);

// The settings the alpha probe is asked about: HEVC with alpha at 1920 × 1080.
VideoWriterSettings alphaProbeSettings();
// Whether a writer could record HEVC with alpha. This platform has neither an alpha
// codec in its writer nor a desktop-less display capture, so the answer is false and
// every take is opaque. Leaves nothing behind and never fails.
bool probeAlphaSupport(const VideoWriterSettings &settings);
// A take is transparent only for a display, when the probe succeeded and a
// windows-only filter of the display exists.
bool isTransparentTake(recording::RecordingSourceKind kind, bool alphaProbe, bool hasWindowsOnlyFilter);
// "screen.mov" for a transparent take, "screen.mp4" otherwise.
QString screenFileName(bool transparent);

} // namespace ombrix::capture
