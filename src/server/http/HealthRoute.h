#pragma once

namespace ombrix::server::http {

class Router;

// GET /health → 200 {"status":"ok"}: the service is up and answering. The app's probe
// reads the status only.
void registerHealthRoute(Router &router);

} // namespace ombrix::server::http
