// The end of a take: the stop of a running take, the cancel of a start, and the
// tear-down after a failed start.
#include "capture/ScreenRecorder.h"

#include "capture/CaptureLog.h"
#include "capture/ScreenRecorderTake.h"
#include "capture/TakeChecks.h"
#include "capture/WebcamLog.h"
#include "foundation/Async.h"
#include "foundation/Logging.h"
#include "foundation/WorkerPool.h"
#include "library/CursorTelemetry.h"
#include "library/RecordingLibrary.h"
#include "media/MediaProbe.h"
#include "services/ToastCenter.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QThreadPool>

namespace ombrix::capture {

using app::AppAnalytics;
using app::ToastCenter;

namespace {

QCoro::Task<void> nothing()
{
    co_return;
}

QCoro::Task<void> awaitFuture(QFuture<void> future)
{
    co_await future;
}

QCoro::Task<void> awaitWriter(QFuture<std::optional<QString>> future, std::shared_ptr<std::optional<QString>> outcome)
{
    *outcome = co_await future;
}

// The microphone's stop finishes its file (a join of the writer's thread) and ends
// its sound stream: on a worker, never on the caller's thread.
QCoro::Task<void> stopMicrophone(std::shared_ptr<MicrophoneRecording> microphone)
{
    if (!microphone)
        co_return;
    auto stopJob = [microphone] { microphone->stop(); };
    auto stopping = runOnWorker(std::move(stopJob));
    co_await std::move(stopping);
}

// Ends a pointer track whose points nobody reads any more (a take that did not start).
QCoro::Task<void> dropCursor(std::unique_ptr<CursorTelemetryRecorder> cursor)
{
    if (!cursor)
        co_return;
    QFuture<library::CursorTelemetry> stopping = cursor->stop();
    co_await stopping;
}

// Lets a disk sync end on a worker: its destruction waits for a round under way.
void dropDiskSync(std::shared_ptr<TakeDiskSync> disk)
{
    if (disk)
        workerPool()->start([disk = std::move(disk)]() mutable { disk.reset(); });
}

QCoro::Task<void> stopWebcam(std::shared_ptr<WebcamRecording> camera)
{
    if (!camera)
        co_return;
    auto stopping = camera->stop();
    co_await std::move(stopping);
}

void mergeInto(AppAnalytics::Properties &into, const AppAnalytics::Properties &entries)
{
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        into.insert(it.key(), it.value());
}

} // namespace

QCoro::Task<void> ScreenRecorder::stop()
{
    if (m_state.kind == State::Kind::starting) {
        if (m_take) {
            auto awaited = abandonStart(m_take);
            co_await std::move(awaited);
        }
        co_return;
    }
    if (m_state.kind == State::Kind::recording && m_take) {
        auto awaited = finalize(m_take, std::nullopt);
        co_await std::move(awaited);
    }
}

QCoro::Task<void> ScreenRecorder::cancel()
{
    if (m_state.kind == State::Kind::starting && m_take) {
        auto awaited = abandonStart(m_take);
        co_await std::move(awaited);
    }
}

void ScreenRecorder::cancelTimers()
{
    m_elapsedTimer.cancel();
    m_diskTimer.cancel();
}

void ScreenRecorder::hideFaceCameraPanel()
{
    if (m_env.faceCameraPanel.hide)
        m_env.faceCameraPanel.hide();
}

ScreenRecorder::CaptureStatistics ScreenRecorder::captureStatistics() const
{
    if (m_take && m_take->output)
        return { m_take->output->grabTicks(), m_take->output->stats() };
    return m_lastStatistics;
}

void ScreenRecorder::clearTakeObjects(const TakePtr &take)
{
    if (!isCurrent(take))
        return;
    if (take->output)
        m_lastStatistics = { take->output->grabTicks(), take->output->stats() };
    m_take = nullptr;
    if (m_webcamSession)
        setWebcamSession(nullptr);
}

QCoro::Task<void> ScreenRecorder::abandonStart(TakePtr take)
{
    const int frameRate = take->session && take->session->meta() ? take->session->meta()->fps : 0;
    // From here on the start, when it resumes, finds its take cancelled; a second stop
    // finds no take to cancel.
    clearTakeObjects(take);
    QPointer<ScreenRecorder> self(this);
    auto awaited = tearDown(take, true);
    co_await std::move(awaited);
    if (!self)
        co_return;
    if (m_state.kind == State::Kind::starting && !m_take)
        setState(State::idle());
    AppAnalytics::capture(AppAnalytics::Event::recordingCancelled,
        recordingAnalyticsProperties(std::nullopt, std::nullopt, m_optionsUsed, frameRate));
}

QCoro::Task<void> ScreenRecorder::tearDown(TakePtr take, bool deleteFolder)
{
    // The panel is shared: a take torn down after a newer one began (a start that
    // resumes late after its cancel) leaves it to that take.
    if (!m_take || isCurrent(take))
        hideFaceCameraPanel();
    // The stream and the face camera stop side by side, each within its limit.
    std::shared_ptr<CaptureOutput> output = take->output;
    auto streamStopped = withTimeout(
        *m_clock, kStreamStopLimit, [output] { return output ? awaitFuture(output->abandon()) : nothing(); });
    std::shared_ptr<WebcamRecording> camera = std::exchange(take->webcam, nullptr);
    auto cameraStopped = withTimeout(*m_clock, kWebcamStopLimit, [camera] { return stopWebcam(camera); });
    co_await std::move(streamStopped);
    co_await std::move(cameraStopped);
    // From here on nothing of the engine is touched: it may be gone.
    auto microphoneStopped = stopMicrophone(std::exchange(take->microphone, nullptr));
    co_await std::move(microphoneStopped);
    auto cursorStopped = dropCursor(std::exchange(take->cursor, nullptr));
    co_await std::move(cursorStopped);
    dropDiskSync(std::exchange(take->diskSync, nullptr));
    if (deleteFolder && take->session) {
        const QString folder = take->session->directory();
        if (!QDir(folder).removeRecursively())
            qCWarning(lcCaptureEngine).noquote() << "could not delete the folder of a cancelled take";
    }
}

ScreenRecorder::TakeEnding ScreenRecorder::takeEnding(const std::optional<library::RecordingMeta> &meta,
    const recording::RecordingOptions &options, const std::optional<AppAnalytics::ErrorInfo> &streamFailure,
    const std::optional<AppAnalytics::ErrorInfo> &saveFailure)
{
    TakeEnding ending;
    if (streamFailure) {
        ending.state = State::failed(streamFailure->description);
        ending.event = AppAnalytics::Event::recordingFailed;
        ending.properties = recordingAnalyticsProperties(std::nullopt, std::nullopt, options, std::nullopt);
        mergeInto(ending.properties, AppAnalytics::errorProperties(*streamFailure));
        return ending;
    }
    if (!meta) {
        ending.state = State::idle();
        return ending;
    }
    ending.properties = recordingAnalyticsProperties(std::nullopt, meta, options, std::nullopt);
    if (saveFailure) {
        ending.state = State::failed(QStringLiteral("save meta: ") + saveFailure->description);
        ending.event = AppAnalytics::Event::recordingFailed;
        ending.properties.insert(QStringLiteral("error_kind"), QStringLiteral("save_meta"));
        return ending;
    }
    ending.state = State::finished(*meta);
    ending.event = AppAnalytics::Event::recordingCompleted;
    return ending;
}

QCoro::Task<void> ScreenRecorder::finalize(TakePtr take, std::optional<AppAnalytics::ErrorInfo> streamFailure)
{
    // Every resumption below checks it: an engine destroyed while the stop waits is not
    // touched again (its destructor has stopped what ran, the files stay as they are).
    QPointer<ScreenRecorder> self(this);
    const qint64 stopMs = m_clock->nowMs();
    setState(State::stopping());
    cancelTimers();
    m_diskWarningPosted = false;

    // The face camera's place on the picture, then its panel goes.
    std::optional<QRectF> faceFrame;
    std::optional<double> faceRadius;
    if (take->webcam) {
        if (m_optionsUsed.includeWebcam && m_lastSourceFrameInPoints.width() > 0
            && m_lastSourceFrameInPoints.height() > 0) {
            if (m_env.faceCameraPanel.normalizedFaceFrame)
                faceFrame = m_env.faceCameraPanel.normalizedFaceFrame(m_lastSourceFrameInPoints);
            if (m_env.faceCameraPanel.recordingCornerRadius)
                faceRadius = m_env.faceCameraPanel.recordingCornerRadius();
        }
        hideFaceCameraPanel();
    }

    // The hold frame, then the inputs close: one job on the output queue, so no
    // sample reaches the file after it. The jobs below run after it on that queue.
    std::shared_ptr<CaptureOutput> output = take->output;
    if (output) {
        QFuture<void> ended = output->endInputs();
        Q_UNUSED(ended);
    }

    // The microphone (this also ends its use of the input device).
    bool hadMicrophone = false;
    std::optional<QString> microphoneFile;
    if (auto microphone = std::exchange(take->microphone, nullptr)) {
        hadMicrophone = true;
        if (take->session)
            microphoneFile = take->session->microphonePath();
        auto microphoneStopped = stopMicrophone(std::move(microphone));
        co_await std::move(microphoneStopped);
        if (!self)
            co_return;
    }

    // Stream and face camera side by side, 4 s each.
    const bool hadWebcam = take->webcam != nullptr;
    std::shared_ptr<WebcamRecording> camera = take->webcam;
    auto streamStopped = withTimeout(
        *m_clock, kStreamStopLimit, [output] { return output ? awaitFuture(output->stopCapture()) : nothing(); });
    auto cameraStopped = withTimeout(*m_clock, kWebcamStopLimit, [camera] { return stopWebcam(camera); });
    co_await std::move(streamStopped);
    co_await std::move(cameraStopped);
    if (!self)
        co_return;

    // The face camera is no longer the live session.
    take->webcam = nullptr;
    if (isCurrent(take) && m_webcamSession)
        setWebcamSession(nullptr);

    // The screen file, within 6 s.
    auto writerFailure = std::make_shared<std::optional<QString>>();
    auto writerFinished = withTimeout(*m_clock, kWriterFinishLimit,
        [output, writerFailure] { return output ? awaitWriter(output->finishWriter(), writerFailure) : nothing(); });
    co_await std::move(writerFinished);
    if (!self)
        co_return;
    if (*writerFailure)
        qCWarning(lcCaptureEngine).noquote() << "the screen file did not finish cleanly:" << **writerFailure;

    // The pointer track, its zero at the file's first sample.
    std::optional<library::CursorTelemetry> telemetry;
    if (auto cursor = std::exchange(take->cursor, nullptr)) {
        QFuture<library::CursorTelemetry> stopping = cursor->stop(output ? output->firstSampleTimeNs() : std::nullopt);
        telemetry = co_await stopping;
        if (!self)
            co_return;
    }

    // The parts of a face camera that restarted are joined after its stop, and a long
    // take's join can outlast the camera's limit: the file is checked, the record
    // written and the library reloaded only once the join has ended.
    if (camera) {
        auto joined = camera->partsJoined();
        co_await std::move(joined);
        if (!self)
            co_return;
    }

    // The finished files on the disk before a record names them, within 5 s.
    if (std::shared_ptr<TakeDiskSync> disk = std::exchange(take->diskSync, nullptr)) {
        auto synced = withTimeout(*m_clock, kDiskSyncLimit, [disk] { return awaitFuture(disk->finish()); });
        co_await std::move(synced);
        dropDiskSync(std::move(disk));
        if (!self)
            co_return;
    }

    // Nothing to save: `idle`, or `failed` when the stream failed.
    std::shared_ptr<library::RecordingSession> session = take->session;
    if (!session || !session->meta()) {
        const TakeEnding ending = takeEnding(std::nullopt, m_optionsUsed, streamFailure, std::nullopt);
        if (ending.event)
            AppAnalytics::capture(*ending.event, ending.properties);
        clearTakeObjects(take);
        if (m_state.kind == State::Kind::stopping)
            setState(ending.state);
        co_return;
    }
    library::RecordingMeta meta = *session->meta();
    const double elapsedSeconds = take->startedAtMs ? double(stopMs - *take->startedAtMs) / 1000.0 : 0.0;
    const QString videoPath = session->videoPath();
    auto probeJob = [videoPath] { return media::MediaProbe::probe(videoPath); };
    auto probing = runOnWorker(std::move(probeJob));
    const std::optional<media::MediaInfo> info = co_await std::move(probing);
    if (!self)
        co_return;

    // Length and system sound.
    meta.durationMs = takeDurationMs(info ? info->durationSeconds : std::nullopt, elapsedSeconds);
    meta.hasSystemAudio = m_optionsUsed.includeSystemAudio;

    // Face camera.
    const QString webcamPath = session->webcamPath();
    const bool webcamExists = QFileInfo::exists(webcamPath);
    const bool webcamSaved = webcamTrackSaved(webcamExists, webcamPath);
    if (hadWebcam) {
        meta.hasWebcam = webcamSaved;
        qCInfo(lcWebcam).noquote() << QStringLiteral("at stop: fileExists=%1 sizeBytes=%2 hasWebcam=%3")
                                          .arg(webcamExists ? 1 : 0)
                                          .arg(trackFileSize(webcamPath))
                                          .arg(meta.hasWebcam ? 1 : 0);
        if (!meta.hasWebcam)
            m_toasts->post(ToastCenter::Level::warning, QStringLiteral("Face camera didn't save"),
                QStringLiteral("The webcam track came back empty — likely another app was using your camera. "
                               "Recording continues without it."));
    } else {
        meta.hasWebcam = false;
    }

    // Microphone.
    meta.hasMicrophone = micTrackSaved(hadMicrophone, microphoneFile);
    if (hadMicrophone && !meta.hasMicrophone)
        m_toasts->post(ToastCenter::Level::warning, QStringLiteral("Microphone didn't save"),
            QStringLiteral("Voice track came back empty — recording continues without it."));

    // Pointer track, face-camera frame and click capture.
    meta.hasCursor = telemetry.has_value();
    if (faceFrame)
        meta.facePIPNormalizedFrame = faceFrame;
    if (faceRadius)
        meta.facePIPCornerRadius = faceRadius;
    meta.clickCaptureActive = m_clickMonitorWasActive;

    // "cursor.json". A track that cannot be written costs the take its pointer
    // track, not its record: "meta.json" is written all the same.
    if (telemetry) {
        QString error;
        if (!library::writeCursorTelemetry(*telemetry, session->cursorPath(), &error)) {
            qCWarning(lcCaptureEngine).noquote() << "the pointer track could not be saved:" << error;
            meta.hasCursor = false;
            m_toasts->post(ToastCenter::Level::warning, QStringLiteral("Pointer track didn't save"),
                QStringLiteral("The recording was saved without its pointer track, so clicks won't zoom "
                               "automatically."));
        }
    }
    session->setMeta(meta);

    // "meta.json".
    std::optional<AppAnalytics::ErrorInfo> saveFailure;
    try {
        session->writeMeta();
    } catch (...) {
        saveFailure = AppAnalytics::errorInfo(std::current_exception());
    }

    // After a stream failure the footage so far is saved all the same; the
    // take still failed.
    if (saveFailure) {
        // The capture's record and pointer journal stay: the library's next start
        // completes the take from them.
        qCWarning(lcCaptureEngine).noquote() << "the take could not be saved:" << saveFailure->description;
    } else {
        session->removeCaptureFiles();
        if (m_library)
            m_library->reload();
    }
    TakeEnding ending = takeEnding(meta, m_optionsUsed, streamFailure, saveFailure);
    if (ending.event)
        AppAnalytics::capture(*ending.event, ending.properties);

    // Publish.
    clearTakeObjects(take);
    if (m_state.kind != State::Kind::stopping)
        co_return;
    const bool finished = ending.state.kind == State::Kind::finished;
    setState(std::move(ending.state));
    if (finished) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_state.kind == State::Kind::finished)
                    setState(State::idle());
            },
            Qt::QueuedConnection);
    }
}

} // namespace ombrix::capture
