/*
 * Fills a table of callables, one for each application store, so that a store is built only when
 * its entry is called and assembling the table creates none of them. Most entries hand a new
 * object to the caller through a unique pointer, while the deep-link entry returns the address of
 * a shared instance that the caller does not own. The backend entry ties the end of a session to
 * that same shared router.
 */
#include "app/AppStores.h"

#include "account/BackendStore.h"
#include "agent/KovaDeepLink.h"
#include "app/LaunchAtLoginController.h"
#include "capture/ScreenCapturePermission.h"
#include "capture/ScreenRecorder.h"
#include "capture/ui/FaceCameraPanel.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "recording/RecordingCommandRouter.h"
#include "recording/RecordingMenuModel.h"
#include "recording/TeleprompterController.h"
#include "recording/ui/TeleprompterOverlayView.h"
#include "services/AppearanceManager.h"

namespace ombrix::app {

// The application's stores. The library comes first: its creation recovers the takes
// that a forced quit cut off, so no second launch may get this far (see main()).
AppStoreFactories AppStoreFactories::standard()
{
    AppStoreFactories f;
    f.library = [] {
        // The first frame does not wait for the takes: they are read on a worker.
        library::RecordingLibrary::Options options;
        options.startUp = library::RecordingLibrary::Options::StartUp::inBackground;
        return std::make_unique<library::RecordingLibrary>(options);
    };
    f.recorder = [] {
        capture::ScreenRecorder::Environment environment;
        // The shared panel is asked for when the recorder is built, not when the table is
        // assembled.
        environment.faceCameraPanel = capture::faceCameraPanelHooks(capture::FaceCameraPanel::shared());
        return std::make_unique<capture::ScreenRecorder>(std::move(environment));
    };
    f.appearance = [] { return std::make_unique<AppearanceManager>(); };
    f.permission = [] { return std::make_unique<capture::ScreenCapturePermission>(); };
    f.accessibility = [] { return std::make_unique<capture::AccessibilityPermission>(); };
    // A plain pointer: whoever holds the stores must not delete the router.
    f.deepLink = [] { return &agent::KovaDeepLink::shared(); };
    f.recordingMenu = [] { return std::make_unique<recording::RecordingMenuModel>(); };
    f.commandRouter = [] { return std::make_unique<recording::RecordingCommandRouter>(); };
    f.launchAtLogin = [] { return std::make_unique<LaunchAtLoginController>(); };
    f.backend = [] {
        account::BackendStore::Setup setup = account::BackendStore::configuredSetup();
        // Has to be set before the setup is moved into the store below. It fetches the router
        // through shared() at the time of the call and so captures nothing.
        setup.sessionEnded = [] { agent::KovaDeepLink::shared().clearPendingRequests(); };
        return std::make_unique<account::BackendStore>(std::move(setup));
    };
    f.selectionStore = [] { return std::make_unique<library::RecordingSelectionStore>(); };
    f.teleprompter = [] {
        recording::TeleprompterEnvironment environment;
        // The function itself is handed over, not its result, so no panel is made here.
        environment.makePanel = recording::makeTeleprompterPanel;
        return std::make_unique<recording::TeleprompterController>(std::move(environment));
    };
    return f;
}

} // namespace ombrix::app
