#pragma once

#include "capture/CaptureArea.h"
#include "capture/RecordingSource.h"
#include "platform/ScreenCapture.h"

#include <memory>

// Where a take's frames come from: the grabber of the capture layer that matches the
// source, set up from the take's geometry.
namespace ombrix::capture {

// A display leaves out its excluded applications (this program's windows, unless the
// catalog included them); every grab reads only the kept area and draws the pointer
// when the options show the system cursor.
platform::GrabOptions grabOptions(
    const recording::RecordingSource &source, const CaptureGeometry &geometry, bool showSystemCursor);

// A display grabs its monitor, a window its own content, an application its windows
// on its display. Frames have geometry.outputSize.
std::unique_ptr<platform::FrameGrabber> createFrameGrabber(platform::ScreenCapture &capture,
    const recording::RecordingSource &source, const CaptureGeometry &geometry, bool showSystemCursor);

} // namespace ombrix::capture
