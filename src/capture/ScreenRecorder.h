#pragma once

#include "capture/CaptureDevice.h"
#include "capture/CaptureIntake.h"
#include "capture/DiskSpaceGuard.h"
#include "capture/RecordingOptions.h"
#include "capture/RecordingSource.h"
#include "capture/SideRecorders.h"
#include "foundation/Clock.h"
#include "library/RecordingMeta.h"
#include "services/AppAnalytics.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace ombrix {
class UserDefaults;
}
namespace ombrix::app {
class ToastCenter;
}
namespace ombrix::library {
class RecordingLibrary;
}
namespace ombrix::platform {
class AudioCapture;
class PointerSampler;
class ScreenCapture;
class VideoDevices;
class WindowActivation;
} // namespace ombrix::platform

namespace ombrix::capture {

class SerialQueue;

// The face-camera panel of the application (it floats the live picture during a
// take). Every hook is optional: without a panel nothing is shown or measured.
struct ScreenRecorderFaceCameraPanelHooks {
    std::function<void(WebcamRecording *)> show;
    std::function<void()> hide;
    // The panel's frame as a fraction of the captured area given in points.
    std::function<std::optional<QRectF>(const QRectF &capturedArea)> normalizedFaceFrame;
    // The corner radius the metadata records (999 means a circle).
    std::function<double()> recordingCornerRadius;
};

class FaceCameraPresenter;

// The hooks of a face-camera presenter (the application hands the shared floating
// bubble, which lives in the widgets layer).
ScreenRecorderFaceCameraPanelHooks faceCameraPanelHooks(FaceCameraPresenter &presenter);

// What the engine talks to. Every member has a default for the application; tests
// put their own in.
struct ScreenRecorderEnvironment {
    Clock *clock = nullptr; // Clock::system()
    app::ToastCenter *toasts = nullptr; // ToastCenter::shared()
    UserDefaults *defaults = nullptr; // UserDefaults::standard()
    platform::ScreenCapture *screenCapture = nullptr; // ScreenCapture::system()
    platform::AudioCapture *audioCapture = nullptr; // AudioCapture::system()
    platform::WindowActivation *windowActivation = nullptr; // WindowActivation::system()
    platform::VideoDevices *videoDevices = nullptr; // VideoDevices::system()
    // Free bytes on the volume of the library's folder (availableDiskBytes).
    DiskSpaceProbe diskSpace;
    // A pointer sampler for one take (PointerSampler::createForSession).
    std::function<std::unique_ptr<platform::PointerSampler>()> pointerSampler;
    // The video encoders that open here (media::availableVideoEncoders).
    std::function<QStringList()> videoEncoders;
    // Devices: the stored choice when it names a device that exists, else the
    // system's default; nothing when there is none. Default: the device catalog (for
    // the camera resolveTakeCamera(), which also gives a node the account may not open).
    std::function<std::optional<CaptureDevice>(const QString &savedID)> camera;
    std::function<std::optional<CaptureDevice>(const QString &savedID)> microphone;
    // Permission to use them. Default: for the camera WebcamRecorder::requestCameraAccess
    // (whether the account may open a camera), for the microphone granted.
    std::function<QCoro::Task<bool>()> requestCameraAccess;
    std::function<QCoro::Task<bool>()> requestMicrophoneAccess;
    // The side recorders; a factory returning nullptr means "not available".
    // Default: WebcamRecorder and MicTrackRecorder.
    std::function<std::unique_ptr<WebcamRecording>()> makeWebcam;
    std::function<std::unique_ptr<MicrophoneRecording>()> makeMicrophone;
    ScreenRecorderFaceCameraPanelHooks faceCameraPanel;
};

// The capture engine: records one take at a time of a display, a window or an
// application into a take folder of the library — "screen.mp4" with the system sound,
// the pointer track "cursor.json", the face camera "webcam.mp4" and the microphone
// "mic.m4a" — under disk-space guards and fixed time limits, and publishes where it
// stands. A GUI-thread store; the application makes one and keeps it.
//
//   recorder.start(library, source, options);   // idle/failed -> starting -> recording
//   recorder.stop();                            // recording -> stopping -> finished -> idle
//
// Frames and system sound are delivered on the engine's one serial output queue, a
// worker thread, where they are filtered and written; every writer call happens
// there. Frames, sound, microphone and pointer share one clock (CLOCK_MONOTONIC), and
// the pointer track's zero is the file's first sample, so clicks line up with the
// picture.
//
// None of the operations throws to its caller: a take that cannot start or finish
// ends in `failed` with a message, problems of side tracks are toasts. A start or stop
// that arrives while another is under way is ignored (each take has a generation; a
// resuming start whose take was cancelled meanwhile tears down what it still holds).
class ScreenRecorder final : public QObject {
    Q_OBJECT
    Q_PROPERTY(ombrix::capture::ScreenRecorder::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
public:
    // Where the engine stands. Equal when the same case with equal payloads.
    struct State {
        enum class Kind { idle, starting, recording, stopping, finished, failed };
        Kind kind = Kind::idle;
        // `finished`: the take's final metadata.
        std::optional<library::RecordingMeta> meta;
        // `failed`: a message for the user.
        QString message;

        static State idle() { return {}; }
        static State starting() { return { Kind::starting, std::nullopt, {} }; }
        static State recording() { return { Kind::recording, std::nullopt, {} }; }
        static State stopping() { return { Kind::stopping, std::nullopt, {} }; }
        static State finished(library::RecordingMeta meta) { return { Kind::finished, std::move(meta), {} }; }
        static State failed(QString message) { return { Kind::failed, std::nullopt, std::move(message) }; }
        bool operator==(const State &other) const = default;
    };

    using FaceCameraPanelHooks = ScreenRecorderFaceCameraPanelHooks;
    using Environment = ScreenRecorderEnvironment;

    // Posted on AppEvents when a take passes the disk check and becomes `starting`.
    static inline const QString kRecordingDidStartNotification = QStringLiteral("app.ombrix.kova.recordingDidStart");
    // User defaults naming the chosen devices.
    static inline const QString kDefaultCameraIDKey = QStringLiteral("kovaDefaultCameraID");
    static inline const QString kDefaultMicrophoneIDKey = QStringLiteral("kovaDefaultMicrophoneID");
    // Samples per second of the pointer track.
    static constexpr int kPointerSampleHz = 60;
    // Limits of the waits of a stop.
    static constexpr Milliseconds kStreamStopLimit { 4000 };
    static constexpr Milliseconds kWebcamStopLimit { 4000 };
    static constexpr Milliseconds kWriterFinishLimit { 6000 };
    static constexpr Milliseconds kElapsedInterval { 100 };
    static constexpr Milliseconds kDiskCheckInterval { 10000 };
    // How often the pointer track's journal reaches the disk during a take.
    static constexpr Milliseconds kCursorJournalInterval { 1000 };

    explicit ScreenRecorder(Environment environment = {}, QObject *parent = nullptr);
    ~ScreenRecorder() override;

    // --- the take --------------------------------------------------------------
    // Begins a take of `source` into `library` (held weakly) at `frameRate` frames per
    // second (1 or more; the application passes 60). Accepted only in `idle` and
    // `failed`; otherwise returns at once and changes nothing. Returns when the take
    // records, when it failed, or when it was cancelled meanwhile.
    QCoro::Task<void> start(library::RecordingLibrary &library, recording::RecordingSource source,
        recording::RecordingOptions options, int frameRate = 60);
    // In `starting`: cancels the start (everything set up is torn down, the take
    // folder deleted, `idle`). In `recording`: finishes the take (`stopping`, then
    // `finished` with its metadata and at once `idle`, or `failed`). Otherwise nothing.
    QCoro::Task<void> stop();
    // Cancels a start in progress, as stop() does in `starting`; in any other state
    // nothing (a take that already records is ended with stop()).
    QCoro::Task<void> cancel();

    // --- published -------------------------------------------------------------
    const State &state() const { return m_state; }
    // Seconds since the capture began; 0 until then, refreshed every 0.1 s.
    double elapsed() const { return m_elapsed; }
    // The face camera while it records (for live previews); null otherwise.
    WebcamRecording *webcamSession() const { return m_webcamSession; }

    // --- the last take ---------------------------------------------------------
    const recording::RecordingOptions &optionsUsed() const { return m_optionsUsed; }
    QRectF lastSourceFrameInPoints() const { return m_lastSourceFrameInPoints; }
    bool clickMonitorWasActive() const { return m_clickMonitorWasActive; }
    // The encoder of the current or last take's screen video ("libx264", "h264_vaapi").
    QString videoEncoderName() const { return m_videoEncoderName; }

    // What the capture stream of the current take did so far, or of the last take
    // once it ended: grab ticks of the frame clock and the intake's counts.
    struct CaptureStatistics {
        qint64 grabTicks = 0;
        CaptureIntake::Stats intake;
    };
    CaptureStatistics captureStatistics() const;

    // The disk check of a running take (every 10 s): stops it below 250 MB, warns
    // once per take below 1 GB.
    void checkDiskSpace();

    // --- utilities -----------------------------------------------------------------
    // Runs `operation` and returns when it ends or when `limit` has passed on `clock`,
    // whichever comes first. Nothing is cancelled: after a time-out the operation goes
    // on in the background. Resumes on the calling thread; never throws.
    static QCoro::Task<void> withTimeout(
        Clock &clock, Milliseconds limit, std::function<QCoro::Task<void>()> operation);
    // The failure text of a take that could not start: the description, then " (domain
    // code)" when the domain is not empty, then " underlying: domain code" of a cause.
    static QString errorText(const app::AppAnalytics::ErrorInfo &error);
    // The properties every recording event carries (see the .cpp for the table).
    // Pure. `frameRate` below 1 counts as none given.
    static app::AppAnalytics::Properties recordingAnalyticsProperties(
        std::optional<recording::RecordingSourceKind> sourceKind, const std::optional<library::RecordingMeta> &meta,
        const recording::RecordingOptions &options, std::optional<int> frameRate);
    // How a stopped take ends: the state published and the event sent, from its final
    // metadata (none when the take had none), the error the capture stream stopped
    // with and the error of saving "cursor.json" or "meta.json". Pure.
    //
    // | stream failed | metadata | save failed | state                     | event                |
    // | yes           | any      | any         | failed, the stream's text | failed, no metadata, |
    // |               |          |             |                           | the stream's error   |
    // | no            | none     | -           | idle                      | none                 |
    // | no            | yes      | yes         | failed, "save meta: ..."  | failed, "save_meta"  |
    // | no            | yes      | no          | finished with it          | completed            |
    //
    // A take that the stream failed reports that failure alone, also when its save
    // failed too (one ending per take; the save failure is logged).
    struct TakeEnding {
        State state;
        std::optional<app::AppAnalytics::Event> event;
        app::AppAnalytics::Properties properties;
    };
    static TakeEnding takeEnding(const std::optional<library::RecordingMeta> &meta,
        const recording::RecordingOptions &options, const std::optional<app::AppAnalytics::ErrorInfo> &streamFailure,
        const std::optional<app::AppAnalytics::ErrorInfo> &saveFailure);
    // The queues are named after the application's bundle identifier.
    static QString queueLabel(const QString &suffix);

Q_SIGNALS:
    void stateChanged();
    void elapsedChanged();
    void webcamSessionChanged();

private:
    struct Take;
    using TakePtr = std::shared_ptr<Take>;

    void setState(State state);
    void setElapsed(double seconds);
    void setWebcamSession(WebcamRecording *session);
    bool isCurrent(const TakePtr &take) const { return take && m_take == take; }

    // Start (ScreenRecorder.cpp).
    QCoro::Task<void> failStart(TakePtr take, std::exception_ptr error);
    QCoro::Task<void> startWebcam(TakePtr take, std::optional<CaptureDevice> microphone);
    QCoro::Task<void> startMicrophone(TakePtr take, std::optional<CaptureDevice> microphone);
    void startTimers(const TakePtr &take);
    void scheduleElapsedTick(quint64 generation);
    void scheduleDiskCheck(quint64 generation);
    void handleStreamError(quint64 generation, const app::AppAnalytics::ErrorInfo &error);

    // Stop (ScreenRecorderStop.cpp).
    QCoro::Task<void> abandonStart(TakePtr take);
    // Ends a take whose start was cancelled or failed: stream, side recorders and the
    // panel (unless a newer take has it), each wait bounded; the folder deleted when asked.
    QCoro::Task<void> tearDown(TakePtr take, bool deleteFolder);
    // The stop path; with `streamFailure` the take ends in `failed` with its
    // description after the footage so far has been saved.
    QCoro::Task<void> finalize(TakePtr take, std::optional<app::AppAnalytics::ErrorInfo> streamFailure);
    void clearTakeObjects(const TakePtr &take);
    void cancelTimers();
    void hideFaceCameraPanel();

    Environment m_env;
    Clock *m_clock;
    app::ToastCenter *m_toasts;

    State m_state;
    double m_elapsed = 0;
    WebcamRecording *m_webcamSession = nullptr;

    TakePtr m_take;
    quint64 m_generation = 0;
    QPointer<library::RecordingLibrary> m_library;
    recording::RecordingOptions m_optionsUsed;
    QRectF m_lastSourceFrameInPoints;
    bool m_clickMonitorWasActive = false;
    bool m_diskWarningPosted = false;
    QString m_videoEncoderName;
    CaptureStatistics m_lastStatistics;
    TimerHandle m_elapsedTimer;
    TimerHandle m_diskTimer;
    // Last: destroyed first, after every take's output has been shut down.
    std::unique_ptr<SerialQueue> m_outputQueue;
};

} // namespace ombrix::capture

Q_DECLARE_METATYPE(ombrix::capture::ScreenRecorder::State)
