/*
 * Records the face camera for a take and keeps going in further part files when a file ends
 * unasked. start() opens the camera, sets up the session, probes for pictures, requests the file
 * and waits for its start report or the watchdog. stop() completes the file, stops the session and
 * joins the parts into the output path. Since these coroutines give way to each other at their
 * waits, m_startGeneration and m_isStopping tell a resumed one whether it still owns the session,
 * and QPointer tells it whether the recorder still exists.
 */
#include "capture/WebcamRecorder.h"

#include "capture/DeviceCatalog.h"
#include "capture/FirstFrameProbe.h"
#include "capture/WebcamError.h"
#include "capture/WebcamLog.h"
#include "foundation/Async.h"
#include "foundation/Detached.h"
#include "media/MediaError.h"
#include "media/RecordingJoiner.h"
#include "platform/AudioCapture.h"
#include "platform/VideoDevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QScopeGuard>

namespace ombrix::capture {

OMBRIX_LOG_AREA(lcWebcam, "Ombrix.Webcam")

void WebcamRecorder::Continuation::resume(QObject *context)
{
    // The file's report, the watchdog and a stop can all arrive for one wait; the first counts and
    // the others do nothing.
    if (m_fired)
        return;
    m_fired = true;
    // The handle is emptied as it is taken, so the coroutine cannot be resumed twice. When nobody
    // waits yet there is no handle, and only m_fired records the call.
    if (auto handle = std::exchange(m_handle, {})) {
        // Resumed from the event loop, so that whoever resumes (a signal, the watchdog)
        // finishes before the waiting coroutine runs on.
        QMetaObject::invokeMethod(
            context, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
}

WebcamRecorder::WebcamRecorder(QObject *parent)
    : WebcamRecorder(Dependencies {}, parent)
{
}

// The clock and the runner are read from m_deps because the parameter has been moved from by then,
// so m_deps has to be declared before them.
WebcamRecorder::WebcamRecorder(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_clock(m_deps.clock ? *m_deps.clock : Clock::system())
    , m_runBlocking(m_deps.runBlocking ? m_deps.runBlocking : workerRunner())
{
    m_session = new CameraSession(this);
    m_output = new WebcamFileOutput(m_runBlocking, m_deps.fileOutput, this);
    connect(m_output, &WebcamFileOutput::recordingStarted, this, &WebcamRecorder::onRecordingStarted);
    connect(m_output, &WebcamFileOutput::recordingFinished, this, &WebcamRecorder::onRecordingFinished);
}

WebcamRecorder::~WebcamRecorder()
{
    // No picture may reach the output while it goes away.
    m_session->removeOutputs();
    m_session->stopRunning();
    // The input goes last, once the session has stopped running on it.
    m_session->removeInputs();
}

media::CameraBackend &WebcamRecorder::cameras() const
{
    return m_deps.cameras ? *m_deps.cameras : media::CameraBackend::system();
}

platform::AudioCapture &WebcamRecorder::audio() const
{
    return m_deps.audio ? *m_deps.audio : platform::AudioCapture::system();
}

QStringList WebcamRecorder::partPaths() const
{
    QStringList paths;
    for (const Part &part : m_parts)
        paths.append(part.path);
    // The file being recorded joins m_parts only when it finishes, so it is added here; one that
    // has finished is already listed and is not repeated.
    if (!m_currentPart.isEmpty() && !paths.contains(m_currentPart))
        paths.append(m_currentPart);
    return paths;
}

void WebcamRecorder::setRunning(bool running)
{
    m_isRunning = running;
    Q_EMIT isRunningChanged(running);
}

void WebcamRecorder::setLastError(std::optional<QString> error)
{
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

QCoro::Task<bool> WebcamRecorder::requestCameraAccess(platform::VideoDevices *devices)
{
    platform::VideoDevices &list = devices ? *devices : platform::VideoDevices::system();
    // Nobody is prompted: access counts as granted when the catalog lists at least one camera.
    co_return !DeviceCatalog::cameras(list).isEmpty();
}

QCoro::Task<bool> WebcamRecorder::requestMicrophoneAccess(platform::AudioCapture *audio)
{
    platform::AudioCapture &capture = audio ? *audio : platform::AudioCapture::system();
    // The reference is used on a worker, so the audio object given has to live until this task
    // ends.
    auto job = [&capture] {
        try {
            const auto sources = capture.sources();
            // A monitor source carries what an output plays, so it does not count as a microphone.
            // A failed listing counts as no access.
            return std::any_of(sources.begin(), sources.end(), [](const auto &s) { return !s.isMonitor; });
        } catch (const std::exception &) {
            return false;
        }
    };
    auto task = runOnWorker(std::move(job));
    const bool granted = co_await std::move(task);
    co_return granted;
}

QCoro::Task<std::unique_ptr<media::CameraInput>> WebcamRecorder::openCameraInput(
    QString devicePath, int attempts, std::function<bool()> keepTrying)
{
    // Without this check the loop below would still try once. The error reaches whoever awaits the
    // task.
    if (attempts <= 0)
        throw WebcamError(WebcamError::Kind::cameraUnavailable);
    QPointer<WebcamRecorder> self(this);
    // What the loop needs is copied or referenced up front, because the recorder's own members may
    // be gone after the first wait.
    media::CameraBackend &backend = cameras();
    const media::CameraRequest request = m_deps.cameraRequest;
    const BlockingRunner runBlocking = m_runBlocking;
    Clock &clock = m_clock;
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<media::CameraInput> input;
        std::exception_ptr failure;
        QString description;
        // The results are written into locals of this coroutine, which stays suspended until the
        // job has ended.
        auto job = [&backend, &input, &failure, &description, devicePath, request] {
            try {
                input = backend.open(devicePath, request);
            } catch (const Error &e) {
                // Kept instead of thrown out of the job, so that the attempt can be logged and the
                // same error rethrown after the last one.
                failure = std::current_exception();
                description = e.userMessage();
            } catch (const std::exception &e) {
                failure = std::current_exception();
                description = QString::fromUtf8(e.what());
            }
        };
        auto opening = runBlocking(std::move(job));
        co_await std::move(opening);
        if (input)
            co_return input;
        qCWarning(lcWebcam).noquote()
            << QStringLiteral("camera open busy (attempt %1/%2): %3").arg(attempt).arg(attempts).arg(description);
        if (attempt >= attempts)
            std::rethrow_exception(failure);
        // The pause grows with each failure: one step after the first attempt, two after the
        // second, so three attempts wait three steps in all.
        co_await sleepFor(clock, kOpenRetryStep * attempt);
        // The recorder went away while waiting (the clock outlives it), or whoever
        // asked no longer wants the camera.
        if (!self || (keepTrying && !keepTrying()))
            std::rethrow_exception(failure);
    }
}

QCoro::Task<bool> WebcamRecorder::probeFirstFrames(int count, Milliseconds timeout)
{
    auto probe = std::make_unique<FirstFrameProbe>(count);
    QPointer<CameraSession> session(m_session);
    // A session that refuses the probe gives the same answer as a timeout.
    if (!session->canAddOutput(probe.get()))
        co_return false;
    session->addOutput(probe.get());
    auto waiting = probe->wait(m_clock, timeout);
    const bool sawFrames = co_await std::move(waiting);
    // The session holds a bare pointer to the probe, so it has to be taken out before the probe is
    // destroyed here. The session itself may have gone during the wait.
    if (session)
        session->removeOutput(probe.get());
    co_return sawFrames;
}

QCoro::Task<void> WebcamRecorder::start(
    CaptureDevice camera, QString outputPath, bool includeAudio, std::optional<CaptureDevice> microphone)
{
    QPointer<WebcamRecorder> self(this);
    // Raised before the first wait, so a start that is still suspended sees at its next check that
    // it has been replaced.
    const quint64 generation = ++m_startGeneration;
    // A stop (or another start) while this start is suspended wins: the start then
    // leaves nothing running behind it.
    const auto superseded = [&] { return !self || m_isStopping || m_startGeneration != generation; };
    // A take still running is finished first: its file stays as it is.
    if (m_output->isRecordingRequested() || m_session->isRunning()) {
        auto stopping = stop();
        co_await std::move(stopping);
        // superseded() would be true here in any case, since the stop() above has set
        // m_isStopping; only the generation shows whether another start came in between.
        if (!self || m_startGeneration != generation)
            co_return;
    }
    // The take's fields are replaced only after the old take has stopped, because joining its
    // parts still reads the old path and list.
    m_outputPath = outputPath;
    m_isStopping = false;
    m_cameraPath = camera.uniqueID;
    m_parts.clear();
    m_currentPart.clear();
    m_restarts = 0;

    // A connection left by an earlier start would report the same session error twice.
    QObject::disconnect(m_runtimeErrorObserver);
    m_runtimeErrorObserver = connect(m_session, &CameraSession::runtimeError, this, [this](const QString &message) {
        setLastError(
            QStringLiteral("Webcam session error: %1").arg(message.isEmpty() ? QStringLiteral("unknown") : message));
    });

    auto opening = openCameraInput(camera.uniqueID, kOpenAttempts);
    std::unique_ptr<media::CameraInput> input = co_await std::move(opening);
    // Returning here destroys the input just opened and leaves the session untouched.
    if (superseded())
        co_return;

    // The sound: the microphone given, else the default microphone as the device
    // catalog chooses it. Never the server's default source as such: on a machine
    // without a microphone that is an output's monitor, the computer's own sound.
    std::optional<QString> soundSource;
    if (includeAudio) {
        if (microphone) {
            soundSource = microphone->uniqueID;
        } else {
            platform::AudioCapture &server = audio();
            // The lookup goes through the blocking runner because it asks the sound server;
            // soundSource stays valid as the coroutine waits for the result.
            auto lookup = m_runBlocking([&server, &soundSource] {
                if (auto fallback = DeviceCatalog::defaultMicrophone(server))
                    soundSource = fallback->uniqueID;
            });
            co_await std::move(lookup);
            if (superseded())
                co_return;
        }
        if (soundSource)
            qCInfo(lcWebcam).noquote() << "face-camera sound from" << *soundSource;
        else
            qCInfo(lcWebcam).noquote() << "no microphone: the face-camera file has no sound";
    }

    // Reconfigure the session for this take: what an earlier take left is removed.
    m_session->removeOutputs();
    m_session->removeInputs();
    // A refusal here or for the output below leaves start() with an exception before the session
    // has been run.
    if (!m_session->canAddInput(input.get()))
        throw WebcamError(WebcamError::Kind::cannotAddInput);
    m_session->setInput(std::move(input));
    if (soundSource) {
        platform::AudioCaptureRequest request;
        request.sourceName = *soundSource;
        request.channels = 0;
        request.sampleRate = 48000;
        m_session->setAudioInput(&audio(), request);
    }
    if (!m_session->canAddOutput(m_output))
        throw WebcamError(WebcamError::Kind::cannotAddOutput);
    m_session->addOutput(m_output);

    CameraSession *session = m_session;
    auto running = m_runBlocking([session] { session->startRunning(); });
    co_await std::move(running);
    if (superseded()) {
        // After a stop the session may have come up too late for that stop to end it, so it is
        // stopped here. After a newer start it belongs to that start and is left running.
        if (self && m_startGeneration == generation) {
            auto undo = m_runBlocking([session] { session->stopRunning(); });
            co_await std::move(undo);
        }
        co_return;
    }
    setRunning(true);

    // The file is requested only after the camera has delivered pictures or the probe has run out
    // of time. A timeout does not end the start; it is only noted in m_firstFrameProbeTimedOut.
    auto probing = probeFirstFrames(kProbeFrames, kProbeTimeout);
    const bool sawFrames = co_await std::move(probing);
    if (superseded())
        co_return;
    m_firstFrameProbeTimedOut = !sawFrames;

    // The take's file is replaced, never appended to.
    QFile::remove(outputPath);
    // Set before the request, because onRecordingFinished() ignores a result for any other path.
    m_currentPart = outputPath;
    // Armed before the file is requested and the watchdog is set, as both can lead to resume().
    m_startContinuation.arm();
    m_output->startRecording(outputPath, m_session->audioFormat(), m_session->frameRate());
    // The generation goes along so that a watchdog left from this start cannot act on a later one.
    m_clock.schedule(
        kStartWatchdog, [this, generation] { onStartWatchdog(generation); }, this);
    // Nothing follows this wait, so a stop that ends it early needs no further check here.
    co_await m_startContinuation.wait();
}

void WebcamRecorder::onStartWatchdog(quint64 generation)
{
    // Too late for its own start, or the file has already reported.
    if (generation != m_startGeneration || !m_startContinuation.isArmed())
        return;
    qCWarning(lcWebcam).noquote() << "face-camera file did not report its start in time; going on";
    // Ask once more unless the file is already on its way (a request not yet served
    // is kept, so this does nothing then).
    if (!m_output->isRecording() && !m_currentPart.isEmpty() && !m_isStopping)
        m_output->startRecording(m_currentPart, m_session->audioFormat(), m_session->frameRate());
    // start() returns even when no picture has come; the request stays open and the file begins
    // with the first picture that arrives later.
    m_startContinuation.resume(this);
}

void WebcamRecorder::onRecordingStarted(const QString &path)
{
    Q_UNUSED(path);
    m_startContinuation.resume(this);
}

void WebcamRecorder::onRecordingFinished(const WebcamFileOutput::Finished &result)
{
    // The late end of a file of an earlier take says nothing about this one.
    if (result.path != m_currentPart)
        return;
    // A file that never got a picture has no session start and is not listed, so joinParts() can
    // rely on each part having one.
    if (result.sessionStart)
        m_parts.push_back(Part { result.path, result.sessionStart });
    // A clean finish clears the last problem.
    setLastError(result.error);
    // Once a stop was asked for, the end of the file wakes that stop and no restart follows, even
    // if the camera failed at the same moment.
    if (m_isStopping) {
        m_stopContinuation.resume(this);
        return;
    }
    if (!m_outputPath)
        return;
    qCWarning(lcWebcam).noquote() << "face-camera file ended by itself:"
                                  << result.error.value_or(QStringLiteral("no reason given"));
    startDetached(restartAfterUnrequestedFinish(), lcWebcam(), QStringLiteral("the face-camera restart"));
}

QString WebcamRecorder::nextPartPath()
{
    const QFileInfo out(*m_outputPath);
    const QString suffix = out.suffix().isEmpty() ? QStringLiteral("mp4") : out.suffix();
    // The output itself is part 1 and m_restarts has already been raised, so the first restart of
    // "face.mp4" records into "ombrix-face-part2.mp4" in the same folder.
    const int number = m_restarts + 1;
    return out.dir().filePath(
        QStringLiteral("ombrix-%1-part%2.%3").arg(out.completeBaseName()).arg(number).arg(suffix));
}

QCoro::Task<void> WebcamRecorder::restartAfterUnrequestedFinish()
{
    QPointer<WebcamRecorder> self(this);
    // The restart belongs to the take that was recording: a stop, or a newer start
    // that took the session over meanwhile, ends it wherever it stands.
    const quint64 generation = m_startGeneration;
    // Everything is captured by value, because openCameraInput() keeps a copy and calls it between
    // its attempts. self is tested first, before any member is read.
    const auto current = [this, self, generation] { return self && !m_isStopping && m_startGeneration == generation; };
    try {
        // The count covers the whole take and goes back to zero only in start(), however long the
        // parts ran.
        if (m_restarts >= kMaxRestarts) {
            qCWarning(lcWebcam) << "face camera gave up restarting after" << m_restarts << "restarts";
            co_return;
        }
        ++m_restarts;
        // When only the file failed, the camera is still delivering and is kept; it is opened
        // again only if its input has ended.
        if (m_session->inputEnded()) {
            auto opening = openCameraInput(m_cameraPath, kOpenAttempts, current);
            std::unique_ptr<media::CameraInput> input = co_await std::move(opening);
            // The camera may have opened just as the take was stopped; the new input is then
            // destroyed instead of being given to the session.
            if (!current())
                co_return;
            m_session->setInput(std::move(input));
        }
        if (!current() || !m_outputPath)
            co_return;
        const QString part = nextPartPath();
        QFile::remove(part);
        // Changed before the new request, so that the end of this part is recognised and late news
        // of the previous file is ignored.
        m_currentPart = part;
        m_output->startRecording(part, m_session->audioFormat(), m_session->frameRate());
        qCInfo(lcWebcam).noquote() << "face-camera recording goes on in" << QFileInfo(part).fileName();
        Q_EMIT recordingRestarted(part);
    } catch (const Error &e) {
        // Giving up because of a stop or a newer start also arrives here as the last open error;
        // it is then no problem of the current take and is not reported.
        if (current()) {
            qCWarning(lcWebcam).noquote() << "face camera could not be restarted:" << e.userMessage();
            setLastError(QStringLiteral("Webcam session error: %1").arg(e.userMessage()));
        }
    } catch (const std::exception &e) {
        if (current())
            setLastError(QStringLiteral("Webcam session error: %1").arg(QString::fromUtf8(e.what())));
    }
}

QCoro::Task<void> WebcamRecorder::stop()
{
    QPointer<WebcamRecorder> self(this);
    // Set before the file is asked to end, so that onRecordingFinished() wakes this stop instead
    // of restarting.
    m_isStopping = true;
    // Session errors raised while the camera is being shut down no longer reach lastError.
    QObject::disconnect(m_runtimeErrorObserver);
    m_runtimeErrorObserver = {};
    // A start still waiting for the file's report returns now.
    m_startContinuation.resume(this);

    // Armed before the request, so that the finish report finds this wait ready.
    m_stopContinuation.arm();
    // False means that no finish report will come, for instance when no picture ever arrived;
    // waiting for one would never end.
    if (m_output->stopRecording())
        co_await m_stopContinuation.wait();
    if (!self)
        co_return;

    CameraSession *session = m_session;
    // The session stops only after the file is complete, so its last pictures are not cut off by
    // closing the camera.
    auto stopping = m_runBlocking([session] { session->stopRunning(); });
    co_await std::move(stopping);
    if (!self)
        co_return;
    setRunning(false);

    // isRunning is already false while the parts are joined; whoever needs the final file waits
    // for this task or for partsJoined().
    auto joining = joinParts();
    co_await std::move(joining);
}

QCoro::Task<void> WebcamRecorder::partsJoined()
{
    QPointer<WebcamRecorder> self(this);
    // m_joining is looked at again after each signal, and self first, since the recorder may be
    // gone when the wait ends.
    while (self && m_joining)
        co_await qCoro(this, &WebcamRecorder::partsJoinEnded);
}

QCoro::Task<void> WebcamRecorder::joinParts()
{
    if (!m_outputPath || m_parts.empty())
        co_return;
    const QString output = *m_outputPath;
    // A single part under another name still goes through the join: when the first file got no
    // picture and part 2 did, the recording has to end up at the output path.
    if (m_parts.size() == 1 && m_parts.front().path == output)
        co_return;
    QPointer<WebcamRecorder> self(this);
    std::vector<media::RecordingPart> parts;
    // Each part's offset is its distance from the first part's start: parts that begin at camera
    // times 100 s and 112.5 s get 0 and 12.5.
    const media::MediaTime origin = *m_parts.front().sessionStart;
    for (const Part &part : m_parts)
        parts.push_back(media::RecordingPart { part.path, (*part.sessionStart - origin).seconds() });
    std::optional<QString> failure;
    m_joining = true;
    if (m_deps.joinParts) {
        try {
            auto joining = m_deps.joinParts(parts, output);
            co_await std::move(joining);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
    } else {
        // The list and the path are copied into the job; only the failure text is shared with this
        // waiting coroutine.
        auto job = [parts, output, &failure] {
            try {
                media::joinRecordingParts(parts, output);
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
        };
        auto joining = m_runBlocking(std::move(job));
        co_await std::move(joining);
    }
    // Tested before the guard is set up, because the guard touches members when it runs.
    if (!self)
        co_return;
    // Told last, once the file and the parts are as they stay.
    const auto ended = qScopeGuard([this] {
        m_joining = false;
        Q_EMIT partsJoinEnded();
    });
    if (failure) {
        // The parts stay beside the file: nothing recorded is lost.
        qCWarning(lcWebcam).noquote() << "face-camera parts not joined, kept as they are:" << *failure;
        setLastError(QStringLiteral("The face-camera parts could not be joined: %1").arg(*failure));
        co_return;
    }
    qCInfo(lcWebcam).noquote() << "joined" << parts.size() << "face-camera parts into" << QFileInfo(output).fileName();
    // Parts are deleted only after a join that succeeded. The output is skipped, as it is usually
    // the first part and now holds the whole recording.
    for (const Part &part : m_parts) {
        if (part.path != output)
            QFile::remove(part.path);
    }
    // With one part left, named like the output, another stop() finds nothing to join. The start
    // of the first part remains the camera time of the file's beginning.
    m_parts = { Part { output, m_parts.front().sessionStart } };
}

} // namespace ombrix::capture
