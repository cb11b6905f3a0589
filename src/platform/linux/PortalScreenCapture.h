#pragma once

#include "platform/linux/PipeWireScreenStream.h"

#include <QPoint>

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

} // namespace ombrix::platform::portal
