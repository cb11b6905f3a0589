#pragma once

#include "foundation/Logging.h"

namespace ombrix::account {
// "[Ombrix.Auth] ..." lines of the account stack. Never a token, a password or a key.
OMBRIX_DECLARE_LOG_AREA(lcAuth)
} // namespace ombrix::account
