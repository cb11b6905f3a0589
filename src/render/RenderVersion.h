#pragma once

namespace ombrix::render {

// The version of what the renderer draws and how it encodes. Bump it with every
// change that makes a frame look different or be encoded differently (a layer drawn
// anew, another encoder setting): rendered segments kept from an older version then
// get other keys and are never reused.
inline constexpr int kRenderVersion = 7;

} // namespace ombrix::render
