/*
 * Connects the settings window to the application's own stores and services. Two adapters forward
 * the window's interfaces to the launch-at-login controller and to the command-line installer, and
 * hold no state of their own about either. settingsServices() collects these adapters with the
 * backend and the update check, and presentSettings() passes the result to the window.
 */
#include "app/ui/SettingsWiring.h"

#include "app/AppStores.h"
#include "app/LaunchAtLoginController.h"
#include "app/ui/KovaApp.h"
#include "foundation/Detached.h"
#include "settings/SettingsLog.h"
#include "settings/ui/window/SettingsWindow.h"

namespace ombrix::app {

LaunchAtLoginLink::LaunchAtLoginLink(LaunchAtLoginController &controller, QObject *parent)
    : settings::LoginItemControl(parent)
    , m_controller(controller)
{
    // Changes made elsewhere reach the settings window through this relay of the controller's
    // signal.
    connect(&m_controller, &LaunchAtLoginController::changed, this, &LoginItemControl::changed);
}

void LaunchAtLoginLink::refresh()
{
    m_controller.refresh();
}

bool LaunchAtLoginLink::isEnabled() const
{
    return m_controller.isEnabled();
}

QString LaunchAtLoginLink::statusText() const
{
    return m_controller.statusText();
}

QString LaunchAtLoginLink::errorMessage() const
{
    // No error is given as an empty string.
    return m_controller.errorMessage().value_or(QString());
}

void LaunchAtLoginLink::setEnabled(bool enabled)
{
    m_controller.setEnabled(enabled);
}

void LaunchAtLoginLink::openLoginItemsSettings()
{
    m_controller.openLoginItemsSettings();
}

CLIInstallerLink::CLIInstallerLink(
    CLIInstaller installer, std::function<void()> openDocumentation, std::function<void()> openQuickStart)
    : m_installer(std::move(installer))
    , m_openDocumentation(std::move(openDocumentation))
    , m_openQuickStart(std::move(openQuickStart))
{
}

CLIInstallerLink::Status CLIInstallerLink::status() const
{
    return m_installer.status();
}

QCoro::Task<CLIInstallerLink::Outcome> CLIInstallerLink::install()
{
    QCoro::Task<CLIInstallerOutcome> running = m_installer.install();
    co_return co_await std::move(running);
}

QCoro::Task<CLIInstallerLink::Outcome> CLIInstallerLink::remove()
{
    QCoro::Task<CLIInstallerOutcome> running = m_installer.remove();
    co_return co_await std::move(running);
}

QString CLIInstallerLink::installCommand() const
{
    return m_installer.installCommand();
}

// Does nothing when no callback was supplied; openQuickStart() behaves the same way.
void CLIInstallerLink::openDocumentation()
{
    if (m_openDocumentation)
        m_openDocumentation();
}

void CLIInstallerLink::openQuickStart()
{
    if (m_openQuickStart)
        m_openQuickStart();
}

// What is missing stays unset in the result: without a controller there is no login item, and
// without `appServices` neither an update check nor a command-line tool.
settings::ui::SettingsServices settingsServices(AppStores &stores, const AppServices *appServices)
{
    settings::ui::SettingsServices services;
    services.backend = stores.backend.get();
    if (stores.launchAtLogin) {
        // One link per controller, a child of it.
        auto *link = stores.launchAtLogin->findChild<LaunchAtLoginLink *>(QString(), Qt::FindDirectChildrenOnly);
        // A link made by an earlier call is found again among the controller's direct children.
        // Without this lookup each opening of the settings would add another link that lives as
        // long as the controller.
        if (!link)
            link = new LaunchAtLoginLink(*stores.launchAtLogin, stores.launchAtLogin.get());
        services.launchAtLogin = link;
    }
    if (appServices) {
        // The callback is copied into the lambda, so the update check does not depend on
        // `appServices` staying alive.
        if (const auto check = appServices->checkForUpdates) {
            services.checkForUpdates
                = [check] { startDetached(check(true), settings::lcSettings(), QStringLiteral("update check")); };
        }
        // One link for the process: an open window keeps using it.
        static CLIInstallerLink link(
            CLIInstaller {}, appServices->openCLIDocumentation, appServices->openCLIQuickStart);
        // Being static, the link is built by the first call that has `appServices` and keeps that
        // call's two callbacks. Later calls hand out the same link, whatever callbacks they bring.
        services.commandLineTool = &link;
    }
    return services;
}

void presentSettings(AppStores &stores, QWidget *window, const AppServices *services)
{
    settings::ui::SettingsWindow::present(window, settingsServices(stores, services));
}

} // namespace ombrix::app
