/*
 * Defines the lcSettings log area under the name "Ombrix.Settings".
 */
#include "settings/SettingsLog.h"

namespace ombrix::settings {
OMBRIX_LOG_AREA(lcSettings, "Ombrix.Settings")
}
