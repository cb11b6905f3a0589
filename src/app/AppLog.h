#pragma once

#include "foundation/Logging.h"

namespace ombrix::app {
// The application shell's log area.
OMBRIX_DECLARE_LOG_AREA(lcApp)
} // namespace ombrix::app
