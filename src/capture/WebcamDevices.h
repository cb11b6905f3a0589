#pragma once

#include "capture/CaptureDevice.h"
#include "platform/VideoDevices.h"

#include <QList>
#include <QString>

#include <optional>

// Which camera a take records, and the words the capture start shows about the face
// camera. The camera is looked up afresh at each start, so one plugged in since the
// last take is found.
namespace ombrix::capture {

// The camera whose uniqueID is `savedID`; when none is saved or it is not present,
// the system default: the first camera listed. Nothing when there is no camera. Pure.
std::optional<CaptureDevice> resolveCamera(const std::optional<QString> &savedID, const QList<CaptureDevice> &cameras);

// The camera of a take: `savedID` (the stored choice, none or empty for the system
// default) resolved against the cameras this user may open. When there are none but a
// video node refused this user access, that node: it may well be the camera, and the
// access answer (WebcamRecorder::requestCameraAccess, false then) tells the user why
// it is not recorded. Nothing when there is no camera at all.
std::optional<CaptureDevice> resolveTakeCamera(
    const std::optional<QString> &savedID, platform::VideoDevices &devices = platform::VideoDevices::system());

// A warning toast of the capture start.
struct WebcamToast {
    QString title;
    QString detail;
    bool operator==(const WebcamToast &other) const = default;
};

WebcamToast noCameraToast();
// This desktop has no camera permission setting: access is the account's right to use
// the device nodes.
WebcamToast cameraAccessOffToast();
WebcamToast cameraSlowToStartToast();
// `description` is the start error's message.
WebcamToast faceCameraCouldNotStartToast(const QString &description);

} // namespace ombrix::capture
