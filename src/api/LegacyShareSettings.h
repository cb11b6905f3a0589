#pragma once

namespace ombrix::api {

// Moves the legacy share-backend user-defaults keys to the current ones. Run once at
// start, before any store exists. This build has no legacy share keys to move yet.
inline void migrateLegacyShareSettings() { }

} // namespace ombrix::api
