#pragma once

#include "capture/RecordingSourceKind.h"
#include "mainwindow/EditorHost.h"
#include "mainwindow/home/HomeScreen.h"
#include "mainwindow/MainWindowRecording.h"

#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QSplitter;
class QStackedWidget;

namespace ombrix::account {
class BackendStore;
} // namespace ombrix::account

namespace ombrix::agent {
class AgentExport;
class KovaDeepLink;
} // namespace ombrix::agent

namespace ombrix::agent::ui {
class AgentCursorOverlayController;
}

namespace ombrix::app {
class AppearanceManager;
class ToastOverlay;
} // namespace ombrix::app

namespace ombrix::platform {
class DesktopOpener;
class FileChooser;
} // namespace ombrix::platform

namespace ombrix::exporting {
class ExportController;
} // namespace ombrix::exporting

namespace ombrix::capture {
class AccessibilityPermission;
class ScreenCapturePermission;
class ScreenRecorder;
} // namespace ombrix::capture

namespace ombrix::library {
class LibraryBrowser;
class LibrarySidebar;
class RecordingLibrary;
class RecordingSelectionStore;
} // namespace ombrix::library

namespace ombrix::recording {
class RecordingCommandRouter;
class TeleprompterController;
} // namespace ombrix::recording

namespace ombrix::editor {
class EditorState;
}

namespace ombrix::mainwindow {

class MainWindowAgent;
class MainWindowImports;
class EditorHost;
class HomeScreen;
class MainWindowStartup;
class MainWindowState;
class MainWindowRecording;
class SidebarShareActions;
class TeamInvitationFlow;

// The home screen over the window's search text and layout choice.
HomeScreen *makeHomeScreen(MainWindowState &state, HomeScreen::Environment environment, QWidget *parent);

// The main window's root view: what the window shows inside its gates, with the toast
// overlay on top. The library sidebar's column (between 240 and 320 wide, 260 at
// first) sits beside the detail column, which shows the editor for the selected take
// whose screen file is on disk, else the recording pane while a capture runs, else the
// home screen. It reads the application's stores, handed in by the application that
// owns them; without them (a window without an application, tests of the view alone)
// it shows the home screen beside an empty sidebar.
class ContentView final : public QWidget {
    Q_OBJECT
public:
    // The stores the view reads; the application keeps them alive longer than the view.
    struct Stores {
        library::RecordingLibrary *library = nullptr;
        capture::ScreenRecorder *recorder = nullptr;
        recording::RecordingCommandRouter *commandRouter = nullptr;
        library::RecordingSelectionStore *selectionStore = nullptr;
        capture::ScreenCapturePermission *permission = nullptr;
        capture::AccessibilityPermission *accessibility = nullptr;
        recording::TeleprompterController *teleprompter = nullptr;
        account::BackendStore *backend = nullptr;
        agent::KovaDeepLink *deepLink = nullptr;
        // The light / dark control of the sidebar (none: no control).
        app::AppearanceManager *appearance = nullptr;
        // The import's open panel; the standard one when null.
        platform::FileChooser *fileChooser = nullptr;
        // Shows files in the file manager and hands videos to the mail composer; the
        // desktop's when null.
        platform::DesktopOpener *opener = nullptr;
        // Opens a screenshot in the cropper; the one cropper window when unset.
        std::function<void(const QString &path)> openScreenshotCropper;
        // Asks the application for its settings window (the router's settings request);
        // it arrives back through the router and presentSettings.
        std::function<void()> openSettings;
        // The application's two exporters: closing the window never stops their work.
        // Without them the view makes its own.
        exporting::ExportController *sidebarExporter = nullptr;
        exporting::ExportController *editorExporter = nullptr;
        // The views of the columns, built over the window's state; without one, a
        // placeholder of its size.
        std::function<QWidget *(MainWindowState &, QWidget *parent)> makeSidebar;
        std::function<QWidget *(MainWindowState &, QWidget *parent)> makeHome;
        std::function<QWidget *(MainWindowState &, QWidget *parent)> makeRecordingPane;
        // A take that ends after the window was closed mid-take: the application opens
        // the window again and selects it.
        std::function<void(const library::RecordingMeta &)> reopenForFinishedTake;
        // The agent automation's continuation once an editor is mounted for a take.
        std::function<void(editor::EditorState &, const library::RecordingMeta &)> editorMounted;
        // The window's sheets, each presented over `host` while its flag is up; `closed`
        // runs when it goes. Without a presenter the flag drops again on the next turn.
        using SheetPresenter = std::function<void(QWidget *host, std::function<void()> closed)>;
        SheetPresenter presentOnboarding;
        // The settings window over `host` (a second call raises it).
        SheetPresenter presentSettings;
        SheetPresenter presentHotkeyOnboarding;
        // Whether screen capture is allowed; the permission store's status when unset.
        std::function<bool()> screenCaptureGranted;
        // The new-recording sheet; the standard sheet over the permission stores when
        // unset.
        MainWindowRecording::SheetPresenter presentNewRecordingSheet;
        // The permissions walkthrough, opened at the window state's step.
        std::function<void(QWidget *host, MainWindowState &state, std::function<void()> closed)> presentWalkthrough;
        // Whether the account is signed in (the shortcut offer and invitations wait for it).
        std::function<bool()> isSignedIn;
    };

