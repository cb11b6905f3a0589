/*
 * Lets the user pick one recording source from a catalogue that loads asynchronously, then hands
 * the choice to a callback. The constructor builds the widgets and starts the load; fill() later
 * turns the snapshot into m_sources and adds one list row per source in the same order, so a row
 * number indexes both. Start takes the current row, stores its id, closes the dialog and only then
 * calls the handler.
 */
#include "recording/ui/SourcePickerDialog.h"

#include "foundation/UserDefaults.h"
#include "recording/RecordingCommands.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ombrix::recording {

SourcePickerDialog::SourcePickerDialog(
    RecordingSourceKind initialKind, StartHandler onStart, QWidget *parent, CatalogLoader load, UserDefaults *defaults)
    : QDialog(parent)
    , m_initialKind(initialKind)
    , m_onStart(std::move(onStart))
    , m_defaults(defaults ? defaults : &UserDefaults::standard())
{
    setObjectName(QStringLiteral("newRecordingSheet"));
    setWindowTitle(tr("New Recording"));
    setWindowModality(Qt::WindowModal);
    resize(440, 420);
    auto *column = new QVBoxLayout(this);
    column->addWidget(new QLabel(tr("Choose what to record"), this));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("sources"));
    column->addWidget(m_list, 1);
    auto *buttons = new QDialogButtonBox(this);
    m_start = buttons->addButton(tr("Start Recording"), QDialogButtonBox::AcceptRole);
    m_start->setObjectName(QStringLiteral("start"));
    m_start->setEnabled(false);
    buttons->addButton(QDialogButtonBox::Cancel);
    column->addWidget(buttons);
    connect(m_start, &QPushButton::clicked, this, &SourcePickerDialog::start);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) { m_start->setEnabled(row >= 0); });

    if (!load)
        load = [] { return SourceCatalog::load(false); };
    // Everything the coroutine needs comes in as parameters, which are copied or moved into its
    // frame. Captures would live in the lambda object, which is gone when the constructor returns
    // while the load may still be suspended.
    auto run = [](QPointer<SourcePickerDialog> dialog, CatalogLoader loader) -> QCoro::Task<void> {
        SourceCatalog::Snapshot snapshot;
        try {
            auto task = loader();
            snapshot = co_await std::move(task);
        } catch (...) {
            // Nothing to list: the dialog stays empty and Start stays off.
        }
        // The QPointer turns null if the dialog is deleted while the load is pending, and the
        // result is then dropped.
        if (dialog)
            dialog->fill(std::move(snapshot));
    };
    // The coroutine is already running here, and dropping the QCoro task does not cancel it.
    auto task = run(this, std::move(load));
    Q_UNUSED(task);
}

SourcePickerDialog *SourcePickerDialog::present(QWidget *parent, RecordingSourceKind initialKind, StartHandler onStart)
{
    auto *dialog = new SourcePickerDialog(initialKind, std::move(onStart), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

void SourcePickerDialog::fill(SourceCatalog::Snapshot snapshot)
{
    m_snapshot = snapshot;
    m_sources.clear();
    m_list->clear();
    for (const auto &d : snapshot.displays)
        m_sources << RecordingSource(d);
    for (const auto &w : snapshot.windows)
        m_sources << RecordingSource(w);
    for (const auto &a : snapshot.applications)
        m_sources << RecordingSource(a);
    // With two displays, three windows and a wanted kind of window, first becomes 2. If the kind
    // has no entry row 0 is used, and an empty list leaves -1, which keeps Start disabled.
    int first = -1;
    for (int i = 0; i < m_sources.size(); ++i) {
        const RecordingSource &source = m_sources[i];
        auto *item = new QListWidgetItem(source.title() + QStringLiteral(" — ") + source.subtitle(), m_list);
        item->setData(Qt::UserRole, source.id());
        if (first < 0 && source.kind() == m_initialKind)
            first = i;
    }
    if (first < 0 && !m_sources.isEmpty())
        first = 0;
    m_list->setCurrentRow(first);
    Q_EMIT loaded();
}

bool SourcePickerDialog::select(const QString &sourceID)
{
    for (int i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i].id() == sourceID) {
            m_list->setCurrentRow(i);
            return true;
        }
    }
    return false;
}

RecordingOptions SourcePickerDialog::optionsFromDefaults(const UserDefaults &defaults)
{
    const RecordingMenuSettings settings = RecordingMenuSettings::read(defaults);
    return RecordingOptions::forCapture(settings.includeWebcam, settings.includeSystemAudio, settings.includeMicrophone,
        RecordingOptions::kSystemCursorMode, false);
}

void SourcePickerDialog::start()
{
    const int row = m_list->currentRow();
    // m_started lets the handler run at most once, even if a second click arrives before the
    // dialog is gone.
    if (m_started || row < 0 || row >= m_sources.size())
        return;
    m_started = true;
    const RecordingSource source = m_sources[row];
    m_defaults->setString(RecordingMenuSettings::kLastUsedSourceIDKey, source.id());
    const RecordingOptions options = optionsFromDefaults(*m_defaults);
    // With WA_DeleteOnClose set this only schedules the deletion for the event loop, so m_onStart
    // is still valid below.
    accept();
    if (m_onStart)
        m_onStart(source, options);
}

} // namespace ombrix::recording
