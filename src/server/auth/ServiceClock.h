#pragma once

#include "server/auth/Accounts.h"
#include "server/store/Database.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ombrix::server::auth {

// The clock token expiries run on (steadyNow), started from no earlier than the latest
// time the database knows of: the latest token issued and the latest time any
// instance's clock was recorded at. That record moves on at the start, every
// `interval` while the service runs and once more when this ends, so a clock set back
// before a restart cannot make a token good again that had expired before it, whether
// or not a token was issued since. The records are written on a thread of this
// object's own (never an I/O thread); a database that does not answer misses one.
class ServiceClock {
public:
    explicit ServiceClock(store::Database &database, std::chrono::milliseconds interval = std::chrono::minutes(1),
        NowFunction wall = systemNow(), NowFunction monotonic = {});
    // Records the time a last time.
    ~ServiceClock();
    ServiceClock(const ServiceClock &) = delete;
    ServiceClock &operator=(const ServiceClock &) = delete;

    qint64 now() const { return m_now(); }

private:
    void record();

    store::Database &m_database;
    NowFunction m_now;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::jthread m_keeper;
};

} // namespace ombrix::server::auth
