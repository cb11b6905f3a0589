#pragma once

#include "foundation/Logging.h"

namespace ombrix::capture {
// "[Ombrix.Capture] ..." lines of the capture engine.
OMBRIX_DECLARE_LOG_AREA(lcCaptureEngine)
} // namespace ombrix::capture
