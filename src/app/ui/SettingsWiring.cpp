#include "app/ui/SettingsWiring.h"

#include "app/AppStores.h"
#include "app/LaunchAtLoginController.h"
#include "settings/ui/window/SettingsWindow.h"

namespace ombrix::app {

LaunchAtLoginLink::LaunchAtLoginLink(LaunchAtLoginController &controller, QObject *parent)
    : settings::LoginItemControl(parent)
    , m_controller(controller)
{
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

settings::ui::SettingsServices settingsServices(AppStores &stores)
{
    settings::ui::SettingsServices services;
    services.backend = stores.backend.get();
    if (stores.launchAtLogin) {
        // One link per controller, a child of it.
        auto *link = stores.launchAtLogin->findChild<LaunchAtLoginLink *>(QString(), Qt::FindDirectChildrenOnly);
        if (!link)
            link = new LaunchAtLoginLink(*stores.launchAtLogin, stores.launchAtLogin.get());
        services.launchAtLogin = link;
    }
    return services;
}

void presentSettings(AppStores &stores, QWidget *window)
{
    settings::ui::SettingsWindow::present(window, settingsServices(stores));
}

} // namespace ombrix::app
