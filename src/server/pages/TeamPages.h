#pragma once

#include <memory>

namespace ombrix::server {
struct ServiceContext;
}
namespace ombrix::server::http {
class Router;
}
namespace ombrix::server::teams {
class TeamService;
}

namespace ombrix::server::pages {

// The team pages of the web origin:
// - "/team-library/<team id>": the team's shared videos, for a member who opens it from
//   the app. The page carries no data of its own: its script reads the session the app
//   hands over in the URL fragment (never a query or a cookie), removes it from the
//   address and asks the hosted API for the team and its library;
// - "/invite?token=<token>" (and "/invite/<token>"): an invitation's landing page, which
//   opens the app's invitation link with the configured scheme and shows the token for
//   pasting in the app.
// Everything shown is escaped; each page sends a Content-Security-Policy that allows
// only its own inline script and style (by their hashes) and calls to this origin.
void registerTeamPages(http::Router &router, ServiceContext &context, std::shared_ptr<teams::TeamService> teams);

} // namespace ombrix::server::pages
