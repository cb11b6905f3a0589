#include "library/RecordingSelectionStore.h"

namespace ombrix::library {

RecordingSelectionStore::RecordingSelectionStore(QObject *parent)
    : QObject(parent)
{
}

void RecordingSelectionStore::setSelectedRecording(std::optional<RecordingMeta> recording)
{
    m_selectedRecording = std::move(recording);
    Q_EMIT selectedRecordingChanged();
}

} // namespace ombrix::library
