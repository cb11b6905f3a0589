#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ombrix::server::storage {

// The value of `wanted` in an Upload-Metadata header ("key base64,key base64"): its
// base64 decoded, empty for a key without a value, nothing when the key is missing or
// its value is not base64.
std::optional<std::string> metadataValue(std::string_view metadata, std::string_view wanted);

} // namespace ombrix::server::storage
