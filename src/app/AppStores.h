#pragma once

#include "account/BackendStore.h"
#include "agent/KovaDeepLink.h"
#include "app/LaunchAtLoginController.h"
#include "capture/ScreenCapturePermission.h"
#include "capture/ScreenRecorder.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "recording/RecordingCommandRouter.h"
#include "recording/RecordingMenuModel.h"
#include "recording/TeleprompterController.h"
#include "services/AppearanceManager.h"

#include <functional>
#include <memory>

namespace ombrix::app {

// The application's long-lived stores, in the order they are made. Each lives until
// the process ends; every view that needs one gets this instance. They are destroyed
// in reverse order, the library last.
struct AppStores {
    std::unique_ptr<library::RecordingLibrary> library;
    std::unique_ptr<capture::ScreenRecorder> recorder;
    std::unique_ptr<AppearanceManager> appearance;
    std::unique_ptr<capture::ScreenCapturePermission> permission;
    std::unique_ptr<capture::AccessibilityPermission> accessibility;
    agent::KovaDeepLink *deepLink = nullptr; // the shared router, never owned here
    std::unique_ptr<recording::RecordingMenuModel> recordingMenu;
    std::unique_ptr<recording::RecordingCommandRouter> commandRouter;
    std::unique_ptr<LaunchAtLoginController> launchAtLogin;
    std::unique_ptr<account::BackendStore> backend;
    std::unique_ptr<library::RecordingSelectionStore> selectionStore;
    std::unique_ptr<recording::TeleprompterController> teleprompter;
};

// One factory per store, run once each, in this order. The application's own are
// standard(); each store's owner swaps its row there.
struct AppStoreFactories {
    std::function<std::unique_ptr<library::RecordingLibrary>()> library;
    std::function<std::unique_ptr<capture::ScreenRecorder>()> recorder;
    std::function<std::unique_ptr<AppearanceManager>()> appearance;
    std::function<std::unique_ptr<capture::ScreenCapturePermission>()> permission;
    std::function<std::unique_ptr<capture::AccessibilityPermission>()> accessibility;
    std::function<agent::KovaDeepLink *()> deepLink;
    std::function<std::unique_ptr<recording::RecordingMenuModel>()> recordingMenu;
    std::function<std::unique_ptr<recording::RecordingCommandRouter>()> commandRouter;
    std::function<std::unique_ptr<LaunchAtLoginController>()> launchAtLogin;
    std::function<std::unique_ptr<account::BackendStore>()> backend;
    std::function<std::unique_ptr<library::RecordingSelectionStore>()> selectionStore;
    std::function<std::unique_ptr<recording::TeleprompterController>()> teleprompter;

    static AppStoreFactories standard();
    // Runs the factories in order.
    AppStores make() const;
};

} // namespace ombrix::app
