/*
 * Declares lcSettings so that several sources can share one log area.
 */
#pragma once

#include "foundation/Logging.h"

namespace ombrix::settings {
OMBRIX_DECLARE_LOG_AREA(lcSettings)
}
