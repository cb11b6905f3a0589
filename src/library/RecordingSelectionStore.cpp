/*
 * Holds the selected take and announces each accepted write, after giving the library, if one is
 * set, the chance to refuse a damaged take.
 */
#include "library/RecordingSelectionStore.h"

#include "library/RecordingLibrary.h"

namespace ombrix::library {

RecordingSelectionStore::RecordingSelectionStore(QObject *parent)
    : QObject(parent)
{
}

void RecordingSelectionStore::setLibrary(RecordingLibrary *library, app::ToastCenter *toasts)
{
    m_library = library;
    m_toasts = toasts;
}

// A refused write returns before the assignment and the signal; clearing carries no take and skips
// the check.
void RecordingSelectionStore::setSelectedRecording(std::optional<RecordingMeta> recording)
{
    // The editor would read a damaged take's files through the link.
    if (recording && m_library && m_library->refuseDamagedTake(recording->id, m_toasts))
        return;
    m_selectedRecording = std::move(recording);
    Q_EMIT selectedRecordingChanged();
}

} // namespace ombrix::library
