#pragma once

namespace ombrix::platform {

// Whether a compositing manager runs on the default screen (it owns the
// _NET_WM_CM_S<screen> selection): only then do translucent windows show what lies below
// them; without one a see-through window needs a shape mask. False without a display.
// One round trip: cheap, but not for every frame.
bool compositingManagerRunning();

} // namespace ombrix::platform
