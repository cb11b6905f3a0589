#pragma once

#include "server/http/Router.h"
#include "server/ServiceContext.h"

#include <memory>

// The "/auth/v1" routes, and the check every other route's Bearer token goes through
// (the router's authenticator: the signed-in user of a request, or 401 {"detail"}).
namespace ombrix::server::auth {

class AuthService;

// Registers the routes and installs the authenticator; the service they share lives as
// long as the router's routes. Needs `context.database`.
std::shared_ptr<AuthService> registerAuthRoutes(http::Router &router, ServiceContext &context);

} // namespace ombrix::server::auth
