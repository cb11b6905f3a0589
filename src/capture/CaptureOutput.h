#pragma once

#include "capture/CaptureIntake.h"
#include "capture/SerialQueue.h"
#include "media/RecordingWriter.h"
#include "platform/AudioCapture.h"
#include "platform/ScreenCapture.h"
#include "services/AppAnalytics.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ombrix::capture {

// The capture stream of one take: the grabber read at the take's frame rate and the
// system-audio stream, both delivering into the take's CaptureIntake on the engine's
// one serial output queue. Every writer call happens on that queue. The GUI thread
// drives it through the methods below, each a job on the queue whose future the
// engine awaits; a stream failure is reported once, on the GUI thread, through the
// handler given at creation.
//
// The object is shared by the engine and the jobs and callbacks in flight; whoever
// holds it last frees it. Before the engine (and its queue) goes away it calls
// shutdown(), after which no callback of this output runs.
class CaptureOutput : public std::enable_shared_from_this<CaptureOutput> {
public:
    using StreamErrorHandler = std::function<void(const app::AppAnalytics::ErrorInfo &error)>;

    // `context` lives on the GUI thread; `onStreamError` runs there, through it.
    static std::shared_ptr<CaptureOutput> create(
        SerialQueue &queue, QObject *context, StreamErrorHandler onStreamError);
    ~CaptureOutput();

    // One way to open the take's writer: its settings with the video encoder to use.
    struct WriterAttempt {
        media::RecordingWriterSettings settings;
        QString encoderName;
        bool hardware = false;
    };

    // Opens the take's writer with the first of `attempts` whose encoder opens (a
    // failed hardware encoder is logged and the next one is tried). Result: the video
    // encoder's name. Throws the last attempt's media::MediaError.
    QFuture<QString> openWriter(std::vector<WriterAttempt> attempts, bool recordsSystemAudio);
    // Starts the system-audio stream (when `request` is given) and then grabbing every
    // 1 / frameRate seconds, the first grab at once, or, for a grabber fed by a stream
    // (a Wayland share), each time it has a new frame. Throws
    // platform::AudioCaptureError when the sound stream cannot start.
    QFuture<void> startCapture(std::unique_ptr<platform::FrameGrabber> grabber, int frameRate,
        platform::AudioCapture *audio, std::optional<platform::AudioCaptureRequest> request);
    // Stops grabbing, appends the hold frame (now) and closes the inputs: no sample
    // reaches the file after this job.
    QFuture<void> endInputs();
    // Stops the sound stream and releases the grabber.
    QFuture<void> stopCapture();
    // Completes the file. Result: the writer's failure text, or nothing when it finished well.
    QFuture<std::optional<QString>> finishWriter();
    // A take that failed to start: stops everything and drops the writer unfinished.
    QFuture<void> abandon();
    // Stops everything at once and waits (the engine is going away).
    void shutdown();

    // Copies kept up to date by the queue, for the GUI thread.
    std::optional<qint64> firstSampleTimeNs() const;
    CaptureIntake::Stats stats() const;
    QString encoderName() const;
    qint64 grabTicks() const;

private:
    CaptureOutput(SerialQueue &queue, QObject *context, StreamErrorHandler onStreamError);
    void grabOnce();
    void publish();
    void reportStreamError(app::AppAnalytics::ErrorInfo error);
    void stopCaptureNow();
    void stopGrabbing();

    SerialQueue &m_queue;
    QObject *m_context;
    StreamErrorHandler m_onStreamError;

    // Queue thread only.
    CaptureIntake m_intake;
    std::unique_ptr<platform::FrameGrabber> m_grabber;
    std::unique_ptr<platform::AudioCaptureStream> m_audio;
    quint64 m_tickToken = 0;
    bool m_streamFailed = false;

    mutable std::mutex m_mutex;
    std::optional<qint64> m_firstSampleTimeNs;
    CaptureIntake::Stats m_stats;
    QString m_encoderName;
    qint64 m_grabTicks = 0;
    bool m_shutDown = false;
};

} // namespace ombrix::capture
