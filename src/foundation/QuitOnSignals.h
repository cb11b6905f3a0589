#pragma once

namespace ombrix {

// SIGINT, SIGTERM and SIGHUP end the application's event loop normally (through
// QCoreApplication::quit), so that stores flush and writers finish as on a menu quit.
// Call once, after the application object exists.
void quitOnTerminationSignals();

} // namespace ombrix
