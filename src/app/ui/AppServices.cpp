/*
 * Fills an AppServices value with closures that connect the shell to the updater, command-line
 * tool, recorder, screenshots and onboarding. Calling standard() starts none of that work; it
 * begins when the shell invokes a member. The update check is returned as a task for the caller to
 * await, while the command-line, install and screenshot tasks are handed to startDetached with a
 * log category and a description. Long-lived objects such as the network manager and the install
 * flow are shared between calls.
 */
#include "app/ui/KovaApp.h"

#include "api/LegacyShareSettings.h"
#include "app/AppLog.h"
#include "app/CLIInstaller.h"
#include "app/ui/AlertPresenter.h"
#include "app/ui/InstalledAppGate.h"
#include "app/ui/OnboardingSheet.h"
#include "app/ui/UpdateAlerts.h"
#include "app/ui/UpdateInstallFlow.h"
#include "app/UpdateCheck.h"
#include "capture/ScreenshotService.h"
#include "capture/ui/ScreenshotCropperWindow.h"
#include "foundation/Detached.h"
#include "foundation/UserDefaults.h"
#include "platform/DesktopOpener.h"
#include "recording/ui/RecordingMenu.h"
#include "services/AppAnalytics.h"

#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QSystemTrayIcon>

namespace ombrix::app {

namespace {

// The menu items' install and remove: the outcome in a modal alert.
QCoro::Task<void> runCLIInstallerWithAlert(bool install, QPointer<QWidget> parent)
{
    // The installer is a local of the coroutine, so it stays alive in the frame while its task is
    // awaited.
    const CLIInstaller installer;
    auto running = install ? installer.install() : installer.remove();
    const CLIInstallerOutcome outcome = co_await std::move(running);
    Alert alert;
    alert.style = outcome.succeeded ? Alert::Style::information : Alert::Style::warning;
    if (install)
        alert.message = outcome.succeeded ? QStringLiteral("Ombrix CLI installed")
                                          : QStringLiteral("Could not install Ombrix CLI");
    else
        alert.message
            = outcome.succeeded ? QStringLiteral("Ombrix CLI removed") : QStringLiteral("Could not remove Ombrix CLI");
    alert.informativeText = outcome.message;
    // The window may have closed while the installer ran. The guarded pointer is read only now,
    // and a null parent makes the alert modal to the whole application instead.
    auto showing = AlertPresenter::standard().present(alert, parent.data());
    co_await std::move(showing);
}

} // namespace

// The shell's neighbours. The update check asks the manifest and offers a newer
// release, which "Install and Relaunch" installs from its signed package; the
// command-line tool's items make, remove and explain its link.
AppServices AppServices::standard()
{
    AppServices s;
    // The share settings read their keys through the keychain store, which installs
    // itself as their reader.
    s.migrateLegacyShareSettings = [] { api::migrateLegacyShareSettings(); };
    s.recordAppOpened = [] { AppAnalytics::capture(AppAnalytics::Event::appOpened); };
    s.checkForUpdates = [](bool userInitiated) -> QCoro::Task<void> {
        // Created at the first check and reused by later ones; since it is never deleted, it
        // outlives the checks that hold its pointer.
        static auto *network = new QNetworkAccessManager; // GUI thread, until the process ends
        UpdateCheckEnvironment environment;
        environment.network = network;
        UpdateAlerts alerts;
        alerts.install = [](UpdateRelease release, AppVersion latest) {
            return UpdateInstallFlow::shared().install(std::move(release), std::move(latest));
        };
        // Binding has to come before the environment is moved into the check. Both locals belong
        // to this coroutine's frame, so alerts stays alive until the awaited check has ended.
        alerts.bind(environment);
        co_await ombrix::app::checkForUpdates(userInitiated, std::move(environment));
    };
    s.cliInstallCommand = [] { return CLIInstaller {}.installCommand(); };
    s.cliRemoveCommand = [] { return CLIInstaller {}.removeCommand(); };
    s.installCLIWithAlert = [](QWidget *parent) {
        // The raw pointer becomes a QPointer in this call, before the task can suspend, so a
        // window closed later is noticed.
        startDetached(runCLIInstallerWithAlert(true, parent), lcApp(), QStringLiteral("installing the CLI link"));
    };
    s.removeCLIWithAlert = [](QWidget *parent) {
        startDetached(runCLIInstallerWithAlert(false, parent), lcApp(), QStringLiteral("removing the CLI link"));
    };
    s.openCLIDocumentation = [] { CLIInstaller::openDocumentation(platform::DesktopOpener::system()); };
    s.openCLIQuickStart = [] { CLIInstaller::openQuickStart(platform::DesktopOpener::system()); };
    s.recordMenu = [](AppStores &stores, QWidget *parent) -> QMenu * {
        recording::RecordingMenu::Stores menuStores;
        // get() passes on no ownership, so the stores have to outlive the menu that is built from
        // them.
        menuStores.library = stores.library.get();
        menuStores.recorder = stores.recorder.get();
        menuStores.menuModel = stores.recordingMenu.get();
        menuStores.router = stores.commandRouter.get();
        return new recording::RecordingMenu(menuStores, parent);
    };
    s.installedAppDecision = [] { return InstalledAppDecision::current(); };
    s.installedAppPrimaryAction = [](const InstalledAppDecision &decision, QWidget *panel,
                                      std::function<void()> closeChannel, std::function<void()> quit) {
        auto action = std::make_shared<InstalledAppPrimaryAction>();
        action->paths = InstalledAppPaths::standard();
        action->closeChannel = std::move(closeChannel);
        action->quit = std::move(quit);
        // The action lives until its task ends.
        auto run = [](std::shared_ptr<InstalledAppPrimaryAction> held, InstalledAppDecision d,
                       QWidget *parent) -> QCoro::Task<void> { co_await held->perform(std::move(d), parent); };
        // The lambda captures nothing and takes all it needs as parameters. A coroutine keeps its
        // parameters in its own frame, whereas captures would stay in the local lambda object,
        // which is gone once this function returns and the task may still be running. The shared
        // pointer parameter is what keeps the action alive.
        startDetached(run(action, decision, panel), lcApp(), QStringLiteral("installing the running copy"));
    };
    s.isSystemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // Points at the shared manager, so the receiver must not delete it.
    s.hotkeyManager = [] { return &GlobalHotkeyManager::shared(); };
    s.takeScreenshot = [](AppStores &stores) {
        // The project name is read before the task starts, so the detached capture holds no
        // reference to the stores. Without a library it stays empty.
        std::optional<QString> project;
        if (stores.library)
            project = stores.library->screenshotsProject().name;
        capture::ScreenshotService::Environment environment;
        environment.openCropper
            = [](const QString &path) { capture::ui::ScreenshotCropperWindow::shared().show(path); };
        startDetached(capture::ScreenshotService::capture(std::move(project), std::move(environment)), lcApp(),
            QStringLiteral("screenshot"));
    };
    s.presentOnboarding = [](QWidget *window, std::function<void()> closed) {
        auto *sheet = new OnboardingSheet(window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // finished is emitted for accepting and rejecting alike, so closed runs either way. It is
        // connected before open(), which returns at once and leaves the sheet to delete itself
        // when it closes.
        QObject::connect(sheet, &QDialog::finished, sheet, [closed = std::move(closed)] {
            if (closed)
                closed();
        });
        sheet->open();
    };
    return s;
}

} // namespace ombrix::app
