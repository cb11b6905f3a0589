/*
 * Binds six start-up actions to the application's stores as closures, then awaits them one by one.
 * Building the steps starts no work; a step begins when the runner calls it. A stop request is
 * looked at between steps, so a step already running finishes first.
 */
#include "app/StartupSequence.h"

#include "account/BackendStore.h"
#include "app/AppLog.h"
#include "app/AppStores.h"
#include "app/LaunchAtLoginController.h"
#include "capture/ScreenCapturePermission.h"
#include "recording/RecordingMenuModel.h"

#include <exception>

namespace ombrix::app {

// The closures hold plain pointers taken out of the stores, so the stores must outlive the
// sequence.
StartupSteps StartupSteps::standard(AppStores &stores, std::function<QCoro::Task<void>(bool)> checkForUpdates)
{
    StartupSteps steps;
    steps.launchAtLoginDefault = [login = stores.launchAtLogin.get()]() -> QCoro::Task<void> {
        login->configureDefaultOnFirstLaunch();
        co_return;
    };
    steps.screenCapturePermission = [permission = stores.permission.get()] { return permission->refresh(); };
    steps.accessibility = [accessibility = stores.accessibility.get()]() -> QCoro::Task<void> {
        accessibility->refresh();
        co_return;
    };
    steps.captureSources = [menu = stores.recordingMenu.get()] { return menu->refresh(); };
    steps.accountBootstrap = [backend = stores.backend.get()] { return backend->bootstrap(); };
    // False marks the check as automatic, which keeps its failures and up-to-date answers off the
    // screen.
    steps.updateCheck = [check = std::move(checkForUpdates)] { return check(false); };
    return steps;
}

QCoro::Task<void> runStartupTasks(StartupSteps steps, std::stop_token stop)
{
    const StartupSteps::Step *order[] = { &steps.launchAtLoginDefault, &steps.screenCapturePermission,
        &steps.accessibility, &steps.captureSources, &steps.accountBootstrap, &steps.updateCheck };
    for (const StartupSteps::Step *step : order) {
        if (stop.stop_requested())
            co_return;
        // Calling an empty std::function would throw std::bad_function_call, so an unset step is
        // passed over without a log line.
        if (!*step)
            continue;
        try {
            auto running = (*step)();
            co_await std::move(running);
        } catch (const std::exception &error) {
            qCWarning(lcApp) << "a start-up step failed:" << error.what();
        } catch (...) {
            qCWarning(lcApp) << "a start-up step failed";
        }
    }
}

} // namespace ombrix::app
