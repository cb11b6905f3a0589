#pragma once

#include <memory>

namespace ombrix::server {
struct ServiceContext;
}
namespace ombrix::server::http {
class Router;
}
namespace ombrix::server::storage {
class Storage;
}

namespace ombrix::server::x {

// Posting to X: POST /oauth/twitter/start (an authorisation with PKCE), the browser's
// return to GET /oauth/twitter/callback (the code exchanged, the connection stored
// with its tokens sealed, the browser sent on to the app's "oauth-callback" link with
// the same state), POST /share/twitter (a text) and POST /share/twitter/video (a
// share's video, uploaded to X in chunks, then posted). Unconfigured, every one of
// them answers 503 and says so.
void registerXRoutes(http::Router &router, ServiceContext &context, std::shared_ptr<storage::Storage> storage);

} // namespace ombrix::server::x
