#pragma once

#include "app/CLIInstaller.h"
#include "settings/SettingsInstallation.h"
#include "settings/ui/SettingsSession.h"

#include <memory>

class QWidget;

namespace ombrix::app {

struct AppServices;
struct AppStores;
class LaunchAtLoginController;

// The settings window's view of the login item: the application's launch-at-login
// store, forwarded.
class LaunchAtLoginLink final : public settings::LoginItemControl {
    Q_OBJECT
public:
    explicit LaunchAtLoginLink(LaunchAtLoginController &controller, QObject *parent = nullptr);
    void refresh() override;
    bool isEnabled() const override;
    QString statusText() const override;
    QString errorMessage() const override;
    void setEnabled(bool enabled) override;
    void openLoginItemsSettings() override;

private:
    LaunchAtLoginController &m_controller;
};

// The settings window's view of the command-line tool's link: the installer, forwarded.
class CLIInstallerLink final : public settings::CommandLineToolControl {
public:
    CLIInstallerLink(
        CLIInstaller installer, std::function<void()> openDocumentation, std::function<void()> openQuickStart);
    Status status() const override;
    QCoro::Task<Outcome> install() override;
    QCoro::Task<Outcome> remove() override;
    QString installCommand() const override;
    void openDocumentation() override;
    void openQuickStart() override;

private:
    CLIInstaller m_installer;
    std::function<void()> m_openDocumentation;
    std::function<void()> m_openQuickStart;
};

// What the settings window is opened with in this application: the shared account
// stack and the login item of `stores` (the link lives as long as the controller), and
// with `services` the update check and the command-line tool's link.
settings::ui::SettingsServices settingsServices(AppStores &stores, const AppServices *services = nullptr);

// Opens the settings window over `window`, or raises the open one.
void presentSettings(AppStores &stores, QWidget *window, const AppServices *services = nullptr);

} // namespace ombrix::app
