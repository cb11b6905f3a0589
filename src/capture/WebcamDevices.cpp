/*
 * Picks the camera for a take and words the warnings shown when the face camera is missing,
 * refused, slow or broken. resolveTakeCamera first lets resolveCamera choose among the listed
 * cameras, and only when that yields nothing does it fall back to a video node that refuses
 * access.
 */
#include "capture/WebcamDevices.h"

#include "capture/DeviceCatalog.h"
#include "capture/WebcamLog.h"

namespace ombrix::capture {

std::optional<CaptureDevice> resolveCamera(const std::optional<QString> &savedID, const QList<CaptureDevice> &cameras)
{
    // A saved camera that is no longer listed is passed over without an error: with camera A saved
    // and only B and C listed, the answer is B.
    if (savedID) {
        for (const CaptureDevice &camera : cameras) {
            if (camera.uniqueID == *savedID)
                return camera;
        }
    }
    if (cameras.isEmpty())
        return std::nullopt;
    return cameras.front();
}

std::optional<CaptureDevice> resolveTakeCamera(const std::optional<QString> &savedID, platform::VideoDevices &devices)
{
    // An empty saved id is treated like none, so it is never compared with a device or node name.
    const std::optional<QString> saved = savedID && !savedID->isEmpty() ? savedID : std::nullopt;
    if (auto camera = resolveCamera(saved, DeviceCatalog::cameras(devices)))
        return camera;
    const QStringList denied = devices.accessDeniedNodes();
    if (denied.isEmpty())
        return std::nullopt;
    // The user's own choice is named when it is among the refused nodes, otherwise the first
    // refused one.
    const QString node = saved && denied.contains(*saved) ? *saved : denied.front();
    qCInfo(lcWebcam).noquote() << "no camera this account may open; the video node" << node << "refuses access";
    // This device is returned although it refused access, so a result from this function does not
    // prove that the camera can be opened.
    return CaptureDevice { CaptureDevice::Kind::camera, node, QStringLiteral("Unknown") };
}

WebcamToast noCameraToast()
{
    return { QStringLiteral("No camera found"),
        QStringLiteral("Ombrix couldn't find a camera for your face track. Check it's connected and not held by "
                       "another app, then re-record.") };
}

WebcamToast cameraAccessOffToast()
{
    return { QStringLiteral("Camera access is off"),
        QStringLiteral("Ombrix can't record your face without access to the camera. Make sure your account may use "
                       "the camera device (on most systems, membership of the \"video\" group), then re-record.") };
}

WebcamToast cameraSlowToStartToast()
{
    return { QStringLiteral("Camera was slow to start"),
        QStringLiteral("Webcam took longer than expected to deliver a frame; face track may start a beat after the "
                       "other tracks.") };
}

WebcamToast faceCameraCouldNotStartToast(const QString &description)
{
    // The description goes in as it is, in brackets after the advice; an empty one leaves "()" at
    // the end.
    return { QStringLiteral("Face camera couldn't start"),
        QStringLiteral("Another app may be using your camera. Close apps or browser tabs using it (Zoom, Meet, "
                       "camera previews), then re-record. (")
            + description + QLatin1Char(')') };
}

} // namespace ombrix::capture
