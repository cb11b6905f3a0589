/*
 * Records a camera take while the editor plays and lays the file over the video as an overlay. A
 * press goes through toggle and toggleFaceTake to start or stop, and stop measures the file and
 * hands it to placeOverlay. The screen's faceRecordingURL tells which of the two a press means,
 * while m_pending shuts out a second press. Both coroutines can outlive the object or the take, so
 * after their waits they check a QPointer and compare m_generation with the value they began with.
 * endForLeaving raises that number and places the overlay itself, without waiting for the
 * recorder.
 */
#include "editor/screen/FaceTake.h"

#include "capture/DeviceCatalog.h"
#include "capture/WebcamDevices.h"
#include "capture/WebcamRecorder.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/screen/TakeChip.h"
#include "editor/state/EditorLog.h"
#include "editor/state/EditorState.h"
#include "foundation/Async.h"
#include "foundation/Detached.h"
#include "foundation/Error.h"
#include "foundation/UserDefaults.h"
#include "model/SourceDurationProbe.h"
#include "platform/AudioCapture.h"
#include "platform/VideoDevices.h"
#include "services/ToastCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <cmath>

namespace ombrix::editor {

namespace {

QString faceText(const char *text)
{
    return QCoreApplication::translate("EditorFaceTake", text);
}

// An empty stored id counts as no preference, so the lookup does not search for a device with an
// empty name.
std::optional<QString> storedDeviceID(const UserDefaults &defaults, const QString &key)
{
    std::optional<QString> id = defaults.string(key);
    if (id && id->isEmpty())
        return std::nullopt;
    return id;
}

// The error's own description, as the user reads it.
QString faceTakeErrorText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->userMessage();
    return QString::fromUtf8(error.what());
}

} // namespace

QString EditorFaceTake::noCameraMessage()
{
    return faceText("No camera is available.");
}

QString EditorFaceTake::cameraPermissionMessage()
{
    return faceText("Camera permission is required to record a face take.");
}

EditorFaceTake::EditorFaceTake(EditorScreenState &screen, FaceTakeDevices devices, QObject *parent)
    : QObject(parent)
    , m_screen(screen)
    , m_devices(devices)
{
    // Both objects live on the GUI thread, so this runs inside the signal's emission, while the
    // screen still shows the take that is ending.
    connect(&m_screen, &EditorScreenState::takeEnding, this, &EditorFaceTake::endForLeaving);
}

EditorFaceTake::~EditorFaceTake() = default;

bool EditorFaceTake::isRunning() const
{
    // True from just before the camera is asked to start, not from its first frame, until the
    // overlay is placed or the start fails.
    return m_screen.faceRecordingURL().has_value();
}

QString EditorFaceTake::fileName(const QUuid &id)
{
    return QStringLiteral("face_take_") + id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mov");
}

double EditorFaceTake::overlayDuration(double trimEnd, double startedAt, double fileSeconds)
{
    // With trimEnd 20, startedAt 15 and a file of 3 s this gives min(5, 3) = 3. A take begun at
    // the very end, at 20, has 0 s left and gets the minimum of 0.1 s.
    return std::max(kMinimumSeconds, std::min(trimEnd - startedAt, fileSeconds));
}

model::VideoOverlayClip EditorFaceTake::overlay(const QUrl &file, double startedAt, double duration)
{
    // The rectangle ends at 0.70 + 0.24 = 0.94 across and 0.66 + 0.24 = 0.90 down, which leaves a
    // margin to the right and below.
    return model::VideoOverlayClip::make(QUuid::createUuid(), startedAt, duration, 0, file,
        QRectF(0.70, 0.66, 0.24, 0.24), 16, 1.0f, QStringLiteral("Face"), model::VideoOverlayClip::MediaKind::video,
        true, 0, std::nullopt, model::VideoOverlayClip::BorderStyle::thinWhite(), 0, 0, false);
}

void EditorFaceTake::setPending(bool pending)
{
    if (pending == m_pending)
        return;
    m_pending = pending;
    Q_EMIT pendingChanged(pending);
}

void EditorFaceTake::toggle()
{
    if (m_pending)
        return;
    startDetached(toggleFaceTake(), lcEditor(), QStringLiteral("face take"));
}

QCoro::Task<void> EditorFaceTake::toggleFaceTake()
{
    // Tested again because this task can also be started directly, without toggle.
    if (m_pending)
        co_return;
    QPointer<EditorFaceTake> self(this);
    // Set before the first wait, so a press that arrives while the devices are being looked up is
    // already turned away.
    setPending(true);
    try {
        if (isRunning()) {
            QCoro::Task<void> stopping = stop();
            co_await std::move(stopping);
        } else {
            QCoro::Task<void> starting = start();
            co_await std::move(starting);
        }
    } catch (...) {
        // Without this an exception would leave the chip disabled for good. It is then passed on
        // to whoever runs the task.
        if (self)
            self->setPending(false);
        throw;
    }
    if (self)
        self->setPending(false);
}

