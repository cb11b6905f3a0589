/*
 * Builds the stores by calling each factory once, in declaration order; an empty factory throws
 * std::bad_function_call.
 */
#include "app/AppStores.h"

namespace ombrix::app {

AppStores AppStoreFactories::make() const
{
    AppStores stores;
    stores.library = library();
    stores.recorder = recorder();
    stores.appearance = appearance();
    stores.permission = permission();
    stores.accessibility = accessibility();
    stores.deepLink = deepLink();
    stores.recordingMenu = recordingMenu();
    stores.commandRouter = commandRouter();
    stores.launchAtLogin = launchAtLogin();
    stores.backend = backend();
    stores.selectionStore = selectionStore();
    // Either pointer may be null. The selection store gets a plain pointer, which holds because
    // the library is destroyed after it.
    if (stores.selectionStore && stores.library)
        stores.selectionStore->setLibrary(stores.library.get()); // damaged takes are never opened
    stores.teleprompter = teleprompter();
    return stores;
}

} // namespace ombrix::app
