#include "capture/WebcamDevices.h"

#include "capture/DeviceCatalog.h"
#include "capture/WebcamLog.h"
#include "foundation/UserDefaults.h"

namespace ombrix::capture {

std::optional<CaptureDevice> resolveCamera(const std::optional<QString> &savedID, const QList<CaptureDevice> &cameras)
{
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

std::optional<CaptureDevice> resolveTakeCamera(UserDefaults &defaults, platform::VideoDevices &devices)
{
    const std::optional<QString> saved = defaults.string(kDefaultCameraIDKey);
    auto camera = resolveCamera(saved, DeviceCatalog::cameras(devices));
    if (!camera) {
        qCWarning(lcWebcam).noquote() << QString::fromUtf8("SKIPPED — no camera device resolved (savedID=%1)")
                                             .arg(saved ? *saved : QStringLiteral("nil"));
    }
    return camera;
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
        QString::fromUtf8("Ombrix can't record your face without camera permission. Grant it in System Settings → "
                          "Privacy & Security → Camera, then re-record.") };
}

WebcamToast cameraSlowToStartToast()
{
    return { QStringLiteral("Camera was slow to start"),
        QStringLiteral("Webcam took longer than expected to deliver a frame; face track may start a beat after the "
                       "other tracks.") };
}

WebcamToast faceCameraCouldNotStartToast(const QString &description)
{
    return { QStringLiteral("Face camera couldn't start"),
        QStringLiteral("Another app may be using your camera. Close apps or browser tabs using it (Zoom, Meet, "
                       "camera previews), then re-record. (")
            + description + QLatin1Char(')') };
}

} // namespace ombrix::capture
