#pragma once

#include "media/Encoder.h"
#include "media/MediaTypes.h"
#include "media/Muxer.h"

#include <QImage>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace ombrix::media {

class EncoderFactory;

struct RecordingWriterSettings {
    QString path;
    ContainerFormat container = ContainerFormat::Mp4;
    // Recordings are fragmented so that a killed writer leaves a playable file.
    bool fragmented = true;
    // Not fragmented: movie box at the front when finishing.
    bool faststart = false;
    // Fragmented: the longest wall time between two flushes of the file. Every interval
    // the fragment under way is ended, whatever the keyframes, and handed to the file
    // with the muxer's buffers, so that a killed writer leaves a file that plays up to
    // about this long before the kill (plus the time since the last picture: a picture
    // waits for the next one, which says how long it lasts). Zero: fragments end at
    // video keyframes only, and every second of sound in a sound-only file.
    std::chrono::milliseconds flushInterval { 1000 };

    struct Video {
        // Codec, output size (frames of another size are scaled to it), frame rate, bit
        // rate, keyframe interval, preset. The time base is the encoder's (1/90000).
        VideoEncoderSettings encoder;
        DisplayTransform displayTransform;
    };
    std::optional<Video> video;

    struct Audio {
        // The PCM handed to pushAudio (interleaved float or s16, any rate and channels);
        // it is resampled to the encoder's rate and channels.
        AudioFormat input { 48000, 2, SampleFormat::Float };
        AudioEncoderSettings encoder;
    };
    std::optional<Audio> audio;

    // Back-pressure bounds: video frames and seconds of audio waiting for the encoder.
    int maxQueuedVideoFrames = 8;
    double maxQueuedAudioSeconds = 2.0;

    // The caller's time that becomes 0 in the file. Unset: the time of the first sample
    // pushed (of either kind). Samples before it are dropped (audio is cut to it).
    std::optional<MediaTime> sessionStart;

    // Chooses the video encoder; null uses the machine's candidates (hardware first).
    // Shared: the writer keeps it (with these settings) for as long as it lives.
    std::shared_ptr<const EncoderFactory> encoderFactory;
};

// Writes a movie or sound file from raw pictures and PCM: "screen.mp4", "webcam.mp4",
// "mic.m4a", exports. Encoding and muxing run on the writer's own thread behind a
// bounded queue; conversion of a pushed picture to the encoder's format happens in the
// pushing thread (one pass from the caller's memory, no extra copy).
//
// Timestamps are the caller's, on any clock shared by several writers; the writer
// subtracts the session start. Video frames must come with increasing times (a frame
// not later than the previous one is rejected); audio is laid out by sample count and
// follows its timestamps: a gap of more than 40 ms is filled with silence, an overlap
// of more than 40 ms is cut.
//
// Back-pressure: tryPush... never waits and reports Behind when the queue is full (the
// sample is not taken; for real-time capture). push... waits for room (for exports).
// Pushes may come from any thread; video pushes are serialised among themselves.
//
// finish() drains the encoders and completes the file. Destroying an unfinished writer
// stops its thread and leaves the file as it is: playable up to the last fragment when
// fragmented, incomplete otherwise.
class RecordingWriter {
public:
    enum class PushResult {
        Accepted,
        Behind, // the queue is full; nothing was taken
        Rejected, // not usable: no such track, a time not after the previous frame or
                  // before the session, or the writer has finished or failed
    };

    struct Stats {
        qint64 videoFramesWritten = 0;
        qint64 videoFramesBehind = 0;
        qint64 videoFramesRejected = 0;
        qint64 audioSamplesWritten = 0; // at the encoder's rate
        qint64 audioSamplesBehind = 0; // at the input rate
        qint64 flushes = 0; // times the file was flushed before finish()
    };

    // Opens the encoders and the file and writes the header. Throws MediaError.
    explicit RecordingWriter(RecordingWriterSettings settings);
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    const RecordingWriterSettings &settings() const;
    QString videoEncoderName() const;
    bool hasVideo() const;
    bool hasAudio() const;

    // A picture in caller memory; `format` is Bgra for screen grabs.
    PushResult tryPushVideo(
        const uchar *data, int bytesPerLine, QSize size, MediaTime pts, PixelFormat format = PixelFormat::Bgra);
    PushResult tryPushVideo(const QImage &image, MediaTime pts);
    // Waits for room; throws MediaError when the writer has failed. Returns Rejected for
    // an unusable frame as tryPushVideo does.
    PushResult pushVideo(
        const uchar *data, int bytesPerLine, QSize size, MediaTime pts, PixelFormat format = PixelFormat::Bgra);
    PushResult pushVideo(const QImage &image, MediaTime pts);
    // Sends the last pushed picture again at `pts`, so that a still screen lasts until
    // the stop. Never waits.
    PushResult repeatLastVideoFrame(MediaTime pts);

    // `samples` samples per channel, interleaved, in the configured input format.
    PushResult tryPushAudio(const void *data, int samples, MediaTime pts);
    PushResult pushAudio(const void *data, int samples, MediaTime pts);

    // Encodes what is queued, drains the encoders and writes the trailer; blocks.
    // Throws the writer's MediaError when it failed. Later calls do nothing.
    void finish();

    bool hasFailed() const;
    QString errorMessage() const;
    Stats stats() const;
    // The session start once known.
    std::optional<MediaTime> sessionStart() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ombrix::media
