#pragma once

#include "library/RecordingMeta.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace ombrix::app {
class ToastCenter;
}

namespace ombrix::library {

class RecordingLibrary;

// The take the main window has open. The application makes one at start and hands it
// to every view; the library browser, an import's caller and the agent automation
// select takes, the main window opens the editor for the selection and clears it when
// the editor closes. GUI thread only.
//
// Every write is announced, also one that stores the same record again: views that
// care about real changes compare the records (RecordingMeta equality, all fields).
// With a library set, a damaged take (RecordingLibrary::checkTake) is never selected:
// the write is refused with a warning toast that says why, and the selection stays.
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

    // The library whose takes are checked before one is selected; `toasts` null: the
    // library's.
    void setLibrary(RecordingLibrary *library, app::ToastCenter *toasts = nullptr);

Q_SIGNALS:
    void selectedRecordingChanged();

private:
    std::optional<RecordingMeta> m_selectedRecording;
    QPointer<RecordingLibrary> m_library;
    app::ToastCenter *m_toasts = nullptr;
};

} // namespace ombrix::library