void EditorFaceTake::fail(const QString &message)
{
    qCWarning(lcEditor).noquote() << "face take:" << message;
    m_screen.setFaceRecordingError(message);
    m_screen.toasts().post(app::ToastCenter::Level::error, message);
}

QCoro::Task<void> EditorFaceTake::start()
{
    QPointer<EditorFaceTake> self(this);
    const std::uint64_t generation = m_generation;
    m_screen.setFaceRecordingError(std::nullopt);

    // The devices, on a worker: the camera first, since without one the access answer
    // is false too and the user must hear that there is no camera.
    platform::VideoDevices *cameras = m_devices.cameras;
    // The workers get copies of the device pointers and the stored ids, so they never touch this
    // object or the screen from another thread.
    platform::AudioCapture *audio = m_devices.audio;
    const std::optional<QString> savedCamera = storedDeviceID(m_screen.defaults(), kPreferredCameraKey);
    const std::optional<QString> savedMicrophone = storedDeviceID(m_screen.defaults(), kPreferredMicrophoneKey);
    auto findCamera = runOnWorker([cameras, savedCamera] {
        return capture::resolveTakeCamera(savedCamera, cameras ? *cameras : platform::VideoDevices::system());
    });
    const std::optional<capture::CaptureDevice> camera = co_await std::move(findCamera);
    if (!self || generation != m_generation)
        co_return;
    if (!camera) {
        fail(noCameraMessage());
        co_return;
    }
    QCoro::Task<bool> askingCamera = capture::WebcamRecorder::requestCameraAccess(cameras);
    const bool cameraAccess = co_await std::move(askingCamera);
    if (!self || generation != m_generation)
        co_return;
    if (!cameraAccess) {
        fail(cameraPermissionMessage());
        co_return;
    }
    QCoro::Task<bool> askingMicrophone = capture::WebcamRecorder::requestMicrophoneAccess(audio);
    // A refused microphone does not end the take, unlike a refused camera: the recording goes on
    // without sound.
    const bool withSound = co_await std::move(askingMicrophone);
    if (!self || generation != m_generation)
        co_return;
    // A preferred microphone that is not found gives way to the default one. An error from the
    // sound server counts as having no microphone, so it costs the sound and not the take.
    auto findMicrophone = runOnWorker([audio, savedMicrophone]() -> std::optional<capture::CaptureDevice> {
        platform::AudioCapture &server = audio ? *audio : platform::AudioCapture::system();
        try {
            if (savedMicrophone) {
                if (auto preferred = capture::DeviceCatalog::microphone(*savedMicrophone, server))
                    return preferred;
            }
            return capture::DeviceCatalog::defaultMicrophone(server);
        } catch (const std::exception &) {
            return std::nullopt;
        }
    });
    const std::optional<capture::CaptureDevice> microphone = co_await std::move(findMicrophone);
    if (!self || generation != m_generation)
        co_return;

    const QString folder = QFileInfo(m_screen.videoURL().toLocalFile()).absolutePath();
    const QString path = QDir(folder).filePath(fileName(QUuid::createUuid()));
    // The start time is set before the URL, because the URL's change signal announces a running
    // take and listeners may read the time then.
    m_screen.setFaceRecordingStartedAt(m_screen.state().currentTime());
    m_screen.setFaceRecordingURL(QUrl::fromLocalFile(path));

    capture::WebcamRecorder &recorder = m_screen.faceRecorder();
    // The error is only kept here. Whether it may be shown depends on the checks below: a take the
    // editor has already left fails silently.
    std::optional<QString> failure;
    try {
        QCoro::Task<void> starting = recorder.start(*camera, path, withSound && microphone.has_value(), microphone);
        co_await std::move(starting);
    } catch (const std::exception &error) {
        failure = faceTakeErrorText(error);
    }
    if (!self)
        co_return;
    if (generation != m_generation) {
        // The editor let go of the take meanwhile: the camera goes off again.
        if (!failure)
            startDetached(recorder.stop(), lcEditor(), QStringLiteral("ending a face take"));
        co_return;
    }
    if (failure) {
        // Cleared first, so that the take no longer counts as running when the error is announced
        // and the next press starts afresh.
        m_screen.setFaceRecordingURL(std::nullopt);
        fail(*failure);
        co_return;
    }
    // Set only once the camera records. endForLeaving takes a missing value to mean that the
    // camera is still starting.
    m_recordingSinceMs = m_screen.clock().nowMs();
    m_screen.state().setPlaying(true);
}

