#pragma once

#include "foundation/Logging.h"

namespace ombrix::library {
// "[Ombrix.Library] ..." lines of the recording library.
OMBRIX_DECLARE_LOG_AREA(lcLibrary)
} // namespace ombrix::library
