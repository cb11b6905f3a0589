#pragma once

#include "settings/ui/SettingsSession.h"

#include <memory>

class QWidget;

namespace ombrix::app {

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

// What the settings window is opened with in this application: the shared account
// stack and the login item of `stores` (the link lives as long as the controller).
settings::ui::SettingsServices settingsServices(AppStores &stores);

// Opens the settings window over `window`, or raises the open one.
void presentSettings(AppStores &stores, QWidget *window);

} // namespace ombrix::app
