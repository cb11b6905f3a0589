#pragma once

#include "platform/linux/PipeWireScreenStream.h"
#include "platform/linux/PortalScreenCast.h"

#include <QPoint>

#include <functional>
#include <memory>

namespace ombrix::platform::portal {

// The stream of the take that records now, for the pointer sampler: its cursor
// metadata, and where the stream's pixels lie in the coordinates the take's pointer
// frame is given in (the listed display's or window's native origin).
struct RecordingStream {
    std::shared_ptr<pipewire::ScreenStream> stream;
    QPoint origin;
};
// The stream the last grabber took, while it lives.
RecordingStream recordingStream();

// What the capture asks of the desktop portal: by default its D-Bus calls
// (capabilities(), requestShare()); tests hand over a PipeWire node of their own.
struct PortalCalls {
    std::function<QCoro::Task<CastCapabilities>()> capabilities;
    std::function<QCoro::Task<std::unique_ptr<CastSession>>(CastRequest)> requestShare;
};
// ScreenCapture::createPortal() over `calls`.
std::unique_ptr<ScreenCapture> createCapture(PortalCalls calls);

} // namespace ombrix::platform::portal
