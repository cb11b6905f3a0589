/*
 * Forwards the editor screen's seek and clock calls to the preview's coordinator without owning
 * it. Each call checks that the coordinator still exists, so a handle may be kept and used after
 * the preview is destroyed: queries then give none or false, and seek calls do nothing.
 */
#include "editor/screen/PreviewHandle.h"

#include "editor/preview/PreviewCoordinator.h"
#include "editor/preview/PreviewPlayer.h"

#include <QPointer>

namespace ombrix::editor {

namespace {

class CoordinatorHandle final : public PreviewHandle {
public:
    explicit CoordinatorHandle(PreviewCoordinator &coordinator)
        : m_coordinator(&coordinator)
    {
    }

    std::optional<bool> playerIsRunning() const override
    {
        // Both checks must come before player(), which is used here without a null test of its
        // own.
        if (!m_coordinator || !m_coordinator->hasPlayer())
            return std::nullopt;
        return m_coordinator->player().isPlaying();
    }
    bool resumesAfterInteractiveSeek() const override
    {
        return m_coordinator && m_coordinator->resumesAfterInteractiveSeek();
    }
    std::optional<double> playerTime() const override
    {
        if (!m_coordinator || !m_coordinator->hasPlayer())
            return std::nullopt;
        return m_coordinator->playerTime();
    }
    void beginInteractiveSeek(bool resume) override
    {
        if (m_coordinator)
            m_coordinator->beginInteractiveSeek(resume);
    }
    void updateInteractiveSeek(double t) override
    {
        if (m_coordinator)
            m_coordinator->updateInteractiveSeek(t);
    }
    void endInteractiveSeek() override
    {
        if (m_coordinator)
            m_coordinator->endInteractiveSeek();
    }

private:
    // Becomes null by itself when the coordinator is destroyed.
    QPointer<PreviewCoordinator> m_coordinator;
};

} // namespace

std::shared_ptr<PreviewHandle> makePreviewHandle(PreviewCoordinator &coordinator)
{
    return std::make_shared<CoordinatorHandle>(coordinator);
}

} // namespace ombrix::editor
