#pragma once

#include "foundation/Logging.h"

namespace ombrix::voice {
// "[Ombrix.Voice] ..." lines of the voiceover side. Never a key, a script or audio.
OMBRIX_DECLARE_LOG_AREA(lcVoice)
} // namespace ombrix::voice
