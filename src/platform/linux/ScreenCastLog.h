#pragma once

#include "foundation/Logging.h"

namespace ombrix::platform {

// The Wayland capture: the desktop portal's screen casts and their PipeWire streams.
OMBRIX_DECLARE_LOG_AREA(lcScreenCast)

} // namespace ombrix::platform
