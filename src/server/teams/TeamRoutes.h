#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace ombrix::server {
struct ServiceContext;
}
namespace ombrix::server::http {
class Router;
}

// The hosted API's team routes: GET /teams, a team's usage, members, library and
// invitations, creating and revoking invitations, POST /invitations/accept, and the
// user's connections under /me/connections. All need a signed-in caller.
namespace ombrix::server::teams {

class TeamService;

// Registers the routes; the service they share lives as long as the router's routes.
// Needs `context.database` and the authenticator of the auth routes. `videoUrl` gives
// the address of a stored video by its storage key (the storage's).
std::shared_ptr<TeamService> registerTeamRoutes(
    http::Router &router, ServiceContext &context, std::function<QString(const QString &key)> videoUrl);

} // namespace ombrix::server::teams
