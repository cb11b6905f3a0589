#pragma once

#include "foundation/Logging.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

OMBRIX_DECLARE_LOG_AREA(lcServer)

namespace ombrix::server::http {

// One access-log line: the method, the route's PATTERN (never the path that was sent:
// paths carry share tokens, queries signatures), the status, the time taken and the
// caller's user id when known. "-" stands for a request that matched no route, status
// 0 for one that ended without a reply (the client went away).
//   "GET /teams/{team}/members 200 1.3 ms user 6f1c…"
std::string accessLogLine(
    std::string_view method, std::string_view pattern, int status, double milliseconds, std::string_view userId);

// Writes access-log lines to standard error as the project's log handler words them
// ("[Ombrix.Server] …"), from a thread of its own: the I/O threads only append to a
// buffer and never wait for the output. Past `maxPending` bytes waiting, lines are
// dropped and the count of dropped lines is written when the output catches up.
// A line that comes to an idle writer goes out at once; the lines that come within
// `gather` after a write go out together in the next one, so that a busy service wakes
// the writer once a moment instead of once a request (a long queue, half of
// `maxPending` or `wakeBytes`, wakes it sooner). The writer's end writes every line
// still waiting.
// (Errors and other messages go through the Ombrix.Server logging category.)
class AccessLogWriter {
public:
    static constexpr std::chrono::milliseconds kGather { 10 };
    static constexpr std::size_t kWakeBytes = 64 * 1024;

    explicit AccessLogWriter(int fd = 2, std::size_t maxPending = 8 * 1024 * 1024,
        std::chrono::milliseconds gather = kGather, std::size_t wakeBytes = kWakeBytes);
    ~AccessLogWriter(); // writes what is pending
    AccessLogWriter(const AccessLogWriter &) = delete;
    AccessLogWriter &operator=(const AccessLogWriter &) = delete;

    void write(std::string_view line);

private:
    void run();

    const int m_fd;
    const std::size_t m_maxPending;
    const std::chrono::milliseconds m_gather;
    const std::size_t m_wakeBytes;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_pending;
    std::size_t m_dropped = 0;
    // The writer waits for a line with nothing pending: the next line wakes it.
    bool m_idle = false;
    bool m_ending = false;
    std::thread m_thread;
};

} // namespace ombrix::server::http
