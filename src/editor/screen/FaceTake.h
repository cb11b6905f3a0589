#pragma once

#include "model/VideoOverlayClip.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <optional>

class QWidget;

namespace ombrix::platform {
class AudioCapture;
class VideoDevices;
} // namespace ombrix::platform

namespace ombrix::editor {

class EditorScreenState;

// Where a face take finds its camera and microphone; null: the machine's.
struct FaceTakeDevices {
    platform::VideoDevices *cameras = nullptr;
    platform::AudioCapture *audio = nullptr;
};

// The face take: a camera recording made from the editor's toolbar at the playhead,
// with the take playing, into "face_take_<UUID>.mov" beside the take's video; stopped,
// it becomes a mirrored picture-in-picture overlay ("Face", lane 0, at 0.70, 0.66 and
// 0.24 × 0.24 of the canvas, corner 16, a thin white border) from where it began, as
// long as the file or the rest of the timeline, at least 0.1 s, selected, one undo step.
//
// The camera is the preferred one ("kovaDefaultCameraID", a device node) when it is
// here, else the first; the microphone the preferred one ("kovaDefaultMicrophoneID",
// a sound-server source) when it is here, else the default, and sound is recorded
// when a microphone exists. With no video node at all the take says "No camera is
// available."; with nodes this account may not open, "Camera permission is required
// to record a face take."; a camera that fails to start gives its own description.
// Each error is the screen's faceRecordingError (the export progress card's detail
// line) and an error toast, and is cleared by the next start.
//
// A press while an earlier one is still under way (finding the devices, starting or
// stopping the camera, measuring the file) is ignored and the chip waits, disabled.
// An editor that lets go of its take (closing, another take) ends a running face take
// first, as the second press would, with the time recorded so far.
//
// The screen's state cells faceRecordingURL (set exactly while a face take runs),
// faceRecordingStartedAt and faceRecordingError hold its state. GUI thread; devices
// are looked up and files measured on workers.
class EditorFaceTake : public QObject {
    Q_OBJECT
public:
    static inline const QString kPreferredCameraKey = QStringLiteral("kovaDefaultCameraID");
    static inline const QString kPreferredMicrophoneKey = QStringLiteral("kovaDefaultMicrophoneID");
    static constexpr double kMinimumSeconds = 0.1;
    static QString noCameraMessage();
    static QString cameraPermissionMessage();

    explicit EditorFaceTake(EditorScreenState &screen, FaceTakeDevices devices = {}, QObject *parent = nullptr);
    ~EditorFaceTake() override;

    bool isRunning() const;
    bool isPending() const { return m_pending; }
    // The chip's press: starts or stops a face take, unless one is under way.
    void toggle();
    // The whole start or stop of one press (nothing while one is under way).
    QCoro::Task<void> toggleFaceTake();
    // Ends a running face take at once into the take the editor still shows.
    void endForLeaving();
    // The toolbar's "Record Face" / "Stop Face" chip, following this take.
    QWidget *makeChip(QWidget *parent = nullptr);

    // "face_take_" + the UUID in upper case + ".mov".
    static QString fileName(const QUuid &id);
    // The rest of the timeline, capped at the file's length, at least 0.1 s.
    static double overlayDuration(double trimEnd, double startedAt, double fileSeconds);
    // The overlay of a face take file.
    static model::VideoOverlayClip overlay(const QUrl &file, double startedAt, double duration);

Q_SIGNALS:
    void pendingChanged(bool pending);

private:
    QCoro::Task<void> start();
    QCoro::Task<void> stop();
    void fail(const QString &message);
    void setPending(bool pending);
    void placeOverlay(const QUrl &file, double startedAt, double fileSeconds);

    EditorScreenState &m_screen;
    FaceTakeDevices m_devices;
    bool m_pending = false;
    bool m_stopping = false;
    // Moves on when the editor lets go of a take: work still under way for it lands nowhere.
    std::uint64_t m_generation = 0;
    // The screen clock's time when the camera began recording.
    std::optional<qint64> m_recordingSinceMs;
};

} // namespace ombrix::editor
