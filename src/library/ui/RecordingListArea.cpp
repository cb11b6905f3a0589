/*
 * Stacks a capture status line over the list of takes or projects and keeps both current. Signals
 * from the sidebar, the library, the browser state and the list lead to refresh(), which gathers
 * one input, has buildLibraryRows() turn it into lines and gives those to the list. Recorder
 * changes take a separate path through setRecorderState() and touch the status line alone. The set
 * of take ids is kept between refreshes and guarded by a stale flag.
 */
#include "library/ui/RecordingListArea.h"

#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "library/RecordingThumbnailCache.h"
#include "library/ui/LibraryBrowser.h"
#include "library/ui/LibraryRows.h"
#include "library/ui/LibrarySidebar.h"
#include "library/ui/RecordingListView.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/PulseDot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ombrix::library {

RecordingListArea::RecordingListArea(
    LibraryBrowser &browser, LibrarySidebar &sidebar, capture::ScreenRecorder *recorder, QWidget *parent)
    : RecordingListArea(browser, sidebar, recorder, RecordingThumbnailCache::shared(), parent)
{
}

RecordingListArea::RecordingListArea(LibraryBrowser &browser, LibrarySidebar &sidebar,
    capture::ScreenRecorder *recorder, RecordingThumbnailCache &posters, QWidget *parent)
    : QWidget(parent)
    , m_browser(browser)
    , m_sidebar(sidebar)
{
    setObjectName(QStringLiteral("library.listArea"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_status = new QWidget(this);
    m_status->setObjectName(QStringLiteral("library.recordingStatus"));
    auto *statusRow = new QHBoxLayout(m_status);
    statusRow->setContentsMargins(14 - 2, 0, 14, 4); // the dot's halo reaches 2 past its 6
    // The halo takes 2 of each distance: 12 + 2 puts the visible dot 14 from the edge, and 2 + 2
    // leaves 4 before the word.
    statusRow->setSpacing(4 - 2);
    m_dot = new mainwindow::PulseDot(6, m_status);
    statusRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_statusLabel = new QLabel(m_status);
    m_statusLabel->setFont(app::kovaFont(9, QFont::Bold));
    QPalette palette = m_statusLabel->palette();
    palette.setColor(QPalette::WindowText, app::KovaTheme::color(app::KovaTheme::Color::solidRed));
    m_statusLabel->setPalette(palette);
    statusRow->addWidget(m_statusLabel, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    column->addWidget(m_status);

    m_list = new RecordingListView(browser, posters, this);
    column->addWidget(m_list, 1);

    connect(&sidebar, &LibrarySidebar::searchTextChanged, this, &RecordingListArea::refresh);
    connect(&sidebar, &LibrarySidebar::sidebarTabChanged, this, &RecordingListArea::refresh);
    if (RecordingLibrary *library = browser.stores().library) {
        connect(library, &RecordingLibrary::recordingsChanged, this, [this] {
            // Must be set before refresh(), which reads the flag in the same call. A change of
            // projects leaves it alone, since the take ids stay the same.
            m_existingIDsStale = true;
            refresh();
        });
        connect(library, &RecordingLibrary::projectsChanged, this, &RecordingListArea::refresh);
    }
    connect(&browser.state(), &LibraryBrowserState::expandedProjectIDsChanged, this, &RecordingListArea::refresh);
    connect(&browser.state(), &LibraryBrowserState::screenshotPathsChanged, this, &RecordingListArea::refresh);
    connect(m_list, &RecordingListView::projectClosed, this, &RecordingListArea::refresh);
    // A new selection changes no lines, so a repaint of the viewport is enough.
    if (RecordingSelectionStore *selection = browser.stores().selectionStore)
        connect(selection, &RecordingSelectionStore::selectedRecordingChanged, m_list->viewport(),
            qOverload<>(&QWidget::update));
    if (recorder)
        connect(recorder, &capture::ScreenRecorder::stateChanged, this,
            [this, recorder] { setRecorderState(recorder->state()); });
    // The signals report later changes only, so the first state and the first lines are set here.
    // Without a recorder the state is idle, which hides the status line.
    setRecorderState(recorder ? recorder->state() : capture::ScreenRecorder::State::idle());
    refresh();
}

std::optional<QString> RecordingListArea::recordingStatusLabel(const capture::ScreenRecorder::State &state)
{
    using Kind = capture::ScreenRecorder::State::Kind;
    switch (state.kind) {
    case Kind::starting:
        return QStringLiteral("STARTING");
    case Kind::recording:
        return QStringLiteral("REC");
    case Kind::stopping:
        return QStringLiteral("FINALIZING");
    case Kind::finished:
        // Empty but present, unlike the nullopt below: the line stays, with the dot alone.
        return QString();
    case Kind::idle:
    case Kind::failed:
        return std::nullopt;
    }
    return std::nullopt;
}

void RecordingListArea::setRecorderState(const capture::ScreenRecorder::State &state)
{
    const std::optional<QString> label = recordingStatusLabel(state);
    m_statusLabel->setText(label.value_or(QString()));
    // Decided apart from the line itself: for a finished take the word is hidden while its line is
    // shown.
    m_statusLabel->setVisible(label && !label->isEmpty());
    m_status->setVisible(label.has_value());
}

bool RecordingListArea::isStatusShown() const
{
    // isHidden() tells what setVisible() last asked for; isVisible() would also be false while a
    // parent is not shown.
    return !m_status->isHidden();
}

QString RecordingListArea::statusText() const
{
    return m_statusLabel->text();
}

void RecordingListArea::refresh()
{
    const RecordingLibrary *library = m_browser.stores().library;
    LibraryRowsInput input;
    input.tab = m_sidebar.sidebarTab();
    input.filtered = m_sidebar.filteredRecordings();
    // Taken from the whole library, not the filtered takes, so a search without matches is not
    // mistaken for an empty library.
    input.libraryEmpty = !library || library->recordings().isEmpty();
    input.takesLoading = library && library->isLoadingTakes();
    if (library && input.tab == SidebarTab::projects) {
        input.projects = library->projects();
        // The ids are gathered only on the projects tab. After three changes of the takes on the
        // recordings tab the flag is still set, and the next refresh on the projects tab builds
        // the set once.
        if (m_existingIDsStale) {
            m_existingIDs.clear();
            m_existingIDs.reserve(library->recordings().size());
            for (const RecordingMeta &meta : library->recordings())
                m_existingIDs.insert(meta.id);
            m_existingIDsStale = false;
        }
        input.existingIDs = m_existingIDs;
    }
    // Projects still closing keep their lines until the animation ends.
    input.expandedProjectIDs = m_browser.state().expandedProjectIDs() + m_list->closingProjects();
    input.screenshotPaths = m_browser.state().screenshotPaths();
    m_list->setRows(buildLibraryRows(input));
}

} // namespace ombrix::library
