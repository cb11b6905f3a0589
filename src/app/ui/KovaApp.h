#pragma once

#include "app/AppStores.h"
#include "app/GlobalHotkeyManager.h"
#include "app/InstalledAppDecision.h"
#include "app/SingleInstance.h"
#include "app/StartupSequence.h"
#include "mainwindow/MainWindow.h"
#include "recording/RecordingCommands.h"

#include <QByteArray>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QWidget;

namespace ombrix::exporting {
class ExportController;
}

namespace ombrix::app {

class GlobalHotkeyWiring;
class KovaAppDelegate;
class KovaMenuBarExtra;
class SingleInstanceServer;

// The shell's neighbours that are not stores: what runs before the stores exist, the
// update check, the command-line tool's items, the Record menu and the tray. The
// application's own are standard(); each owner swaps its entry there.
struct AppServices {
    std::function<void()> migrateLegacyShareSettings;
    std::function<void()> recordAppOpened; // "desktop_app_opened"
    std::function<QCoro::Task<void>(bool userInitiated)> checkForUpdates;
    std::function<QString()> cliInstallCommand;
    std::function<QString()> cliRemoveCommand;
    std::function<void(QWidget *parent)> installCLIWithAlert;
    std::function<void(QWidget *parent)> removeCLIWithAlert;
    std::function<void()> openCLIDocumentation;
    std::function<void()> openCLIQuickStart;
    std::function<QMenu *(AppStores &, QWidget *parent)> recordMenu;
    std::function<std::optional<InstalledAppDecision>()> installedAppDecision;
    // The install panel's primary button: `closeChannel` runs before the installed copy
    // starts, `quit` ends this one.
    std::function<void(
        const InstalledAppDecision &, QWidget *panel, std::function<void()> closeChannel, std::function<void()> quit)>
        installedAppPrimaryAction;
    // Whether a status area (tray host) shows the application's icon.
    std::function<bool()> isSystemTrayAvailable;
    // The tray menu's device lists (run on a worker); none: the device catalog.
    std::function<recording::RecordingMenuDevices()> queryDevices;
    // The global shortcuts' registrations; none: no shortcuts.
    std::function<GlobalHotkeyManager *()> hotkeyManager;
    // A screenshot into the library's "Screenshots" project (the screenshot hotkey).
    std::function<void(AppStores &)> takeScreenshot;
    // The first-run onboarding sheet over the main window, when the window's start-up
    // order asks for it; `closed` runs when it goes. None: the window takes it as closed.
    std::function<void(QWidget *window, std::function<void()> closed)> presentOnboarding;

    static AppServices standard();
};

// The application object: runs once per user (main() hands it the single-instance
// channel), migrates the legacy share settings and records the app-opened event, then
// makes the twelve stores in their order, and from start() on shows the main window,
// takes URLs and activations, and quits through quit(), which ends a running capture
// first. GUI thread; one per process.
class KovaApp final : public QObject {
    Q_OBJECT
public:
    KovaApp(std::unique_ptr<SingleInstanceServer> channel, QList<QUrl> launchURLs,
        const AppStoreFactories &factories = AppStoreFactories::standard(),
        AppServices services = AppServices::standard(), QObject *parent = nullptr);
    ~KovaApp() override;

    // Hands URLs to the router from now on (this launch's first) and opens the main window.
    void start();

    AppStores &stores() { return m_stores; }
    KovaAppDelegate &delegate() { return *m_delegate; }
    const AppServices &services() const { return m_services; }
    // The start-up sequence that each showing of the gated content runs.
    void setStartupSteps(StartupSteps steps) { m_steps = std::move(steps); }

    // The menu-bar extra (tray icon and its menu), from start() on.
    KovaMenuBarExtra *menuBarExtra() const { return m_menuBarExtra.get(); }

    // The editor's exporter, once the first window content was built.
    exporting::ExportController *editorExporter() const { return m_editorExporter.get(); }
    exporting::ExportController *sidebarExporter() const { return m_sidebarExporter.get(); }

    // The main window when it is open.
    mainwindow::MainWindow *mainWindow() const { return m_window; }
    // Shows and raises the main window, building it anew when it was closed.
    mainwindow::MainWindow *openMainWindow();
    // Opens the main window, activates it, then runs `followUp` on the next turn of the
    // event loop, once the window's content observes the stores.
    void openMainWindowThen(std::function<void()> followUp);
    // "Settings...": the main window, then a new settings request on the router.
    void openSettings();
    // The global shortcuts' wiring, from start() on.
    GlobalHotkeyWiring *hotkeys() const { return m_hotkeys; }
    // Registers or unregisters one shortcut; a failed registration posts the warning
    // toast and leaves the stored flag as it is.
    void setGlobalHotkeyEnabled(GlobalHotkeyManager::Action action, bool enabled);
    // One press of a shortcut: "newRecording" brings the window forward and, unless the
    // new-recording sheet is up, starts a new recording on the run's flow and preselected
    // kind as they stand; "screenshot" takes one; anything else does nothing.
    void handleHotkeyAction(const QVariantMap &userInfo);

    // The notice shown at the first close of the main window when no tray host shows
    // the icon (null while none is up).
    QMessageBox *backgroundNotice() const { return m_backgroundNotice; }

    // Quits: a capture that runs is stopped first and the stop awaited (at most
    // kQuitStopLimit), so the take lands in the library. Further calls do nothing.
    void requestQuit();
    QCoro::Task<void> quit();
    static constexpr std::chrono::milliseconds kQuitStopLimit { 20000 };

    // The display name ("CFBundleDisplayName", "Ombrix" when absent).
    static QString displayName();

Q_SIGNALS:
    void mainWindowOpened(ombrix::mainwindow::MainWindow *window);

private:
    QWidget *buildWindowContent();
    QWidget *buildAppContent();
    void windowClosing();

    AppServices m_services;
    AppStores m_stores;
    std::unique_ptr<KovaAppDelegate> m_delegate;
    std::unique_ptr<KovaMenuBarExtra> m_menuBarExtra;
    StartupSteps m_steps;
    QPointer<mainwindow::MainWindow> m_window;
    // The library browser's and the editor's exporters, handed to each window content:
    // closing the window never stops an export or share in flight.
    std::unique_ptr<exporting::ExportController> m_sidebarExporter;
    std::unique_ptr<exporting::ExportController> m_editorExporter;
    QPointer<QMessageBox> m_backgroundNotice;
    GlobalHotkeyWiring *m_hotkeys = nullptr;
    bool m_backgroundNoticeShown = false;
    bool m_quitting = false;
    QElapsedTimer m_sinceStart;
};

} // namespace ombrix::app
