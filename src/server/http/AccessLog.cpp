/*
 * Formats access-log lines and hands them to a background thread that writes them to a file
 * descriptor. Callers append to a shared buffer under a mutex; the thread swaps the whole buffer
 * out and writes it with the mutex released, so slow output does not hold callers up.
 */
#include "server/http/AccessLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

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

// The wake threshold is kept between 1 and half the buffer: a maxPending of 100 caps it at 50. The
// thread starts in the last initialiser, and m_thread is declared last, so run() finds the other
// members ready.
AccessLogWriter::AccessLogWriter(
    int fd, std::size_t maxPending, std::chrono::milliseconds gather, std::size_t wakeBytes)
    : m_fd(fd)
    , m_maxPending(maxPending)
    , m_gather(gather)
    , m_wakeBytes(std::max<std::size_t>(1, std::min(wakeBytes, maxPending / 2)))
    , m_thread([this] { run(); })
{
}

AccessLogWriter::~AccessLogWriter()
{
    {
        // Set under the mutex so the writer cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void AccessLogWriter::write(std::string_view line)
{
    constexpr std::string_view prefix = "[Ombrix.Server] ";
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        const std::size_t before = m_pending.size();
        // The 1 is the newline. A line that does not fit is dropped whole, never cut.
        if (before + prefix.size() + line.size() + 1 > m_maxPending) {
            ++m_dropped;
            return;
        }
        m_pending.append(prefix).append(line).push_back('\n');
        // An idle writer, or one gathering while the queue grows long.
        wake = m_idle || (before < m_wakeBytes && m_pending.size() >= m_wakeBytes);
        // Cleared here, not only by the writer, so that further lines arriving before it wakes do
        // not notify again.
        m_idle = false;
    }
    if (wake)
        m_wake.notify_one();
}

void AccessLogWriter::run()
{
    std::string batch;
    bool wrote = false;
    for (;;) {
        std::size_t dropped = 0;
        {
            std::unique_lock lock(m_mutex);
            // Skipped before the first write. Later it lets lines collect, until the time is up,
            // the threshold is reached or the writer ends.
            if (wrote)
                m_wake.wait_for(lock, m_gather, [this] { return m_ending || m_pending.size() >= m_wakeBytes; });
            // A drop count alone is enough to go on, so it gets reported even with no line
            // waiting.
            if (m_pending.empty() && m_dropped == 0) {
                if (m_ending)
                    return;
                m_idle = true;
                m_wake.wait(lock, [this] { return m_ending || !m_pending.empty(); });
                m_idle = false;
                // Waking with nothing pending can only mean the end.
                if (m_pending.empty())
                    return;
            }
            // The batch was cleared last round, so callers get back an empty string.
            batch.swap(m_pending);
            dropped = std::exchange(m_dropped, 0);
        }
        if (dropped > 0)
            batch += "[Ombrix.Server] " + std::to_string(dropped)
                + " access-log lines were dropped: the log output is too slow\n";
        std::size_t written = 0;
        while (written < batch.size()) {
            const ssize_t n = ::write(m_fd, batch.data() + written, batch.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            // Any other error gives up the rest of this batch; the loop carries on with later
            // lines.
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
        batch.clear();
        wrote = true;
    }
}

} // namespace ombrix::server::http
