#pragma once

#include "server/http/Router.h"
#include "server/ServiceContext.h"

// The hosted AI routes, for signed-in users: POST /ai/voiceover speaks a text (with
// the service's own espeak-ng voices, or the speech service the administrator set up)
// and answers MP3 as base64; POST /ai/script has the script-writing model the
// administrator set up write a voiceover script, and says so when there is none.
namespace ombrix::server::ai {

// The longest text a voiceover speaks, in characters (about ten minutes of speech).
inline constexpr qsizetype kVoiceoverTextLimit = 10000;

// Needs `context.outside`.
void registerAiRoutes(http::Router &router, ServiceContext &context);

} // namespace ombrix::server::ai
