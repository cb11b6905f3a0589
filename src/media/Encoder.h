#pragma once

#include "media/Frame.h"
#include "media/MediaTypes.h"

#include <QString>

#include <memory>

struct AVCodecContext;

namespace ombrix::media {

enum class VideoCodec { H264, Hevc, Gif };

QString codecName(VideoCodec codec); // "h264", "hevc", "gif"

// What a video encoder is asked to make. Sizes must be even for the YUV 4:2:0 codecs.
struct VideoEncoderSettings {
    VideoCodec codec = VideoCodec::H264;
    QSize size;
    // The expected frame rate (rate control and the stream's nominal rate).
    Rational frameRate { 30, 1 };
    // Units of the frames' pts. The default, 1/90000, represents every common frame
    // rate exactly and allows variable frame timing (a screen recording sends only
    // changed frames).
    Rational timeBase { 1, 90000 };
    // Average bit rate in bit/s; 0 = constant quality (`quality`).
    qint64 bitRate = 0;
    // libx264/libx265 CRF when bitRate is 0 (lower is better; 23 and 28 are their defaults).
    int quality = -1;
    // Largest distance between keyframes in frames; 0 = two seconds of frames.
    int keyframeInterval = 0;
    // Software encoders: speed preset ("ultrafast" ... "medium") and tune ("zerolatency").
    QString preset = QStringLiteral("veryfast");
    QString tune;
    // H.264 profile: "high" unless set.
    QString profile;
    // Encoder threads; 0 lets the encoder pick from the cores.
    int threads = 0;
    // libx264 on frame threads: how many pictures wait ahead of its lookahead thread;
    // -1: its own choice (B-frames + 1). The bits are the same whatever the number,
    // but each picture waiting is a whole picture held (about 6 MB at 1080p).
    int lookaheadBuffer = -1;
    // Codec parameters in the container header; required by MP4.
    bool globalHeader = true;
};

struct AudioEncoderSettings {
    // "aac" (native) or "pcm_s16le" (WAV).
    QString encoder = QStringLiteral("aac");
    int sampleRate = 48000;
    int channels = 2;
    qint64 bitRate = 192000;
    bool globalHeader = true;
};

// One opened libavcodec encoder. Frames go in with `pts` in timeBase(); packets come
// out with pts/dts in timeBase(). Hardware encoders (VAAPI) receive ordinary frames in
// inputPixelFormat() and upload them themselves.
// Not thread safe.
class Encoder {
public:
    // Opens the encoder named `encoderName` ("libx264", "h264_vaapi", "gif", ...).
    // Throws MediaError(Unsupported) when libavcodec has no such encoder and
    // MediaError(Encode) when it refuses to open.
    static std::unique_ptr<Encoder> openVideo(const QString &encoderName, const VideoEncoderSettings &settings);
    static std::unique_ptr<Encoder> openAudio(const AudioEncoderSettings &settings);
    ~Encoder();
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    QString name() const;
    bool isHardware() const;
    MediaKind kind() const;
    Rational timeBase() const;
    // The pixel format frames must be sent in (video).
    PixelFormat inputPixelFormat() const;
    // The sample layout frames must be sent in (audio).
    AudioFormat inputAudioFormat() const;
    // Samples per frame the encoder wants (audio); 0 when any count is accepted.
    int frameSize() const;

    // Sends one frame; call receive() until false after each send.
    void send(const Frame &frame);
    void sendEndOfStream();
    // The next compressed packet; false when the encoder needs more frames or is drained.
    bool receive(Packet &packet);
    bool isDrained() const { return m_drained; }

    AVCodecContext *av() const;

private:
    Encoder();
    struct Private;
    std::unique_ptr<Private> d;
    bool m_drained = false;
};

} // namespace ombrix::media
