/*
 * Runs posted jobs and an optional periodic tick on one thread, so that the two never overlap.
 * Callers change the job list or the tick under one mutex and wake the worker, whose loop takes
 * waiting jobs first, then checks for quitting, then runs a due tick or sleeps until its deadline.
 * Jobs and ticks are called with the mutex released, so they may themselves post, or start and
 * stop ticking.
 */
#include "capture/SerialQueue.h"

#include "capture/CaptureLog.h"
#include "foundation/Detached.h"

#include <pthread.h>

#include <chrono>

namespace ombrix::capture {

namespace {

qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
{
    m_thread = std::thread([this] { loop(); });
    // Thread names are at most 15 bytes: keep the end of the label (".recorder").
    QByteArray name = m_label.toUtf8();
    if (name.size() > 15)
        name = name.right(15);
    pthread_setname_np(m_thread.native_handle(), name.constData());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        // The loop looks at this flag only when the job list is empty, so jobs already posted
        // still run before the join.
        m_quit = true;
        m_tick = nullptr;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool SerialQueue::isCurrentThread() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialQueue::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

quint64 SerialQueue::startTicking(qint64 intervalNs, std::function<void()> tick)
{
    quint64 token = 0;
    {
        std::lock_guard lock(m_mutex);
        token = ++m_tickToken;
        // At least 1 ns, so that each tick moves the deadline forward.
        m_intervalNs = std::max<qint64>(intervalNs, 1);
        m_tick = std::move(tick);
        m_nextTickNs = steadyNowNs();
        m_ticks = 0;
    }
    m_wake.notify_all();
    return token;
}

void SerialQueue::stopTicking(quint64 token)
{
    std::function<void()> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (token != m_tickToken)
            return;
        dropped = std::move(m_tick);
        m_tick = nullptr;
    }
    // `dropped` is released outside the lock: its captures may own heavy objects.
}

qint64 SerialQueue::ticks() const
{
    std::lock_guard lock(m_mutex);
    return m_ticks;
}

void SerialQueue::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_jobs.empty()) {
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A job that throws must not take the queue down with it, nor go unseen.
                logEscapedException(
                    lcCaptureEngine(), QStringLiteral("a job on %1").arg(m_label), std::current_exception());
            }
            // Releases the job's captures before the mutex is taken again: a destructor among them
            // that posts here would otherwise deadlock.
            job = nullptr;
            lock.lock();
            continue;
        }
        if (m_quit)
            return;
        if (m_tick) {
            const qint64 now = steadyNowNs();
            if (now >= m_nextTickNs) {
                // Late by more than one interval: skip what was missed.
                m_nextTickNs += m_intervalNs;
                // With an interval of 10 and a deadline of 100, a wake at 104 makes the next
                // deadline 110; a wake at 125 finds 110 already past and makes it 135.
                if (m_nextTickNs <= now)
                    m_nextTickNs = now + m_intervalNs;
                ++m_ticks;
                // A copy, since the tick may replace or clear m_tick while it runs.
                std::function<void()> tick = m_tick;
                lock.unlock();
                try {
                    tick();
                } catch (...) {
                    logEscapedException(
                        lcCaptureEngine(), QStringLiteral("a tick on %1").arg(m_label), std::current_exception());
                }
                tick = nullptr;
                lock.lock();
                continue;
            }
            const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_nextTickNs));
            // A notification ends the wait early; the loop then checks jobs, quitting and the tick
            // afresh, which also covers spurious wakeups.
            m_wake.wait_until(lock, deadline);
            continue;
        }
        m_wake.wait(lock);
    }
}

} // namespace ombrix::capture
