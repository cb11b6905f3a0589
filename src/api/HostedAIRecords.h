#pragma once

#include "api/records/AIRecords.h"

// The hosted AI records live with the wire records the service shares; the client's
// code names them here.
namespace ombrix::api {
using records::HostedAIScriptRequest;
using records::HostedAIScriptResponse;
using records::HostedAIVoiceoverRequest;
using records::HostedAIVoiceoverResponse;
} // namespace ombrix::api
