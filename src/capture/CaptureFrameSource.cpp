#include "capture/CaptureFrameSource.h"

namespace ombrix::capture {

platform::GrabOptions grabOptions(
    const recording::RecordingSource &source, const CaptureGeometry &geometry, bool showSystemCursor)
{
    platform::GrabOptions options;
    if (geometry.cropped)
        options.sourceRect = geometry.pixelSourceRect;
    options.drawCursor = showSystemCursor;
    if (const auto *d = source.display()) {
        for (const platform::CaptureApplication &app : d->excludedApplications)
            options.excludedProcessIDs.append(app.processID);
    }
    return options;
}

std::unique_ptr<platform::FrameGrabber> createFrameGrabber(platform::ScreenCapture &capture,
    const recording::RecordingSource &source, const CaptureGeometry &geometry, bool showSystemCursor)
{
    const platform::GrabOptions options = grabOptions(source, geometry, showSystemCursor);
    if (const auto *d = source.display())
        return capture.createDisplayGrabber(d->platformDisplay, options);
    if (const auto *w = source.window())
        return capture.createWindowGrabber(w->platformWindow, options);
    const auto *a = source.application();
    return capture.createApplicationGrabber(a->platformApplication, a->platformDisplay, options);
}

} // namespace ombrix::capture
