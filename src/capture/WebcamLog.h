#pragma once

#include "foundation/Logging.h"

namespace ombrix::capture {
// "[Ombrix.Webcam] ..." lines of the face camera.
OMBRIX_DECLARE_LOG_AREA(lcWebcam)
} // namespace ombrix::capture
