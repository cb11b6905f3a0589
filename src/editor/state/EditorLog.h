#pragma once

#include "foundation/Logging.h"

namespace ombrix::editor {
// "[Ombrix.Editor] ..." lines of the open take: side files that did not read, saves.
OMBRIX_DECLARE_LOG_AREA(lcEditor)
} // namespace ombrix::editor
