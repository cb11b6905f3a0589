#include "capture/FaceCameraPresenter.h"
#include "capture/ScreenRecorder.h"
#include "capture/WebcamRecorder.h"

namespace ombrix::capture {

ScreenRecorderFaceCameraPanelHooks faceCameraPanelHooks(FaceCameraPresenter &presenter)
{
    ScreenRecorderFaceCameraPanelHooks hooks;
    hooks.show = [&presenter](WebcamRecording *recording) {
        // Only our own recorder has a live session to show; a scripted one shows nothing.
        if (auto *recorder = dynamic_cast<WebcamRecorder *>(recording))
            presenter.show(recorder->session());
    };
    hooks.hide = [&presenter] { presenter.hide(); };
    hooks.normalizedFaceFrame
        = [&presenter](const QRectF &capturedArea) { return presenter.normalizedFaceFrame(capturedArea); };
    hooks.recordingCornerRadius = [&presenter] { return presenter.recordingCornerRadius(); };
    return hooks;
}

} // namespace ombrix::capture
