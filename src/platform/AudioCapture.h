#pragma once

#include "foundation/Error.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ombrix::platform {

// Sound input from the desktop's sound server (PulseAudio, or PipeWire's PulseAudio
// layer). System audio is the monitor of the default output; microphones are the
// input sources that are not monitors. A chosen source is always recorded by name:
// nothing here changes the system's default input or output.

struct AudioSourceInfo {
    QString name; // the server's source name, e.g. "alsa_input.usb-…" — what callers store
    QString description; // the human name, e.g. "USB Microphone"
    bool isMonitor = false;
    int channels = 0;
    int sampleRate = 0;

    bool operator==(const AudioSourceInfo &other) const = default;
};

// The kinds of AudioCaptureError.
enum class AudioCaptureErrorKind { ServerUnavailable, SourceNotFound, StreamFailed };

class AudioCaptureError : public KindedError<AudioCaptureErrorKind> {
public:
    using Kind = AudioCaptureErrorKind;
    AudioCaptureError(Kind kind, QString message)
        : KindedError(kind, std::move(message))
    {
    }
};

// One block of captured sound: interleaved 32-bit float samples. `timestampNs` is the
// capture time of the first sample on CLOCK_MONOTONIC (the clock the screen frames and
// the pointer samples are stamped with); for the monitor of an output, the time it is
// heard. Derived from the stream's own timing once sound flows, then counted in
// samples, so that bursts of delivery do not smear it.
struct AudioBlock {
    const float *samples = nullptr;
    int frames = 0;
    int channels = 0;
    int sampleRate = 0;
    qint64 timestampNs = 0;
};

// A running record stream. Blocks are delivered on the sound server's thread, in
// order, until stop() or destruction (which waits until no callback is running).
class AudioCaptureStream {
public:
    virtual ~AudioCaptureStream() = default;
    virtual void stop() = 0;
    // Set once the stream has failed (the server went away, the source vanished); no
    // more blocks come after it.
    virtual std::optional<QString> failure() const = 0;
    virtual int channels() const = 0;
    virtual int sampleRate() const = 0;
};

struct AudioCaptureRequest {
    // The source to record; empty = the default input source.
    QString sourceName;
    // Channels and rate asked of the server (it converts); 0 = the source's own.
    int channels = 0;
    int sampleRate = 48000;
    // How much sound a block holds at most.
    int blockMilliseconds = 20;
};

// The sound server behind one interface, so that tests can script sources and streams.
class AudioCapture {
public:
    using BlockHandler = std::function<void(const AudioBlock &)>;
    using FailureHandler = std::function<void(const QString &reason)>;

    virtual ~AudioCapture() = default;

    // Sources as the server lists them, monitors included (isMonitor tells them apart).
    // Throws AudioCaptureError when no server can be reached.
    virtual QList<AudioSourceInfo> sources() = 0;
    // The name of the default input source and of the default output's monitor source.
    virtual std::optional<QString> defaultSourceName() = 0;
    virtual std::optional<QString> defaultOutputMonitorName() = 0;

    // Starts recording. Throws AudioCaptureError (server unreachable, unknown source,
    // stream refused). `onFailure` runs once, on the server's thread, if the stream
    // breaks later.
    virtual std::unique_ptr<AudioCaptureStream> start(
        const AudioCaptureRequest &request, BlockHandler onBlock, FailureHandler onFailure = {})
        = 0;

    // The PulseAudio implementation (one connection per process, made on first use).
    static AudioCapture &system();
};

} // namespace ombrix::platform
