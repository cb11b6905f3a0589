#pragma once

#include "library/Project.h"
#include "library/RecordingMeta.h"
#include "library/ui/LibraryBrowserState.h"
#include "settings/PermissionsWalkthroughStep.h"
#include "settings/SettingsPreferences.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace ombrix {
class UserDefaults;
}

namespace ombrix::editor {
class EditorState;
}

namespace ombrix::mainwindow {

// The main window's own state: what its views show and which sheets and alerts are up,
// with the preferences it keeps in the user-defaults domain. One per window content,
// shared by the sidebar, the detail pane, the window's handlers and the agent
// automation (never copied). Each field announces its change with its own signal,
// only when the value really changes; a preference also announces a write made
// elsewhere (the settings window, the onboarding sheet) under its key. No widgets; GUI
// thread only.
//
// The run in progress and the source kind the next new-recording sheet opens on live
// with the recording side (MainWindowRecording), which owns them.
class MainWindowState final : public QObject {
    Q_OBJECT
public:
    // Which list the sidebar shows.
    enum class SidebarTab { recordings, projects };
    static QString rawValue(SidebarTab tab);
    static std::optional<SidebarTab> sidebarTabFromRawValue(const QString &raw);

    // Preference keys and their defaults.
    static inline const QString kWelcomeRecentLayoutKey = QStringLiteral("welcomeRecentLayout");
    static inline const QString kWalkthroughCompletedKey = QStringLiteral("kovaPermissionsWalkthroughCompleted");
    static inline const QString kHotkeyOnboardingShownKey = QStringLiteral("kovaHotkeyOnboardingShown");
    static inline const QString kHotkeyNewRecordingKey = settings::kHotkeyNewRecordingEnabledKey;
    static inline const QString kHotkeyScreenshotKey = settings::kHotkeyScreenshotEnabledKey;

    // `defaults` null: the standard domain. It outlives the state.
    explicit MainWindowState(UserDefaults *defaults = nullptr, QObject *parent = nullptr);

    // --- the editor ------------------------------------------------------------------
    // The state of the editor mounted for the selected take; null once nothing is selected.
    editor::EditorState *visibleEditorState() const;
    void setVisibleEditorState(editor::EditorState *state);
    // The identity of the mounted editor: a new value discards it and builds a fresh one.
    QUuid editorReloadKey() const { return m_editorReloadKey; }
    void renewEditorReloadKey();

    // --- sidebar and home ------------------------------------------------------------
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    SidebarTab sidebarTab() const { return m_sidebarTab; }
    void setSidebarTab(SidebarTab tab);
    QString welcomeSearchQuery() const { return m_welcomeSearchQuery; }
    void setWelcomeSearchQuery(const QString &query);
    // "list" or "grid", stored under "welcomeRecentLayout" (default "list").
    QString welcomeRecentLayoutRaw() const;
    void setWelcomeRecentLayoutRaw(const QString &raw);
    // Keyboard focus of the sidebar's search field: the field binds it both ways.
    bool searchFocused() const { return m_searchFocused; }
    void setSearchFocused(bool focused);
    // The library browser's per-window fields: the one copy is libraryBrowser(), which
    // the window's browser reads and writes; these read and write it too.
    library::LibraryBrowserState &libraryBrowser() { return m_libraryBrowser; }
    const library::LibraryBrowserState &libraryBrowser() const { return m_libraryBrowser; }
    std::optional<QUuid> hoveredID() const { return m_libraryBrowser.hoveredID(); }
    void setHoveredID(std::optional<QUuid> id);
    std::optional<QUuid> sharePopoverID() const { return m_libraryBrowser.sharePopoverID(); }
    void setSharePopoverID(std::optional<QUuid> id);
    std::optional<QUuid> movePopoverID() const { return m_libraryBrowser.movePopoverID(); }
    void setMovePopoverID(std::optional<QUuid> id);
    QSet<QUuid> expandedProjectIDs() const { return m_libraryBrowser.expandedProjectIDs(); }
    void setExpandedProjectIDs(const QSet<QUuid> &ids);
    std::optional<QUuid> dropTargetProjectID() const { return m_libraryBrowser.dropTargetProjectID(); }
    void setDropTargetProjectID(std::optional<QUuid> id);
    // The sidebar's screenshots, newest first.
    QList<QUrl> screenshotURLsCache() const;
    void setScreenshotURLsCache(const QList<QUrl> &urls);

    // --- alerts ----------------------------------------------------------------------
    // "Delete recording?" is up exactly while a take waits here.
    const std::optional<library::RecordingMeta> &pendingDelete() const { return m_pendingDelete; }
    void setPendingDelete(std::optional<library::RecordingMeta> meta);
    // "Rename recording" is up exactly while a take is being renamed.
    const std::optional<library::RecordingMeta> &renamingMeta() const { return m_renamingMeta; }
    void setRenamingMeta(std::optional<library::RecordingMeta> meta);
    QString renameDraft() const { return m_renameDraft; }
    void setRenameDraft(const QString &draft);
    std::optional<QUrl> renamingScreenshotURL() const { return m_renamingScreenshotURL; }
    void setRenamingScreenshotURL(std::optional<QUrl> url);
    QString screenshotRenameDraft() const { return m_screenshotRenameDraft; }
    void setScreenshotRenameDraft(const QString &draft);
    std::optional<QUuid> renamingProjectID() const { return m_libraryBrowser.renamingProjectID(); }
    void setRenamingProjectID(std::optional<QUuid> id);
    QString projectRenameDraft() const { return m_libraryBrowser.projectRenameDraft(); }
    void setProjectRenameDraft(const QString &draft);
    const std::optional<library::Project> &pendingDeleteProject() const { return m_pendingDeleteProject; }
    void setPendingDeleteProject(std::optional<library::Project> project);

