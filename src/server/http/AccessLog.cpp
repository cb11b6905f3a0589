#include "server/http/AccessLog.h"

#include <cstdio>

OMBRIX_LOG_AREA(lcServer, "Ombrix.Server")

namespace ombrix::server::http {

std::string accessLogLine(
    std::string_view method, std::string_view pattern, int status, double milliseconds, std::string_view userId)
{
    std::string line;
    line.reserve(64 + pattern.size() + userId.size());
    line.append(method).append(" ").append(pattern.empty() ? std::string_view("-") : pattern).append(" ");
    line.append(status == 0 ? std::string("aborted") : std::to_string(status));
    char time[32];
    std::snprintf(time, sizeof time, " %.1f ms", milliseconds);
    line.append(time);
    if (!userId.empty())
        line.append(" user ").append(userId);
    return line;
}

} // namespace ombrix::server::http
