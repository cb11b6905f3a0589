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

namespace ombrix::server::shares {

class ShareService;

// The share calls of the hosted API: direct uploads of new shares and revisions and
// their completions, the multipart forms, GET and DELETE /shares/{token}.
std::shared_ptr<ShareService> registerShareRoutes(
    http::Router &router, ServiceContext &context, std::shared_ptr<storage::Storage> storage);

} // namespace ombrix::server::shares