    // --- sheets ----------------------------------------------------------------------
    bool showSheet() const { return m_showSheet; }
    void setShowSheet(bool shown);
    bool showSettings() const { return m_showSettings; }
    void setShowSettings(bool shown);
    bool showPermissionsWalkthrough() const { return m_showPermissionsWalkthrough; }
    void setShowPermissionsWalkthrough(bool shown);
    settings::PermissionsWalkthroughStep permissionsWalkthroughStep() const { return m_walkthroughStep; }
    void setPermissionsWalkthroughStep(settings::PermissionsWalkthroughStep step);
    bool showOnboarding() const { return m_showOnboarding; }
    void setShowOnboarding(bool shown);
    bool showHotkeyOnboarding() const { return m_showHotkeyOnboarding; }
    void setShowHotkeyOnboarding(bool shown);
    bool newProjectSheet() const { return m_newProjectSheet; }
    void setNewProjectSheet(bool shown);
    QString newProjectName() const { return m_newProjectName; }
    void setNewProjectName(const QString &name);
    // Opens the walkthrough at `step`, taking the focus off the search field first.
    void presentPermissionsWalkthrough(settings::PermissionsWalkthroughStep step);

    // --- work in progress --------------------------------------------------------------
    bool isImporting() const { return m_isImporting; }
    void setImporting(bool importing);
    bool pendingSidebarPostToX() const { return m_pendingSidebarPostToX; }
    void setPendingSidebarPostToX(bool pending);
    std::optional<QUuid> activeAgentExportRecordingID() const { return m_activeAgentExportRecordingID; }
    void setActiveAgentExportRecordingID(std::optional<QUuid> id);

    // --- stored preferences ------------------------------------------------------------
    bool permissionsWalkthroughCompleted() const;
    void setPermissionsWalkthroughCompleted(bool completed);
    bool hotkeyOnboardingShown() const;
    void setHotkeyOnboardingShown(bool shown);
    bool hotkeyNewRecordingEnabled() const;
    void setHotkeyNewRecordingEnabled(bool enabled);
    bool hotkeyScreenshotEnabled() const;
    void setHotkeyScreenshotEnabled(bool enabled);

Q_SIGNALS:
    void visibleEditorStateChanged();
    void editorReloadKeyChanged();
    void searchTextChanged();
    void sidebarTabChanged();
    void welcomeSearchQueryChanged();
    void welcomeRecentLayoutRawChanged();
    void searchFocusedChanged();
    void hoveredIDChanged();
    void sharePopoverIDChanged();
    void movePopoverIDChanged();
    void expandedProjectIDsChanged();
    void dropTargetProjectIDChanged();
    void screenshotURLsCacheChanged();
    void pendingDeleteChanged();
    void renamingMetaChanged();
    void renameDraftChanged();
    void renamingScreenshotURLChanged();
    void screenshotRenameDraftChanged();
    void renamingProjectIDChanged();
    void projectRenameDraftChanged();
    void pendingDeleteProjectChanged();
    void showSheetChanged();
    void showSettingsChanged();
    void showPermissionsWalkthroughChanged();
    void permissionsWalkthroughStepChanged();
    void showOnboardingChanged();
    void showHotkeyOnboardingChanged();
    void newProjectSheetChanged();
    void newProjectNameChanged();
    void isImportingChanged();
    void pendingSidebarPostToXChanged();
    void activeAgentExportRecordingIDChanged();
    void permissionsWalkthroughCompletedChanged();
    void hotkeyOnboardingShownChanged();
    void hotkeyNewRecordingEnabledChanged();
    void hotkeyScreenshotEnabledChanged();

private:
    template <typename T> void assign(T &field, T value, void (MainWindowState::*changed)());
    void writeBool(const QString &key, bool value);
    void preferenceWritten(const QString &key);

    UserDefaults &m_defaults;
    QPointer<editor::EditorState> m_visibleEditorState;
    QUuid m_editorReloadKey = QUuid::createUuid();
    QString m_searchText;
    SidebarTab m_sidebarTab = SidebarTab::recordings;
    QString m_welcomeSearchQuery;
    bool m_searchFocused = false;
    library::LibraryBrowserState m_libraryBrowser;
    std::optional<library::RecordingMeta> m_pendingDelete;
    std::optional<library::RecordingMeta> m_renamingMeta;
    QString m_renameDraft;
    std::optional<QUrl> m_renamingScreenshotURL;
    QString m_screenshotRenameDraft;
    std::optional<library::Project> m_pendingDeleteProject;
    bool m_showSheet = false;
    bool m_showSettings = false;
    bool m_showPermissionsWalkthrough = false;
    settings::PermissionsWalkthroughStep m_walkthroughStep = settings::PermissionsWalkthroughStep::screen;
    bool m_showOnboarding = false;
    bool m_showHotkeyOnboarding = false;
    bool m_newProjectSheet = false;
    QString m_newProjectName;
    bool m_isImporting = false;
    bool m_pendingSidebarPostToX = false;
    std::optional<QUuid> m_activeAgentExportRecordingID;
    // The preference values last announced, so a write of the same value stays quiet.
    QString m_layoutSeen;
    bool m_walkthroughCompletedSeen = false;
    bool m_hotkeyOnboardingShownSeen = false;
    bool m_hotkeyNewRecordingSeen = false;
    bool m_hotkeyScreenshotSeen = false;
};

} // namespace ombrix::mainwindow
