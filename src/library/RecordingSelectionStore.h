#pragma once

#include "library/RecordingMeta.h"

#include <QObject>

#include <optional>

namespace ombrix::library {

// The take the main window has open. The application makes one at start and hands it
// to every view; the library browser, an import's caller and the agent automation
// select takes, the main window opens the editor for the selection and clears it when
// the editor closes. GUI thread only.
//
// Every write is announced, also one that stores the same record again: views that
// care about real changes compare the records (RecordingMeta equality, all fields).
class RecordingSelectionStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<ombrix::library::RecordingMeta> selectedRecording READ selectedRecording WRITE
            setSelectedRecording NOTIFY selectedRecordingChanged)
public:
    explicit RecordingSelectionStore(QObject *parent = nullptr);

    // Nothing at first.
    const std::optional<RecordingMeta> &selectedRecording() const { return m_selectedRecording; }
    void setSelectedRecording(std::optional<RecordingMeta> recording);
    void select(const RecordingMeta &recording) { setSelectedRecording(recording); }
    void clearSelection() { setSelectedRecording(std::nullopt); }

Q_SIGNALS:
    void selectedRecordingChanged();

private:
    std::optional<RecordingMeta> m_selectedRecording;
};

} // namespace ombrix::library
