#pragma once

#include "foundation/Logging.h"

namespace ombrix::exporting {
// The "Ombrix.Export" log area, shared by the export queue, the renderer's dispatch
// and the render caches.
OMBRIX_DECLARE_LOG_AREA(lcExport)
} // namespace ombrix::exporting
