#pragma once

#include <memory>
#include <optional>

namespace ombrix::editor {

class PreviewCoordinator;

// What the editor screen asks of the preview once the preview reported its
// coordinator: the interactive seek of timeline scrubs, whether the player still
// runs, and the player's clock. A handle outlives nothing: once the coordinator or
// its player is gone, it answers "gone" and does nothing.
class PreviewHandle {
public:
    virtual ~PreviewHandle() = default;

    // The player plays (its rate is above 0); none when the player is gone.
    virtual std::optional<bool> playerIsRunning() const = 0;
    // Playback resumes once the current interactive seek is done.
    virtual bool resumesAfterInteractiveSeek() const = 0;
    // The player's clock in timeline seconds; none when nothing plays or it is gone.
    virtual std::optional<double> playerTime() const = 0;

    virtual void beginInteractiveSeek(bool resume) = 0;
    virtual void updateInteractiveSeek(double t) = 0;
    virtual void endInteractiveSeek() = 0;
};

// The handle of the preview's own coordinator (held weakly).
std::shared_ptr<PreviewHandle> makePreviewHandle(PreviewCoordinator &coordinator);

} // namespace ombrix::editor
