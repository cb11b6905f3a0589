#pragma once

#include "app/LaunchAtLoginController.h"
#include "app/ui/SettingsWiring.h"
#include "platform/LoginItem.h"

#include <QCoreApplication>

#include <memory>

namespace ombrix::test {

// The application's login item over the XDG autostart entry "ombrix.desktop" of the
// current XDG_CONFIG_HOME (a temporary home's), as the settings window sees it.
struct AutostartLoginItem {
    std::unique_ptr<app::LaunchAtLoginController> controller;
    std::unique_ptr<app::LaunchAtLoginLink> link;

    AutostartLoginItem()
    {
        app::LaunchAtLoginController::Environment env;
        platform::XdgAutostartEntry entry;
        entry.desktopID = QStringLiteral("ombrix");
        entry.name = QStringLiteral("Ombrix");
        entry.program = QCoreApplication::applicationFilePath();
        env.loginItem = platform::makeXdgAutostartLoginItem(entry);
        env.isRunningInstalledCopy = [] { return false; };
        env.openFolder = [](const QString &) {};
        controller = std::make_unique<app::LaunchAtLoginController>(std::move(env));
        link = std::make_unique<app::LaunchAtLoginLink>(*controller);
    }
};

} // namespace ombrix::test
