#pragma once

#include "foundation/Error.h"

#include <QString>

#include <memory>
#include <optional>

namespace ombrix::platform {

// Sound playback on the desktop's sound server (PulseAudio, or PipeWire's PulseAudio
// layer): one stream of interleaved 32-bit float samples to the default output. The
// one audio output of the application; the preview and the voiceover preview play
// through it.

enum class AudioOutputErrorKind { ServerUnavailable, StreamFailed };

class AudioOutputError : public KindedError<AudioOutputErrorKind> {
public:
    using Kind = AudioOutputErrorKind;
    AudioOutputError(Kind kind, QString message)
        : KindedError(kind, std::move(message))
    {
    }
};

struct AudioOutputRequest {
    int sampleRate = 48000;
    int channels = 2;
    // How far ahead of the speaker the stream is kept filled at most.
    int bufferMilliseconds = 60;
    // The name the sound server shows for the stream.
    QString name = QStringLiteral("Preview");
};

// A playback stream. It starts paused (corked). Thread safe: the feeding thread writes
// while the owner pauses, flushes and reads the clock.
//
// The clock of what is heard: after open or flush(), the sound written so far less
// queuedSeconds() has reached the speaker. queuedSeconds() is the stream's own measure
// (what was written and not yet played, the sink's latency included), so the heard
// position follows the server's clock, not the caller's.
class AudioOutputStream {
public:
    virtual ~AudioOutputStream() = default;

    // Frames that can be written now without waiting.
    virtual int writableFrames() = 0;
    // Queues up to `frames` frames; returns how many were taken.
    virtual int write(const float *interleaved, int frames) = 0;
    // Corks or uncorks the stream; paused, nothing plays and the clock stands.
    virtual void setPaused(bool paused) = 0;
    virtual bool isPaused() const = 0;
    // Drops everything queued (a seek): the next write is heard next.
    virtual void flush() = 0;
    // Seconds written since open or the last flush that are not yet heard.
    virtual double queuedSeconds() = 0;
    // Set once the stream broke (the server went away); writes are dropped after it.
    virtual std::optional<QString> failure() const = 0;

    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Opens a stream on the default output. Throws AudioOutputError when there is no
    // sound server or it refuses the stream.
    virtual std::unique_ptr<AudioOutputStream> open(const AudioOutputRequest &request) = 0;

    // The PulseAudio implementation.
    static AudioOutput &system();
};

} // namespace ombrix::platform
