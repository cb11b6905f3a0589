#pragma once

#include "media/MediaTypes.h"

#include <memory>
#include <optional>

struct AVFrame;
struct AVPacket;

namespace ombrix::media {

struct AvFrameDeleter {
    void operator()(AVFrame *frame) const noexcept;
};
struct AvPacketDeleter {
    void operator()(AVPacket *packet) const noexcept;
};

// Owns one AVFrame: a decoded or to-be-encoded picture or block of audio samples.
// Buffers are reference counted by libav; moving a Frame moves the reference.
// `pts()` is in `timeBase()` units; the decoder fills both.
class Frame {
public:
    Frame();
    Frame(Frame &&) noexcept = default;
    Frame &operator=(Frame &&) noexcept = default;
    ~Frame() = default;

    // A picture with freshly allocated (uninitialised) buffers.
    static Frame video(QSize size, PixelFormat format);
    // A block of `samples` audio samples with freshly allocated buffers.
    static Frame audio(int samples, AudioFormat format);

    // A new reference to the same buffers (no pixel copy).
    Frame ref() const;
    // Drops the buffers; the frame becomes empty and reusable.
    void reset();
    // Makes the buffers this frame's own before it is written into again: a no-op
    // unless someone (an encoder) still holds a reference, then a copy.
    void makeWritable();
    bool isEmpty() const;

    QSize size() const;
    PixelFormat pixelFormat() const;
    int sampleCount() const;
    AudioFormat audioFormat() const;

    // Plane `index` of a picture, or the samples of channel `index` of planar audio
    // (plane 0 holds all channels of interleaved audio).
    uchar *data(int index = 0) const;
    int bytesPerLine(int index = 0) const;

    qint64 pts() const;
    void setPts(qint64 pts);
    Rational timeBase() const;
    void setTimeBase(Rational timeBase);
    // The presentation time in seconds, when the frame has one.
    std::optional<double> seconds() const;
    // Asks the encoder to make this picture a keyframe that starts a closed group
    // (an IDR picture for H.264), so that a file can be cut before it by packet copy.
    void setKeyframeRequested(bool requested);

    AVFrame *av() const { return m_frame.get(); }

private:
    std::unique_ptr<AVFrame, AvFrameDeleter> m_frame;
};

// Owns one AVPacket: compressed data of one stream with its timestamps in the time
// base of whoever produced it (the demuxer's stream or the encoder).
class Packet {
public:
    Packet();
    Packet(Packet &&) noexcept = default;
    Packet &operator=(Packet &&) noexcept = default;
    ~Packet() = default;

    void reset();
    bool isEmpty() const;
    int streamIndex() const;
    void setStreamIndex(int index);
    // Timestamps; kNoTimestamp when unknown.
    qint64 pts() const;
    qint64 dts() const;
    qint64 duration() const;
    bool isKeyframe() const;
    int size() const;
    // The compressed bytes, size() of them.
    const uchar *data() const;
    // Adds `delta` to the known timestamps.
    void shiftTimestamps(qint64 delta);
    // Moves the timestamps and duration from `from` units to `to` units.
    void rescale(Rational from, Rational to);

    AVPacket *av() const { return m_packet.get(); }

    static constexpr qint64 kNoTimestamp = qint64(0x8000000000000000ULL);

private:
    std::unique_ptr<AVPacket, AvPacketDeleter> m_packet;
};

} // namespace ombrix::media
