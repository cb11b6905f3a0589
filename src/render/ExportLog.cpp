/*
 * Defines the log area that the export code writes to.
 */
#include "render/ExportLog.h"

namespace ombrix::exporting {
OMBRIX_LOG_AREA(lcExport, "Ombrix.Export")
} // namespace ombrix::exporting
