#pragma once

#include "editor/state/CinematicTracker.h"
#include "model/SourceDurationProbe.h"

#include <functional>
#include <memory>
#include <stop_token>

namespace ombrix {
class Clock;
class UserDefaults;
} // namespace ombrix

namespace ombrix::app {
class ToastCenter;
}

namespace ombrix::editor {

class EditorState;

// Renders a take into the export caches in the background. prepare() runs on the
// GUI thread and freezes what the render reads; the job it gives runs later on a
// worker and ends soon after `stop` is requested. An empty job renders nothing.
class PreRenderService {
public:
    using Job = std::function<void(std::stop_token stop)>;
    virtual ~PreRenderService() = default;
    virtual Job prepare(const EditorState &state) = 0;
};

// The collaborators of an open take, injectable for tests. Each one left empty is the
// application's own: the system clock, the standard user defaults, the shared toast
// centre, the media layer's duration probe, this platform's cinematic loader and the
// export caches' pre-render.
struct EditorServices {
    Clock *clock = nullptr;
    UserDefaults *defaults = nullptr;
    app::ToastCenter *toasts = nullptr;
    // Runs on a worker; nothing when the file has no readable duration.
    model::SourceDurationProbe mediaDuration;
    std::shared_ptr<const CinematicTrackerLoader> cinematicLoader;
    std::shared_ptr<PreRenderService> preRender;
};

// The pre-render into the export caches that an editor uses when none is injected:
// the take as a 1080p web export with every setting automatic (in src/export).
std::shared_ptr<PreRenderService> defaultPreRenderService();

} // namespace ombrix::editor
