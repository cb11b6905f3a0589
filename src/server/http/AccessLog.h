#pragma once

#include "foundation/Logging.h"

#include <string>
#include <string_view>

OMBRIX_DECLARE_LOG_AREA(lcServer)

namespace ombrix::server::http {

// One access-log line: the method, the route's PATTERN (never the path that was sent:
// paths carry share tokens, queries signatures), the status, the time taken and the
// caller's user id when known. "-" stands for a request that matched no route, status
// 0 for one that ended without a reply (the client went away).
//   "GET /teams/{team}/members 200 1.3 ms user 6f1c…"
std::string accessLogLine(
    std::string_view method, std::string_view pattern, int status, double milliseconds, std::string_view userId);

} // namespace ombrix::server::http
