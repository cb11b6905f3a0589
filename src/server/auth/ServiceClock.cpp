/*
 * Starts the clock from a floor held in the database and keeps writing its reading back. The
 * constructor records once on the caller's thread, then starts a keeper thread that records after
 * each interval and a last time once a stop is requested; the destructor requests that stop and
 * joins.
 */
#include "server/auth/ServiceClock.h"

#include "server/http/AccessLog.h"
#include "server/store/Sessions.h"
#include "server/store/StoreError.h"

#include <algorithm>

namespace ombrix::server::auth {

namespace {

qint64 floorOf(store::Database &database)
{
    store::Connection link = database.connection();
    store::Sessions sessions(link);
    return std::max(sessions.latestIssue(), sessions.clockMark());
}

} // namespace

ServiceClock::ServiceClock(
    store::Database &database, std::chrono::milliseconds interval, NowFunction wall, NowFunction monotonic)
    : m_database(database)
    , m_now(steadyNow(floorOf(database), std::move(wall), std::move(monotonic)))
{
    record();
    m_keeper = std::jthread([this, interval](std::stop_token stop) {
        std::unique_lock lock(m_mutex);
        // The predicate is constantly false, so a timeout and a stop request both return false;
        // the stop token tells them apart. The lock is released around the database write.
        while (!m_wake.wait_for(lock, stop, interval, [] { return false; }) && !stop.stop_requested()) {
            lock.unlock();
            record();
            lock.lock();
        }
        lock.unlock();
        record();
        m_database.closeThreadConnection();
    });
}

ServiceClock::~ServiceClock()
{
    m_keeper.request_stop();
    if (m_keeper.joinable())
        m_keeper.join();
}

void ServiceClock::record()
{
    try {
        const qint64 at = m_now();
        m_database.write([at](store::Connection &link) { store::Sessions(link).advanceClockMark(at); });
    } catch (const store::StoreError &error) {
        // A failed write is only logged: the next interval tries again with a later time.
        qCWarning(lcServer).noquote() << "the service's clock was not recorded:" << error.userMessage();
    }
}

} // namespace ombrix::server::auth
