#pragma once

#include <memory>

namespace ombrix::server {
struct ServiceContext;
}
namespace ombrix::server::http {
class Router;
}
namespace ombrix::server::shares {
class ShareService;
}

namespace ombrix::server::pages {

// The share page "/s/<token>", its comments and its view and watch-time counts, and
// the pages' own script and style under "/static/".
void registerPageRoutes(http::Router &router, ServiceContext &context, std::shared_ptr<shares::ShareService> shares);

} // namespace ombrix::server::pages
