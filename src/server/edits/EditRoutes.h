#pragma once

namespace ombrix::server {
struct ServiceContext;
}
namespace ombrix::server::http {
class Router;
}

// GET and POST /videos/{video}/edit: a hosted video's edit document, for its owner and
// its team's members.
namespace ombrix::server::edits {

// Needs `context.database` and the authenticator of the auth routes.
void registerEditRoutes(http::Router &router, ServiceContext &context);

} // namespace ombrix::server::edits
