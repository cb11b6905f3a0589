#pragma once

#include <QCoroTask>

#include <functional>
#include <stop_token>

namespace ombrix::app {

struct AppStores;

// What runs each time the main window's gated content is shown, one step after the
// other on the GUI thread. No step reports an error to the sequence: each reports
// through its own store.
struct StartupSteps {
    using Step = std::function<QCoro::Task<void>()>;
    Step launchAtLoginDefault; // the first-run launch-at-login default
    Step screenCapturePermission; // refresh of the screen-capture permission
    Step accessibility; // the trust check (granted on X11)
    Step captureSources; // refresh of the recording menus' sources
    Step accountBootstrap; // the signed-in session and its data
    Step updateCheck; // the automatic update check

    // The steps on the application's stores; `checkForUpdates` takes userInitiated.
    static StartupSteps standard(AppStores &stores, std::function<QCoro::Task<void>(bool)> checkForUpdates);
};

// Runs the six steps strictly in order, each awaited before the next. Ends before the
// next step once `stop` is requested (the content that owns the sequence went away).
// Never throws: a step that throws is logged and the sequence goes on.
QCoro::Task<void> runStartupTasks(StartupSteps steps, std::stop_token stop);

} // namespace ombrix::app
