/*
 * Keeps the main window's view state and announces each change by a signal. Values live in three
 * places: plain fields written through assign(), fields forwarded to the library browser state,
 * and preferences stored in the user defaults. The first kind signals from its setter, the second
 * relays the browser's signals, and the third signals only when the defaults report the write
 * back. Views can therefore write through the setters and listen to this one object, wherever a
 * value is kept.
 */
#include "mainwindow/MainWindowState.h"

#include "editor/state/EditorState.h"
#include "foundation/UserDefaults.h"

#include <utility>

namespace ombrix::mainwindow {

// Inverse of sidebarTabFromRawValue(): each name written here reads back as the same tab.
QString MainWindowState::rawValue(SidebarTab tab)
{
    return tab == SidebarTab::projects ? QStringLiteral("projects") : QStringLiteral("recordings");
}

// The comparison is exact and case-sensitive, so "Projects" gives no tab, and the caller has to
// choose a fallback.
std::optional<MainWindowState::SidebarTab> MainWindowState::sidebarTabFromRawValue(const QString &raw)
{
    if (raw == QLatin1String("recordings"))
        return SidebarTab::recordings;
    if (raw == QLatin1String("projects"))
        return SidebarTab::projects;
    return std::nullopt;
}

MainWindowState::MainWindowState(UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults ? *defaults : UserDefaults::standard())
{
    // The seen copies are filled before the connection below is made, so the first reported write
    // is compared with the value in force at construction and not with a default.
    m_layoutSeen = welcomeRecentLayoutRaw();
    m_walkthroughCompletedSeen = permissionsWalkthroughCompleted();
    m_hotkeyOnboardingShownSeen = hotkeyOnboardingShown();
    m_hotkeyNewRecordingSeen = hotkeyNewRecordingEnabled();
    m_hotkeyScreenshotSeen = hotkeyScreenshotEnabled();
    // Writes by other views (the settings window, the onboarding sheet) come back here;
    // the domain may announce them on another thread.
    connect(&m_defaults, &UserDefaults::changed, this, &MainWindowState::preferenceWritten, Qt::AutoConnection);
    // The library browser's fields are announced here too.
    using Browser = library::LibraryBrowserState;
    connect(&m_libraryBrowser, &Browser::hoveredIDChanged, this, &MainWindowState::hoveredIDChanged);
    connect(&m_libraryBrowser, &Browser::sharePopoverIDChanged, this, &MainWindowState::sharePopoverIDChanged);
    connect(&m_libraryBrowser, &Browser::movePopoverIDChanged, this, &MainWindowState::movePopoverIDChanged);
    connect(&m_libraryBrowser, &Browser::expandedProjectIDsChanged, this, &MainWindowState::expandedProjectIDsChanged);
    connect(
        &m_libraryBrowser, &Browser::dropTargetProjectIDChanged, this, &MainWindowState::dropTargetProjectIDChanged);
    // The browser keeps paths while this class offers URLs, so its path signal is relayed under
    // the URL property's name.
    connect(&m_libraryBrowser, &Browser::screenshotPathsChanged, this, &MainWindowState::screenshotURLsCacheChanged);
    connect(&m_libraryBrowser, &Browser::renamingProjectIDChanged, this, &MainWindowState::renamingProjectIDChanged);
    connect(&m_libraryBrowser, &Browser::projectRenameDraftChanged, this, &MainWindowState::projectRenameDraftChanged);
}

// Stores the value before emitting, so a slot that reads the getter sees the new state. An equal
// value is dropped: calling setShowSheet(true) twice emits once. Directly connected slots run
// inside the setter and may call other setters before it returns, so callers should not assume
// that only this one field has changed afterwards.
template <typename T> void MainWindowState::assign(T &field, T value, void (MainWindowState::*changed)())
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

editor::EditorState *MainWindowState::visibleEditorState() const
{
    return m_visibleEditorState.data();
}

void MainWindowState::setVisibleEditorState(editor::EditorState *state)
{
    // Compares the pointers, not what the editors hold: changes inside the same editor are not
    // announced here.
    if (m_visibleEditorState == state)
        return;
    m_visibleEditorState = state;
    Q_EMIT visibleEditorStateChanged();
}

// Has no equality guard, since each call makes a fresh random id: two calls in a row give two
// different keys and two signals.
void MainWindowState::renewEditorReloadKey()
{
    m_editorReloadKey = QUuid::createUuid();
    Q_EMIT editorReloadKeyChanged();
}

// The page is set before the sheet is shown, so a slot reacting to the sheet's signal already
// reads the right step. When the walkthrough is already up, the last call does nothing and only a
// changed step is announced.
void MainWindowState::presentPermissionsWalkthrough(settings::PermissionsWalkthroughStep step)
{
    setPermissionsWalkthroughStep(step);
    setSearchFocused(false);
    setShowPermissionsWalkthrough(true);
}

void MainWindowState::setSearchText(const QString &value)
{
    assign<QString>(m_searchText, value, &MainWindowState::searchTextChanged);
}

void MainWindowState::setSidebarTab(SidebarTab value)
{
    assign<SidebarTab>(m_sidebarTab, value, &MainWindowState::sidebarTabChanged);
}

void MainWindowState::setWelcomeSearchQuery(const QString &value)
{
    assign<QString>(m_welcomeSearchQuery, value, &MainWindowState::welcomeSearchQueryChanged);
}

void MainWindowState::setSearchFocused(bool value)
{
    assign<bool>(m_searchFocused, value, &MainWindowState::searchFocusedChanged);
}

// Like the other forwarding setters, this emits nothing itself and keeps no copy; the signal
// arrives through the relay made in the constructor.
void MainWindowState::setHoveredID(std::optional<QUuid> value)
{
    m_libraryBrowser.setHoveredID(value);
}

void MainWindowState::setSharePopoverID(std::optional<QUuid> value)
{
    m_libraryBrowser.setSharePopoverID(value);
}

void MainWindowState::setMovePopoverID(std::optional<QUuid> value)
{
    m_libraryBrowser.setMovePopoverID(value);
}

void MainWindowState::setExpandedProjectIDs(const QSet<QUuid> &value)
{
    m_libraryBrowser.setExpandedProjectIDs(value);
}

void MainWindowState::setDropTargetProjectID(std::optional<QUuid> value)
{
    m_libraryBrowser.setDropTargetProjectID(value);
}

// Builds a new list on each call, in the browser's order, so a caller that loops over it should
// keep the result.
QList<QUrl> MainWindowState::screenshotURLsCache() const
{
    QList<QUrl> urls;
    for (const QString &path : m_libraryBrowser.screenshotPaths())
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

void MainWindowState::setScreenshotURLsCache(const QList<QUrl> &value)
{
    QStringList paths;
    for (const QUrl &url : value)
        paths.append(url.toLocalFile());
    m_libraryBrowser.setScreenshotPaths(paths);
}

// An empty optional withdraws the request. Two empty values count as equal, so clearing twice
// emits once.
void MainWindowState::setPendingDelete(std::optional<library::RecordingMeta> value)
{
    assign<std::optional<library::RecordingMeta>>(
        m_pendingDelete, std::move(value), &MainWindowState::pendingDeleteChanged);
}

// Leaves the rename draft alone; whoever begins a rename has to set the draft as well, or the text
// of the previous one remains.
void MainWindowState::setRenamingMeta(std::optional<library::RecordingMeta> value)
{
    assign<std::optional<library::RecordingMeta>>(
        m_renamingMeta, std::move(value), &MainWindowState::renamingMetaChanged);
}

void MainWindowState::setRenameDraft(const QString &value)
{
    assign<QString>(m_renameDraft, value, &MainWindowState::renameDraftChanged);
}

// The screenshot draft is a separate field here too and is not reset with the URL.
void MainWindowState::setRenamingScreenshotURL(std::optional<QUrl> value)
{
    assign<std::optional<QUrl>>(
        m_renamingScreenshotURL, std::move(value), &MainWindowState::renamingScreenshotURLChanged);
}

void MainWindowState::setScreenshotRenameDraft(const QString &value)
{
    assign<QString>(m_screenshotRenameDraft, value, &MainWindowState::screenshotRenameDraftChanged);
}

void MainWindowState::setRenamingProjectID(std::optional<QUuid> value)
{
    m_libraryBrowser.setRenamingProjectID(value);
}

void MainWindowState::setProjectRenameDraft(const QString &value)
{
    m_libraryBrowser.setProjectRenameDraft(value);
}

void MainWindowState::setPendingDeleteProject(std::optional<library::Project> value)
{
    assign<std::optional<library::Project>>(
        m_pendingDeleteProject, std::move(value), &MainWindowState::pendingDeleteProjectChanged);
}

// Raising one sheet flag does not lower another. MainWindowStartup reads these flags before it
// raises a sheet, so a flag left true keeps holding back its checks.
void MainWindowState::setShowSheet(bool value)
{
    assign<bool>(m_showSheet, value, &MainWindowState::showSheetChanged);
}

void MainWindowState::setShowSettings(bool value)
{
    assign<bool>(m_showSettings, value, &MainWindowState::showSettingsChanged);
}

void MainWindowState::setShowPermissionsWalkthrough(bool value)
{
    assign<bool>(m_showPermissionsWalkthrough, value, &MainWindowState::showPermissionsWalkthroughChanged);
}

void MainWindowState::setPermissionsWalkthroughStep(settings::PermissionsWalkthroughStep value)
{
    assign<settings::PermissionsWalkthroughStep>(
        m_walkthroughStep, value, &MainWindowState::permissionsWalkthroughStepChanged);
}

// Lowering this runs the start-up checks before the call returns. Without the screen grant, and
// with no other sheet up, onboardingShownChanged() raises the walkthrough, and the shortcut offer
// then returns because of it.
void MainWindowState::setShowOnboarding(bool value)
{
    assign<bool>(m_showOnboarding, value, &MainWindowState::showOnboardingChanged);
}

// Showing the sheet does not record that it was seen; that is the separate preference written by
// setHotkeyOnboardingShown().
void MainWindowState::setShowHotkeyOnboarding(bool value)
{
    assign<bool>(m_showHotkeyOnboarding, value, &MainWindowState::showHotkeyOnboardingChanged);
}

void MainWindowState::setNewProjectSheet(bool value)
{
    // The typed name is kept when the sheet opens or closes, so a fresh start needs
    // setNewProjectName() too.
    assign<bool>(m_newProjectSheet, value, &MainWindowState::newProjectSheetChanged);
}

void MainWindowState::setNewProjectName(const QString &value)
{
    assign<QString>(m_newProjectName, value, &MainWindowState::newProjectNameChanged);
}

void MainWindowState::setImporting(bool value)
{
    assign<bool>(m_isImporting, value, &MainWindowState::isImportingChanged);
}

void MainWindowState::setPendingSidebarPostToX(bool value)
{
    assign<bool>(m_pendingSidebarPostToX, value, &MainWindowState::pendingSidebarPostToXChanged);
}

// Holds a single id: a second export's id replaces the first, and an empty value means none.
void MainWindowState::setActiveAgentExportRecordingID(std::optional<QUuid> value)
{
    assign<std::optional<QUuid>>(
        m_activeAgentExportRecordingID, std::move(value), &MainWindowState::activeAgentExportRecordingIDChanged);
}

// Falls back to "list" when nothing is stored; a stored string is returned as it is, without a
// check that it names a known layout.
QString MainWindowState::welcomeRecentLayoutRaw() const
{
    return m_defaults.string(kWelcomeRecentLayoutKey).value_or(QStringLiteral("list"));
}

void MainWindowState::setWelcomeRecentLayoutRaw(const QString &raw)
{
    m_defaults.setString(kWelcomeRecentLayoutKey, raw);
}

bool MainWindowState::permissionsWalkthroughCompleted() const
{
    return m_defaults.boolValue(kWalkthroughCompletedKey);
}
void MainWindowState::setPermissionsWalkthroughCompleted(bool completed)
{
    writeBool(kWalkthroughCompletedKey, completed);
}
bool MainWindowState::hotkeyOnboardingShown() const
{
    return m_defaults.boolValue(kHotkeyOnboardingShownKey);
}
void MainWindowState::setHotkeyOnboardingShown(bool shown)
{
    writeBool(kHotkeyOnboardingShownKey, shown);
}
bool MainWindowState::hotkeyNewRecordingEnabled() const
{
    return m_defaults.boolValue(kHotkeyNewRecordingKey);
}
void MainWindowState::setHotkeyNewRecordingEnabled(bool enabled)
{
    writeBool(kHotkeyNewRecordingKey, enabled);
}
bool MainWindowState::hotkeyScreenshotEnabled() const
{
    return m_defaults.boolValue(kHotkeyScreenshotKey);
}
void MainWindowState::setHotkeyScreenshotEnabled(bool enabled)
{
    writeBool(kHotkeyScreenshotKey, enabled);
}

// Leaves the seen copy untouched on purpose: if it were updated here, preferenceWritten() would
// find no difference and the change signal would be lost.
void MainWindowState::writeBool(const QString &key, bool value)
{
    m_defaults.setBool(key, value);
}

// Only the key arrives, so the current value is read back from the defaults. If delivery is
// queued, quick writes of true and then false over a seen false both read false, and nothing is
// announced. Keys not listed here are ignored.
void MainWindowState::preferenceWritten(const QString &key)
{
    const auto announce = [this](auto &seen, auto now, void (MainWindowState::*changed)()) {
        if (seen == now)
            return;
        // Updated before the signal, so a slot that writes the same preference again is compared
        // with the newest value.
        seen = now;
        Q_EMIT(this->*changed)();
    };
    if (key == kWelcomeRecentLayoutKey)
        announce(m_layoutSeen, welcomeRecentLayoutRaw(), &MainWindowState::welcomeRecentLayoutRawChanged);
    else if (key == kWalkthroughCompletedKey)
        announce(m_walkthroughCompletedSeen, permissionsWalkthroughCompleted(),
            &MainWindowState::permissionsWalkthroughCompletedChanged);
    else if (key == kHotkeyOnboardingShownKey)
        announce(m_hotkeyOnboardingShownSeen, hotkeyOnboardingShown(), &MainWindowState::hotkeyOnboardingShownChanged);
    else if (key == kHotkeyNewRecordingKey)
        announce(
            m_hotkeyNewRecordingSeen, hotkeyNewRecordingEnabled(), &MainWindowState::hotkeyNewRecordingEnabledChanged);
    else if (key == kHotkeyScreenshotKey)
        announce(m_hotkeyScreenshotSeen, hotkeyScreenshotEnabled(), &MainWindowState::hotkeyScreenshotEnabledChanged);
}

} // namespace ombrix::mainwindow
