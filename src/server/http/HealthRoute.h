#pragma once

namespace ombrix::server::http {

class Router;

// GET /health → 200 {"status":"ok","service":"ombrix-server","version":…}: the service
// is up and answering. The share settings' test reads the status only; the app, before
// it takes a listener on its own service's port for that service, reads "service" too.
void registerHealthRoute(Router &router);

} // namespace ombrix::server::http