    static constexpr int kSidebarMinimumWidth = 240;
    static constexpr int kSidebarIdealWidth = 260;
    static constexpr int kSidebarMaximumWidth = 320;
    static constexpr qreal kColumnCornerRadius = 14;
    static constexpr int kColumnPadding = 8;

    explicit ContentView(std::optional<Stores> stores = std::nullopt, QWidget *parent = nullptr);
    ~ContentView() override;

    const std::optional<Stores> &stores() const { return m_stores; }
    MainWindowState &state() const { return *m_state; }
    // The first-run order of the window's sheets (null without stores).
    MainWindowStartup *startup() const { return m_startup; }
    // What the detail column shows now, and the editor's host.
    DetailPage detailPage() const { return m_page; }
    EditorHost *editorHost() const { return m_editorHost; }
    QWidget *sidebar() const { return m_sidebar; }
    // The library sidebar and the browser of its list (null with a sidebar of the
    // stores' own or without stores).
    library::LibrarySidebar *librarySidebar() const { return m_librarySidebar; }
    library::LibraryBrowser *libraryBrowser() const { return m_browser; }
    // The router's settings request, the sidebar's gear: the settings window opens, or
    // the open one comes to the front.
    void showSettings();
    // Re-evaluates the detail column's choice (selection, its file on disk, recorder).
    void refreshDetail();
    app::ToastOverlay *toastOverlay() const { return m_toasts; }
    // The home screen's quick actions and suggested cards: the new-recording sheet on
    // `kind` (the walkthrough while screen capture is not allowed).
    void startQuickAction(recording::RecordingSourceKind kind);
    // The start and stop of takes (null without stores).
    MainWindowRecording *recording() const { return m_recording; }
    // The agent recording requests (null without stores or router).
    MainWindowAgent *agentRecording() const { return m_agent; }
    // The router's record, permission, import and append requests (null without stores
    // or router).
    MainWindowImports *imports() const { return m_imports; }
    // Team invitation links (null without the account stores and the router).
    TeamInvitationFlow *teamInvitations() const { return m_teamInvitations; }
    // The library sidebar's exporter (null without stores) and what the window tells
    // about it (null without the account stores).
    exporting::ExportController *sidebarExporter() const { return m_sidebarExporter; }
    SidebarShareActions *shareActions() const { return m_shareActions; }
    // The open editor's exporter (null without stores).
    exporting::ExportController *editorExporter() const { return m_editorExporter; }
    // What a take's export renders from: the open editor's state for the take it shows,
    // else one opened from the take's folder (the agent automation's when it runs;
    // null without stores).
    agent::AgentExport *takeExport() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void makeAgentRecording();
    void makeImports();
    void buildColumns();
    void wireSheets();
    void presentSheet(bool shown, const Stores::SheetPresenter &present, void (MainWindowState::*clear)(bool));
    void onSelectedRecordingChange();
    QWidget *makeLibrarySidebar(QWidget *parent);

    std::optional<Stores> m_stores;
    MainWindowState *m_state = nullptr;
    MainWindowStartup *m_startup = nullptr;
    QSplitter *m_split = nullptr;
    QWidget *m_sidebar = nullptr;
    library::LibrarySidebar *m_librarySidebar = nullptr;
    library::LibraryBrowser *m_browser = nullptr;
    QStackedWidget *m_detail = nullptr;
    QWidget *m_home = nullptr;
    QWidget *m_recordingPane = nullptr;
    EditorHost *m_editorHost = nullptr;
    DetailPage m_page = DetailPage::home;
    app::ToastOverlay *m_toasts = nullptr;
    MainWindowRecording *m_recording = nullptr;
    TeamInvitationFlow *m_teamInvitations = nullptr;
    exporting::ExportController *m_sidebarExporter = nullptr;
    exporting::ExportController *m_editorExporter = nullptr;
    SidebarShareActions *m_shareActions = nullptr;
    bool m_shown = false;
    MainWindowAgent *m_agent = nullptr;
    MainWindowImports *m_imports = nullptr;
    agent::ui::AgentCursorOverlayController *m_agentOverlay = nullptr;
    // The take export of a window without the agent automation.
    std::unique_ptr<agent::AgentExport> m_ownTakeExport;
};

} // namespace ombrix::mainwindow
