#pragma once

#include "capture/CaptureDevice.h"
#include "platform/VideoDevices.h"

#include <QList>
#include <QString>

#include <optional>

namespace ombrix {
class UserDefaults;
}

// Which camera a take records, and the words the capture start shows about the face
// camera. The camera is looked up afresh at each start, so one plugged in since the
// last take is found.
namespace ombrix::capture {

// The stored choice of camera: a device path, empty for the system default.
inline const QString kDefaultCameraIDKey = QStringLiteral("kovaDefaultCameraID");

// The camera whose uniqueID is `savedID`; when none is saved or it is not present,
// the system default: the first camera listed. Nothing when there is no camera. Pure.
std::optional<CaptureDevice> resolveCamera(const std::optional<QString> &savedID, const QList<CaptureDevice> &cameras);

// The camera of a take: the stored choice resolved against the cameras present. When
// there is none it logs "[Ombrix.Webcam] SKIPPED — no camera device resolved
// (savedID=<id>)" ("nil" when nothing is stored); the caller then shows
// noCameraToast() and records the take without a face track.
std::optional<CaptureDevice> resolveTakeCamera(
    UserDefaults &defaults, platform::VideoDevices &devices = platform::VideoDevices::system());

// A warning toast of the capture start.
struct WebcamToast {
    QString title;
    QString detail;
    bool operator==(const WebcamToast &other) const = default;
};

WebcamToast noCameraToast();
WebcamToast cameraAccessOffToast();
WebcamToast cameraSlowToStartToast();
// `description` is the start error's message.
WebcamToast faceCameraCouldNotStartToast(const QString &description);

} // namespace ombrix::capture