QCoro::Task<void> EditorFaceTake::stop()
{
    QPointer<EditorFaceTake> self(this);
    const std::uint64_t generation = m_generation;
    // The caller has checked isRunning, so the URL is set. It and the start time are copied before
    // the first wait, since the screen's values may be cleared or belong to another take
    // afterwards.
    const QUrl file = *m_screen.faceRecordingURL();
    const double startedAt = m_screen.faceRecordingStartedAt();
    capture::WebcamRecorder &recorder = m_screen.faceRecorder();
    // Tells endForLeaving that the recorder has already been asked to stop, so it does not ask a
    // second time.
    m_stopping = true;
    QCoro::Task<void> stopping = recorder.stop();
    co_await std::move(stopping);
    if (!self)
        co_return;
    // Reset before the generation check, so that a take ended during the wait does not leave the
    // flag set for the next one.
    m_stopping = false;
    if (generation != m_generation)
        co_return;
    model::SourceDurationProbe probe = m_screen.editorServices().mediaDuration;
    if (!probe)
        probe = model::defaultSourceDurationProbe();
    auto measuring = runOnWorker([probe, path = file.toLocalFile()] {
        const std::optional<double> seconds = probe(path);
        // A length that is missing or not finite becomes 0, which overlayDuration raises to 0.1 s.
        // The take still gets its overlay.
        return seconds && std::isfinite(*seconds) ? *seconds : 0.0;
    });
    const double fileSeconds = co_await std::move(measuring);
    if (!self || generation != m_generation)
        co_return;
    placeOverlay(file, startedAt, fileSeconds);
}

void EditorFaceTake::placeOverlay(const QUrl &file, double startedAt, double fileSeconds)
{
    EditorState &state = m_screen.state();
    const double duration = overlayDuration(state.trimEnd(), startedAt, fileSeconds);
    const model::VideoOverlayClip clip = overlay(file, startedAt, duration);
    // Taken before the overlay list, the selection and the trim end change, so that one undo
    // covers them together.
    state.pushUndo();
    QList<model::VideoOverlayClip> overlays = state.videoOverlays();
    overlays.append(clip);
    state.setVideoOverlays(overlays);
    state.selectVideoOverlay(clip.id);
    // Matters when the minimum length runs past the end: a start at 20 with trimEnd 20 needs 20.1.
    state.extendTrimEnd(startedAt + duration);
    m_recordingSinceMs.reset();
    m_screen.setFaceRecordingURL(std::nullopt);
    state.setPlaying(false);
}

void EditorFaceTake::endForLeaving()
{
    const std::optional<QUrl> file = m_screen.faceRecordingURL();
    // Work under way for this take lands nowhere from now on.
    ++m_generation;
    // No file yet, but a start may still be looking for devices. The raised generation is enough
    // to make it give up at its next check.
    if (!file)
        return;
    if (!m_recordingSinceMs) {
        // The camera is still starting: it goes off when it has, and nothing was recorded.
        m_screen.setFaceRecordingURL(std::nullopt);
        return;
    }
    // The file cannot be measured here, as that would mean waiting, so the clock stands in: from
    // 10000 ms to 12500 ms is 2.5 s. If a stop is already under way, the time it has taken so far
    // is counted too.
    const double recorded = double(m_screen.clock().nowMs() - *m_recordingSinceMs) / 1000.0;
    placeOverlay(*file, m_screen.faceRecordingStartedAt(), recorded);
    // What was recorded stays in the file (written in fragments) however the stop ends.
    if (!m_stopping)
        startDetached(m_screen.faceRecorder().stop(), lcEditor(), QStringLiteral("ending a face take"));
}

QWidget *EditorFaceTake::makeChip(QWidget *parent)
{
    auto *chip = new TakeChip(
        { faceText("Record Face"), faceText("Stop Face"), QStringLiteral("video.fill"), QStringLiteral("stop.fill") },
        parent);
    chip->setObjectName(QStringLiteral("editor.faceTake"));
    chip->setToolTip(
        faceText("Record a separate camera take at the current playhead and render it as picture-in-picture."));
    connect(chip, &QAbstractButton::clicked, this, &EditorFaceTake::toggle);
    // Both signals are needed: the URL decides between the record and stop faces, and the pending
    // state decides whether the chip can be pressed.
    const auto follow = [this, chip] {
        chip->setRunning(isRunning());
        chip->setEnabled(!m_pending);
    };
    connect(&m_screen, &EditorScreenState::faceRecordingURLChanged, chip, follow);
    connect(this, &EditorFaceTake::pendingChanged, chip, follow);
    follow();
    return chip;
}

} // namespace ombrix::editor
