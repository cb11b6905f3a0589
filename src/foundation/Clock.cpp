/*
 * Provides real and virtual timers behind one interface, with a debouncer and a back-off
 * calculation beside them. A scheduled callback shares a small state block with its handle:
 * cancelling just sets a flag, which is checked when the deadline comes. The real clock leaves the
 * timing to Qt, while the virtual one keeps its entries sorted and runs them inside advance(). The
 * debouncer works with either clock.
 */
#include "foundation/Clock.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix {

void TimerHandle::cancel()
{
    if (m_state)
        m_state->cancelled = true;
}

bool TimerHandle::isActive() const
{
    return m_state && !m_state->cancelled && !m_state->fired;
}

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

qint64 SystemClock::nowMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QDateTime SystemClock::wallNow() const
{
    return QDateTime::currentDateTimeUtc();
}

TimerHandle SystemClock::schedule(Milliseconds delay, std::function<void()> callback, QObject *context)
{
    auto state = std::make_shared<TimerHandle::State>();
    auto run = [state, callback = std::move(callback)] {
        if (state->cancelled)
            return;
        // Set before the call, so the handle already reads as inactive inside the callback.
        state->fired = true;
        callback();
    };
    // Qt takes an int here: negative delays become 0 and very long ones are held at the largest
    // int.
    const int ms = static_cast<int>(std::clamp<qint64>(delay.count(), 0, std::numeric_limits<int>::max()));
    if (context)
        QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(run));
    else
        QTimer::singleShot(ms, Qt::PreciseTimer, std::move(run));
    return TimerHandle(state);
}

VirtualClock::VirtualClock(qint64 startMs, QDateTime wallStart)
    : m_now(startMs)
    , m_start(startMs)
    , m_wallStart(std::move(wallStart))
{
}

QDateTime VirtualClock::wallNow() const
{
    return m_wallStart.addMSecs(m_now - m_start);
}

TimerHandle VirtualClock::schedule(Milliseconds delay, std::function<void()> callback, QObject *context)
{
    auto state = std::make_shared<TimerHandle::State>();
    Entry entry { std::move(callback), QPointer<QObject>(context), context != nullptr, state };
    // The key is deadline, then sequence number. Two timers of 100 ms set at time 0 get (100, 0)
    // and (100, 1), so they run in the order they were scheduled.
    m_entries.emplace(std::make_pair(m_now + std::max<qint64>(0, delay.count()), m_sequence++), std::move(entry));
    return TimerHandle(state);
}

void VirtualClock::advance(Milliseconds by)
{
    const qint64 target = m_now + std::max<qint64>(0, by.count());
    while (!m_entries.empty() && m_entries.begin()->first.first <= target) {
        // The entry leaves the map before its callback runs, so the callback may schedule more.
        // New entries due by the target run in this same call: with advance(100), a 40 ms callback
        // that schedules another 40 ms runs it at 80.
        auto node = m_entries.extract(m_entries.begin());
        m_now = std::max(m_now, node.key().first);
        Entry &entry = node.mapped();
        if (entry.state->cancelled || (entry.hadContext && !entry.context))
            continue;
        entry.state->fired = true;
        entry.callback();
    }
    m_now = target;
}

int VirtualClock::pendingCount() const
{
    return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(), [](const auto &item) {
        return !item.second.state->cancelled && !(item.second.hadContext && !item.second.context);
    }));
}

Debouncer::Debouncer(Clock &clock, Milliseconds interval, std::function<void()> action, QObject *context)
    : m_clock(clock)
    , m_interval(interval)
    , m_action(std::move(action))
    , m_context(context)
    , m_hasContext(context != nullptr)
{
}

Debouncer::~Debouncer()
{
    // The scheduled lambda holds this, so it must be cancelled before the object goes.
    m_pending.cancel();
}

void Debouncer::trigger()
{
    // Dropping the earlier timer restarts the wait: with an interval of 300, triggers at 0 and 200
    // run the action once, at 500.
    m_pending.cancel();
    if (m_hasContext && !m_context)
        return;
    m_pending = m_clock.schedule(
        m_interval, [this] { m_action(); }, m_context.data());
}

void Debouncer::cancel()
{
    m_pending.cancel();
}

Milliseconds RetryPolicy::delayBeforeRetry(int failedAttempt) const
{
    // With the defaults, attempts 0, 1 and 4 wait 500, 1000 and 8000 ms, and attempt 5 is capped
    // from 16000 to 10000. The cap is applied before the cast, so a huge power cannot overflow the
    // integer.
    const double ms = static_cast<double>(initialDelay.count()) * std::pow(factor, std::max(0, failedAttempt));
    return Milliseconds(static_cast<qint64>(std::min(ms, static_cast<double>(maxDelay.count()))));
}

} // namespace ombrix
