#pragma once

#include "capture/RecordingOptions.h"
#include "capture/RecordingSource.h"
#include "recording/SourceCatalog.h"

#include <QCoroTask>
#include <QDialog>

#include <functional>
#include <optional>

class QListWidget;
class QPushButton;

namespace ombrix {
class UserDefaults;
}

namespace ombrix::recording {

// A plain chooser of what to record, standing in where the full new-recording sheet
// is not available: a window-modal dialog listing the catalogue's displays, windows
// and applications (loaded on a worker), the first of the wanted kind selected. Start
// stores the choice under "kovaLastUsedSourceID" and hands it, with the options of the
// stored recording defaults (system pointer, chrome cropped), to `onStart` once.
class SourcePickerDialog final : public QDialog {
    Q_OBJECT
public:
    using StartHandler = std::function<void(const RecordingSource &, const RecordingOptions &)>;
    using CatalogLoader = std::function<QCoro::Task<SourceCatalog::Snapshot>()>;

    SourcePickerDialog(RecordingSourceKind initialKind, StartHandler onStart, QWidget *parent = nullptr,
        CatalogLoader load = {}, UserDefaults *defaults = nullptr);

    // Opens a dialog over `parent` that deletes itself when it closes.
    static SourcePickerDialog *present(QWidget *parent, RecordingSourceKind initialKind, StartHandler onStart);

    QListWidget *list() const { return m_list; }
    QPushButton *startButton() const { return m_start; }
    const std::optional<SourceCatalog::Snapshot> &snapshot() const { return m_snapshot; }
    // Selects the row of the source with this id; false when none is listed.
    bool select(const QString &sourceID);

    // The options of the stored recording defaults.
    static RecordingOptions optionsFromDefaults(const UserDefaults &defaults);

Q_SIGNALS:
    void loaded();

private:
    void fill(SourceCatalog::Snapshot snapshot);
    void start();

    RecordingSourceKind m_initialKind;
    StartHandler m_onStart;
    UserDefaults *m_defaults;
    std::optional<SourceCatalog::Snapshot> m_snapshot;
    QList<RecordingSource> m_sources;
    QListWidget *m_list = nullptr;
    QPushButton *m_start = nullptr;
    bool m_started = false;
};

} // namespace ombrix::recording
