#pragma once

#include <QWidget>

#include <functional>
#include <optional>

namespace ombrix::account {
class BackendStore;
} // namespace ombrix::account

namespace ombrix::agent {
class KovaDeepLink;
} // namespace ombrix::agent

namespace ombrix::agent::ui {
class AgentCursorOverlayController;
}

namespace ombrix::app {
class ToastOverlay;
} // namespace ombrix::app

namespace ombrix::exporting {
class ExportController;
} // namespace ombrix::exporting

namespace ombrix::capture {
class AccessibilityPermission;
class ScreenCapturePermission;
class ScreenRecorder;
} // namespace ombrix::capture

namespace ombrix::library {
class RecordingLibrary;
class RecordingSelectionStore;
} // namespace ombrix::library

namespace ombrix::recording {
class RecordingCommandRouter;
class TeleprompterController;
} // namespace ombrix::recording

namespace ombrix::mainwindow {

class MainWindowAgent;
class MainWindowRecording;
class SidebarShareActions;
class TeamInvitationFlow;

// The main window's root view: what the window shows inside its gates, with the toast
// overlay on top. It reads the application's stores, handed in by the application
// that owns them; without them (a window without an application, tests of the view
// alone) it shows the view only.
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
        std::function<void()> openSettings;
    };

    explicit ContentView(std::optional<Stores> stores = std::nullopt, QWidget *parent = nullptr);

    const std::optional<Stores> &stores() const { return m_stores; }
    app::ToastOverlay *toastOverlay() const { return m_toasts; }
    // The start and stop of takes (null without stores).
    MainWindowRecording *recording() const { return m_recording; }
    // The agent recording requests (null without stores or router).
    MainWindowAgent *agentRecording() const { return m_agent; }
    // Team invitation links (null without the account stores and the router).
    TeamInvitationFlow *teamInvitations() const { return m_teamInvitations; }
    // The library sidebar's exporter and what the window tells about it (null without
    // the account stores).
    exporting::ExportController *sidebarExporter() const { return m_sidebarExporter; }
    SidebarShareActions *shareActions() const { return m_shareActions; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void makeAgentRecording();

    std::optional<Stores> m_stores;
    app::ToastOverlay *m_toasts = nullptr;
    MainWindowRecording *m_recording = nullptr;
    TeamInvitationFlow *m_teamInvitations = nullptr;
    exporting::ExportController *m_sidebarExporter = nullptr;
    SidebarShareActions *m_shareActions = nullptr;
    bool m_shown = false;
    MainWindowAgent *m_agent = nullptr;
    agent::ui::AgentCursorOverlayController *m_agentOverlay = nullptr;
};

} // namespace ombrix::mainwindow
