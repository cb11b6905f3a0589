#pragma once

#include "capture/CameraSession.h"
#include "capture/SideRecorders.h"
#include "capture/WebcamFileOutput.h"
#include "foundation/Clock.h"
#include "media/CameraBackend.h"
#include "media/RecordingJoiner.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ombrix::platform {
class AudioCapture;
class VideoDevices;
} // namespace ombrix::platform

namespace ombrix::capture {

// Records the face-camera track of a take ("webcam.mp4") beside the screen track, and
// the editor's face takes. It owns one camera session for its whole life, reused for
// every take; previews show that session (session()), so they need no second camera
// client.
//
// Built for the two ways a camera misbehaves at start: still held by another program
// for a moment (opening is tried 4 times, 400, 800 and 1200 ms apart), and slow to
// deliver its first pictures (measured: firstFrameProbeTimedOut() after 2 s without 3
// pictures). start() never waits more than 2 s for the file to report that recording
// began. When the file ends although nobody asked (the camera stopped by itself, the
// writer failed), recording goes on into a new part, after reopening the camera when
// it is gone; stop() joins the parts into the one file, so footage recorded before the
// break is never lost or overwritten.
//
// GUI thread. Waits run on the injected clock, blocking device calls on the injected
// runner, so that tests run in virtual time.
class WebcamRecorder : public QObject, public WebcamRecording {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
public:
    struct Dependencies {
        // Null: the machine's cameras (Video4Linux2).
        media::CameraBackend *cameras = nullptr;
        // Null: the sound server.
        platform::AudioCapture *audio = nullptr;
        // Null: Clock::system().
        Clock *clock = nullptr;
        // Null: a worker hop.
        BlockingRunner runBlocking;
        WebcamFileOutput::Settings fileOutput;
        media::CameraRequest cameraRequest;
        // Joins the parts of a recording that restarted into the file (throws when it
        // cannot). Null: a stream copy, media::joinRecordingParts, on the blocking runner.
        std::function<QCoro::Task<void>(std::vector<media::RecordingPart> parts, QString outputPath)> joinParts;
    };

    static constexpr int kOpenAttempts = 4;
    static constexpr Milliseconds kOpenRetryStep { 400 };
    static constexpr int kProbeFrames = 3;
    static constexpr Milliseconds kProbeTimeout { 2000 };
    static constexpr Milliseconds kStartWatchdog { 2000 };
    // Restarts after the file ended by itself, per take; a camera or disk that keeps
    // failing at once does not spin.
    static constexpr int kMaxRestarts = 8;

    explicit WebcamRecorder(QObject *parent = nullptr);
    explicit WebcamRecorder(Dependencies dependencies, QObject *parent = nullptr);
    ~WebcamRecorder() override;

    // `camera.uniqueID` is the device path. Throws the camera's media::CameraError when
    // it cannot be opened in 4 attempts, WebcamError when the session refuses it.
    QCoro::Task<void> start(
        CaptureDevice camera, QString outputPath, bool includeAudio, std::optional<CaptureDevice> microphone) override;
    // Finishes the file (no time limit), stops the session, joins the parts of a
    // recording that restarted.
    QCoro::Task<void> stop() override;
    QCoro::Task<void> partsJoined() override;
    bool isJoiningParts() const { return m_joining; }
    bool isRunning() const override { return m_isRunning; }
    std::optional<QString> lastError() const override { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    bool firstFrameProbeTimedOut() const override { return m_firstFrameProbeTimedOut; }

    // The recorder's camera session, created with it and never replaced.
    CameraSession *session() const { return m_session; }
    WebcamFileOutput *movieOutput() const { return m_output; }
    std::optional<QString> outputPath() const { return m_outputPath; }
    // Files recorded into since the last start, in order (the first is outputPath()).
    QStringList partPaths() const;

    // Camera and microphone access. This desktop has no permission prompt: access to
    // the camera is the account's right to open the device nodes, so the camera
    // answer is whether a camera exists that this user may open (false when the only
    // video nodes refuse the account, or when there are none); the microphone answer
    // is whether a microphone exists.
    static QCoro::Task<bool> requestCameraAccess(platform::VideoDevices *devices = nullptr);
    static QCoro::Task<bool> requestMicrophoneAccess(platform::AudioCapture *audio = nullptr);

    // Opens the camera at `devicePath`, trying `attempts` times; every failure counts as
    // a busy camera and is logged. Throws WebcamError(cameraUnavailable) for 0 attempts,
    // else the last failure; also when `keepTrying` (asked before every attempt after
    // the first) answers false.
    QCoro::Task<std::unique_ptr<media::CameraInput>> openCameraInput(
        QString devicePath, int attempts, std::function<bool()> keepTrying = {});
    // Whether `count` pictures arrive on the running session within `timeout`.
    QCoro::Task<bool> probeFirstFrames(int count, Milliseconds timeout);

Q_SIGNALS:
    void isRunningChanged(bool running);
    void lastErrorChanged();
    // Recording went on into `partPath` after the file ended by itself.
    void recordingRestarted(const QString &partPath);
    // A join of parts ended (joined or not).
    void partsJoinEnded();

private:
    // One waiting coroutine, resumed once on this object's thread; a resume that comes
    // before the wait is kept, so the wait then returns at once.
    class Continuation {
    public:
        void arm()
        {
            m_fired = false;
            m_handle = {};
        }
        bool isWaiting() const { return bool(m_handle); }
        bool isArmed() const { return !m_fired; }
        void resume(QObject *context);
        auto wait()
        {
            struct Awaiter {
                Continuation &c;
                bool await_ready() const { return c.m_fired; }
                void await_suspend(std::coroutine_handle<> h) { c.m_handle = h; }
                void await_resume() const { }
            };
            return Awaiter { *this };
        }

    private:
        bool m_fired = true;
        std::coroutine_handle<> m_handle;
    };

    struct Part {
        QString path;
        std::optional<media::MediaTime> sessionStart;
    };

    media::CameraBackend &cameras() const;
    platform::AudioCapture &audio() const;
    void setRunning(bool running);
    void setLastError(std::optional<QString> error);
    void onRecordingStarted(const QString &path);
    void onRecordingFinished(const WebcamFileOutput::Finished &result);
    void onStartWatchdog(quint64 generation);
    QCoro::Task<void> restartAfterUnrequestedFinish();
    QCoro::Task<void> joinParts();
    QString nextPartPath();

    Dependencies m_deps;
    Clock &m_clock;
    BlockingRunner m_runBlocking;
    CameraSession *m_session = nullptr;
    WebcamFileOutput *m_output = nullptr;
    QMetaObject::Connection m_runtimeErrorObserver;

    std::optional<QString> m_outputPath;
    QString m_cameraPath;
    bool m_isRunning = false;
    std::optional<QString> m_lastError;
    bool m_firstFrameProbeTimedOut = false;
    bool m_isStopping = false;
    Continuation m_startContinuation;
    Continuation m_stopContinuation;
    quint64 m_startGeneration = 0;
    std::vector<Part> m_parts;
    QString m_currentPart;
    int m_restarts = 0;
    bool m_joining = false;
};

} // namespace ombrix::capture
