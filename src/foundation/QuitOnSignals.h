#pragma once

#include <functional>

namespace ombrix {

// SIGINT, SIGTERM and SIGHUP end the application's event loop normally (through
// QCoreApplication::quit), so that stores flush and writers finish as on a menu quit.
// Call once, after the application object exists. With `onSignal` that runs instead
// of the plain quit (on the event loop's thread), so the application can end its work
// first and quit itself.
void quitOnTerminationSignals(std::function<void()> onSignal = {});

} // namespace ombrix
