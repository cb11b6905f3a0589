/*
 * Lets the coordinator's sources share a nestable guard: the outermost scope to end runs one
 * syncFromState if a sync was left pending.
 */
#pragma once

#include "editor/preview/PreviewCoordinator.h"

namespace ombrix::editor {

class PreviewCoordinator::SyncScope {
public:
    explicit SyncScope(PreviewCoordinator &coordinator)
        : m_coordinator(coordinator)
    {
        ++m_coordinator.m_syncDepth;
    }
    ~SyncScope()
    {
        if (--m_coordinator.m_syncDepth == 0 && m_coordinator.m_syncPending) {
            // Cleared before the sync, so a request raised during it is not wiped afterwards.
            m_coordinator.m_syncPending = false;
            m_coordinator.syncFromState();
        }
    }
    SyncScope(const SyncScope &) = delete;
    SyncScope &operator=(const SyncScope &) = delete;

private:
    PreviewCoordinator &m_coordinator;
};

} // namespace ombrix::editor
