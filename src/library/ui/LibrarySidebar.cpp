/*
 * Assembles the sidebar's column from its parts, ties their signals to the stores and runs the
 * video import as a coroutine. The constructor connects the recorder, permission and library, then
 * calls the same update methods once, so the first view already matches their state. Library
 * changes refill the search index, which is queried only when the filtered takes are asked for. An
 * import passes through two flags, one for the open panel and one for the import itself, and
 * checks after each wait whether the sidebar still exists.
 */
#include "library/ui/LibrarySidebar.h"

#include "api/Configuration.h"
#include "capture/ScreenCapturePermission.h"
#include "capture/ScreenRecorder.h"
#include "library/LibraryError.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "library/ui/LibrarySidebarParts.h"
#include "platform/FileChooser.h"
#include "services/KovaTheme.h"
#include "services/ToastCenter.h"
#include "services/ui/AppIconView.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/StandardFileChooser.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ombrix::library {

LibrarySidebar::LibrarySidebar(Stores stores, QWidget *parent)
    : QWidget(parent)
    , m_stores(stores)
{
    setObjectName(QStringLiteral("library.sidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // 1. The application's icon and name.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 10);
    header->setSpacing(8);
    header->addWidget(new app::AppIconView(22, std::nullopt, this));
    m_name = new QLabel(api::bundleDisplayName(), this);
    m_name->setObjectName(QStringLiteral("library.appName"));
    m_name->setFont(app::kovaFont(14, QFont::DemiBold));
    header->addWidget(m_name);
    header->addStretch(1);
    column->addLayout(header);

    // 2. New Recording and import.
    m_actions = new SidebarActionRow(this);
    column->addWidget(m_actions);
    connect(m_actions->newRecording(), &QAbstractButton::clicked, this, [this] {
        // The click checks the flag as well, so the signal does not rest on the button's enabled
        // state alone.
        if (isNewRecordingEnabled())
            Q_EMIT newRecordingRequested();
    });
    connect(m_actions->importButton(), &QAbstractButton::clicked, this, &LibrarySidebar::chooseVideoToImport);

    // 3. Search, with Ctrl+F on the window.
    m_searchField = new SidebarSearchField(this);
    column->addWidget(m_searchField);
    connect(m_searchField->field(), &QLineEdit::textChanged, this, &LibrarySidebar::searchTextChanged);
    connect(m_searchField, &SidebarSearchField::focusedChanged, this, &LibrarySidebar::searchFocusedChanged);
    m_findAction = new QAction(QStringLiteral("Find"), this);
    m_findAction->setShortcut(QKeySequence::Find);
    m_findAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_findAction, &QAction::triggered, this, [this] { setSearchFocused(true); });
    // A shortcut fires only for an action that belongs to a widget; together with the window
    // context it then works wherever the focus is in this window.
    addAction(m_findAction);

    // 4. Recordings / Projects.
    m_tabs = new SidebarTabPicker(this);
    column->addWidget(m_tabs);
    // The picker only reports the press. selectSidebarTab decides and hands the new tab back
    // through setTab, so a change made in code moves the highlight in the same way.
    connect(m_tabs, &SidebarTabPicker::tabPressed, this, &LibrarySidebar::selectSidebarTab);

    // 5., 6. The list area, which takes the height left over.
    m_listHost = new QVBoxLayout;
    m_listHost->setContentsMargins(0, 0, 0, 0);
    m_listHost->setSpacing(0);
    column->addLayout(m_listHost, 1);
    auto *empty = new QWidget(this);
    empty->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    setListArea(empty);

    // 7. The banner while screen recording is not granted.
    m_banner = new SidebarPermissionBanner(this);
    column->addWidget(m_banner);
    connect(m_banner, &SidebarPermissionBanner::finishSetupPressed, this, [this] {
        setSearchFocused(false);
        Q_EMIT finishSetupRequested();
    });

    // 8. Settings and the appearance control.
    m_bottomBar = new SidebarBottomBar(m_stores.appearance, this);
    column->addWidget(m_bottomBar);
    connect(m_bottomBar, &SidebarBottomBar::settingsPressed, this, &LibrarySidebar::settingsRequested);

    if (m_stores.recorder)
        connect(m_stores.recorder, &capture::ScreenRecorder::stateChanged, this,
            [this] { setRecorderState(m_stores.recorder->state()); });
    if (m_stores.permission) {
        connect(m_stores.permission, &capture::ScreenCapturePermission::statusChanged, this,
            &LibrarySidebar::refreshBanner);
        connect(m_stores.permission, &capture::ScreenCapturePermission::isRequestingChanged, this,
            &LibrarySidebar::refreshBanner);
    }
    if (m_stores.library)
        connect(m_stores.library, &RecordingLibrary::recordingsChanged, this, &LibrarySidebar::reloadSearch);
    // The name, the search text and the waiting label keep colours in palettes, which must be set
    // anew. Parts that paint themselves read the theme on each paint and only need an update;
    // findChildren also reaches nested widgets.
    const auto repaint = [this] {
        QPalette palette = m_name->palette();
        palette.setColor(QPalette::WindowText, app::KovaTheme::color(app::KovaTheme::Color::textPrimary));
        m_name->setPalette(palette);
        m_searchField->applyColors();
        m_banner->applyColors();
        for (QWidget *child : findChildren<QWidget *>())
            child->update();
    };
    connect(
        &app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this, repaint);
    // These calls need the parts built above. If the recorder is already busy, the button is
    // disabled here, before any outside listener can be connected.
    repaint();
    reloadSearch();
    setRecorderState(m_stores.recorder ? m_stores.recorder->state() : capture::ScreenRecorder::State::idle());
    refreshBanner();
}

LibrarySidebar::~LibrarySidebar() = default;

QString LibrarySidebar::searchText() const
{
    return m_searchField->field()->text();
}

void LibrarySidebar::setSearchText(const QString &text)
{
    m_searchField->field()->setText(text);
}

bool LibrarySidebar::isSearchFocused() const
{
    return m_searchField->field()->hasFocus();
}

void LibrarySidebar::setSearchFocused(bool focused)
{
    QLineEdit *field = m_searchField->field();
    if (focused) {
        field->setFocus(Qt::ShortcutFocusReason);
    } else if (field->hasFocus()) {
        // Cleared only if the field has the focus, so a focus that is elsewhere in the window is
        // left alone.
        field->clearFocus();
    }
}

void LibrarySidebar::selectSidebarTab(SidebarTab tab)
{
    if (tab == m_tab)
        return;
    // Stored before the signal goes out, so a listener that asks for sidebarTab() gets the new
    // one.
    m_tab = tab;
    m_tabs->setTab(tab);
    Q_EMIT sidebarTabChanged(tab);
}

QList<RecordingMeta> LibrarySidebar::filteredRecordings()
{
    return m_search.filter(searchText());
}

bool LibrarySidebar::isNewRecordingEnabled() const
{
    return m_newRecordingEnabled;
}

void LibrarySidebar::setListArea(QWidget *list)
{
    // Without this check, setting the same widget again would schedule it for deletion.
    if (m_list == list)
        return;
    if (m_list) {
        m_listHost->removeWidget(m_list);
        // Deletion waits for the event loop, so a list can be replaced from within one of its own
        // signals. m_list is a QPointer and turns null by itself if the widget was deleted
        // elsewhere.
        m_list->deleteLater();
    }
    m_list = list;
    if (list)
        m_listHost->addWidget(list, 1);
}

void LibrarySidebar::setImporting(bool importing)
{
    if (importing == m_importing)
        return;
    m_importing = importing;
    m_actions->importButton()->setImporting(importing);
    Q_EMIT importingChanged(importing);
}

// Static, so it has no window to name; runImport adds that before the panel opens.
platform::FileChooserRequest LibrarySidebar::importPanelRequest()
{
    platform::FileChooserRequest request;
    request.mode = platform::FileChooserRequest::Mode::open;
    request.title = QStringLiteral("Import Video");
    request.prompt = QStringLiteral("Import");
    request.message = QStringLiteral("Choose a video");
    // What the importer reads: MPEG-4 and QuickTime files are copied, the others
    // converted.
    request.mimeTypes = { QStringLiteral("video/mp4"), QStringLiteral("video/quicktime"), QStringLiteral("video/x-m4v"),
        QStringLiteral("video/x-matroska"), QStringLiteral("video/webm"), QStringLiteral("video/x-msvideo"),
        QStringLiteral("video/mpeg"), QStringLiteral("video/mp2t"), QStringLiteral("video/ogg") };
    request.typesLabel = QStringLiteral("Videos");
    return request;
}

void LibrarySidebar::chooseVideoToImport()
{
    // Each flag covers its own stretch: without m_choosing a second press would open another panel
    // while the first is still up.
    if (m_importing || m_choosing || !m_stores.library)
        return;
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    runImport();
}

QCoro::Task<void> LibrarySidebar::runImport()
{
    // The sidebar can be deleted during either wait. This pointer lives in the coroutine and turns
    // null then, so members may be touched after a wait only once it has been checked.
    QPointer<LibrarySidebar> self(this);
    // Set before the first wait, so the guard in chooseVideoToImport holds by the time control
    // returns to the event loop.
    m_choosing = true;
    platform::FileChooser &chooser = m_stores.fileChooser ? *m_stores.fileChooser : app::StandardFileChooser::shared();
    platform::FileChooserRequest request = importPanelRequest();
    request.window = this;
    auto choosing = chooser.choose(std::move(request));
    const std::optional<QString> path = co_await std::move(choosing);
    if (!self)
        co_return;
    // No wait lies between clearing this flag and setImporting(true), so no second import can
    // start in the gap.
    m_choosing = false;
    // No path or an empty one ends the run without a toast.
    if (!path || path->isEmpty() || !m_stores.library)
        co_return;

    setImporting(true);
    app::ToastCenter &toasts = m_stores.toasts ? *m_stores.toasts : app::ToastCenter::shared();
    // The toast centre may go away during the import too, so the progress callback and the closing
    // steps check it first.
    const QPointer<app::ToastCenter> toastCenter(&toasts);
    // Shared between the coroutine and the toast's Cancel action, so a late press still finds a
    // live stop source.
    const auto stop = std::make_shared<std::stop_source>();
    const QUuid toast
        = toasts.post(app::ToastCenter::Level::info, QStringLiteral("Importing “%1”").arg(QFileInfo(*path).fileName()),
            QStringLiteral("0%"), { { QStringLiteral("Cancel"), [stop] { stop->request_stop(); } } }, true);
    const auto progress = [toastCenter, toast](double fraction) {
        // The cast cuts the fraction off: 0.378 shows 37%, and 100% appears only at a full 1.0.
        if (toastCenter)
            toastCenter->updateDetail(toast, QStringLiteral("%1%").arg(int(fraction * 100)));
    };
    std::optional<RecordingMeta> imported;
    std::optional<QString> failure;
    try {
        auto importing = m_stores.library->importVideo(*path, std::nullopt, progress, stop->get_token());
        imported = co_await std::move(importing);
    } catch (const LibraryError &error) {
        // A cancelled import leaves both imported and failure empty, so its toast closes with no
        // error and the selection stays.
        if (error.kind() != LibraryError::Kind::cancelled)
            failure = error.userMessage();
    } catch (const Error &error) {
        failure = error.userMessage();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // Done before the check of the sidebar, because the progress toast has to go even if the
    // sidebar is gone.
    if (toastCenter) {
        toastCenter->dismiss(toast);
        if (failure)
            toastCenter->post(app::ToastCenter::Level::error, QStringLiteral("Couldn't import video"), *failure);
    }
    if (!self)
        co_return;
    // The selection is set before videoImported goes out, so listeners find the take already
    // selected.
    if (imported && m_stores.selectionStore)
        m_stores.selectionStore->setSelectedRecording(*imported);
    // Cleared before videoImported, so a listener can begin another import right away.
    setImporting(false);
    if (imported)
        Q_EMIT videoImported(*imported);
}

bool LibrarySidebar::isRecorderBusy(const capture::ScreenRecorder::State &state)
{
    using Kind = capture::ScreenRecorder::State::Kind;
    switch (state.kind) {
    case Kind::starting:
    case Kind::recording:
    case Kind::stopping:
    case Kind::finished:
        return true;
    // A failed recorder counts as free, so a new recording can be started after a failure.
    case Kind::idle:
    case Kind::failed:
        return false;
    }
    return false;
}

void LibrarySidebar::setRecorderState(const capture::ScreenRecorder::State &state)
{
    const bool enabled = !isRecorderBusy(state);
    m_actions->newRecording()->setEnabled(enabled);
    // Only a change of the flag is announced: going from idle through starting, recording and
    // stopping sends one signal, at starting.
    if (enabled == m_newRecordingEnabled)
        return;
    m_newRecordingEnabled = enabled;
    Q_EMIT newRecordingEnabledChanged(enabled);
}

void LibrarySidebar::refreshBanner()
{
    const auto *permission = m_stores.permission;
    // Anything but a granted status shows the banner; without a permission store it stays hidden.
    const bool show = permission && permission->status() != capture::ScreenCapturePermission::Status::granted;
    m_banner->setRequesting(permission && permission->isRequesting());
    m_banner->setVisible(show);
}

void LibrarySidebar::reloadSearch()
{
    // Without a library the index gets an empty list, so a search finds nothing.
    m_search.setRecordings(m_stores.library ? m_stores.library->recordings() : QList<RecordingMeta>());
}

void LibrarySidebar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LocaleChange)
        m_search.dropDates();
    QWidget::changeEvent(event);
}

} // namespace ombrix::library
