#pragma once

#include "capture/CaptureDevice.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace ombrix::capture {

// The recorders that run beside the screen capture and write their own files into the
// take's folder. The screen recorder talks to them only through these interfaces, so
// that tests can put scripted ones in their place.

// The face camera ("webcam.mp4"). GUI thread.
class WebcamRecording {
public:
    virtual ~WebcamRecording() = default;
    // Returns once recording has begun or the start watchdog has given up waiting;
    // throws when the camera cannot be opened. `microphone` is recorded into the same
    // file when `includeAudio` is set; when none is given, the default microphone
    // (never an output's monitor); with no microphone at all the file has no sound.
    virtual QCoro::Task<void> start(
        CaptureDevice camera, QString outputPath, bool includeAudio, std::optional<CaptureDevice> microphone)
        = 0;
    // Finishes the file and releases the camera; returns when both are done.
    virtual QCoro::Task<void> stop() = 0;
    // Returns once the file of the last stop is whole: at once, unless that stop is
    // still joining the parts of a recording that restarted; then when the join has
    // ended (when it failed, lastError() says so and the parts stay beside the file).
    // A stop that is given up on after a time limit may still be joining: this waits
    // for the join only, which is bounded by its own work.
    virtual QCoro::Task<void> partsJoined() = 0;
    virtual bool isRunning() const = 0;
    virtual std::optional<QString> lastError() const = 0;
    // True when the last start saw no frames in time (the face track may begin late).
    virtual bool firstFrameProbeTimedOut() const = 0;
};

// The microphone track ("mic.m4a"). Called from one thread at a time: the engine runs
// start() and stop() on a worker while it awaits them, so that the sound server's
// answers never hold up the window.
class MicrophoneRecording {
public:
    virtual ~MicrophoneRecording() = default;
    // Throws when the recorder cannot be created; a recorder that refuses to record
    // reports through lastError() and leaves isRecording() false.
    virtual void start(QString outputPath, std::optional<CaptureDevice> microphone) = 0;
    virtual void stop() = 0;
    virtual bool isRecording() const = 0;
    virtual std::optional<QString> lastError() const = 0;
    // For the next start: the track's time 0 is the screen file's first sample, which
    // `zero` gives (CLOCK_MONOTONIC nanoseconds) once it is known, from any thread.
    // The microphone starts before the screen does, so its sound waits until then.
    virtual void followSessionStart(std::function<std::optional<qint64>()> zero) { (void)zero; }
};

} // namespace ombrix::capture
