#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace ombrix {

using Milliseconds = std::chrono::milliseconds;

// A scheduled callback. Cancelling is idempotent; a handle that is dropped does not
// cancel (fire-and-forget timers stay valid).
class TimerHandle {
public:
    TimerHandle() = default;
    void cancel();
    bool isActive() const;

private:
    friend class SystemClock;
    friend class VirtualClock;
    struct State {
        bool cancelled = false;
        bool fired = false;
    };
    explicit TimerHandle(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<State> m_state;
};

// Time and timers behind one interface so that waits, retries, polls, debounces
// and lifetimes run in virtual time under test. Monotonic time is in milliseconds
// from an arbitrary origin; wall time is only for stamping records.
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const = 0;
    virtual QDateTime wallNow() const = 0;
    // Runs `callback` once after `delay` on the thread of `context` (the calling
    // thread when none). When `context` is destroyed first, nothing runs.
    virtual TimerHandle schedule(Milliseconds delay, std::function<void()> callback, QObject *context = nullptr) = 0;

    // The real clock, used unless a test injects another.
    static Clock &system();
};

class SystemClock final : public Clock {
public:
    qint64 nowMs() const override;
    QDateTime wallNow() const override;
    TimerHandle schedule(Milliseconds delay, std::function<void()> callback, QObject *context = nullptr) override;
};

// A clock that only moves when told. advance() runs every callback that falls due,
// in deadline order (ties in scheduling order), with nowMs() set to each deadline.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(qint64 startMs = 0, QDateTime wallStart = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    qint64 nowMs() const override { return m_now; }
    QDateTime wallNow() const override;
    TimerHandle schedule(Milliseconds delay, std::function<void()> callback, QObject *context = nullptr) override;

    void advance(Milliseconds by);
    // Number of callbacks not yet run or cancelled.
    int pendingCount() const;

private:
    struct Entry {
        std::function<void()> callback;
        QPointer<QObject> context;
        bool hadContext = false;
        std::shared_ptr<TimerHandle::State> state;
    };
    qint64 m_now;
    qint64 m_start;
    QDateTime m_wallStart;
    qint64 m_sequence = 0;
    std::multimap<std::pair<qint64, qint64>, Entry> m_entries;
};

// Runs an action once a burst of triggers has been quiet for `interval`.
class Debouncer {
public:
    Debouncer(Clock &clock, Milliseconds interval, std::function<void()> action, QObject *context = nullptr);
    ~Debouncer();
    void trigger();
    void cancel();
    bool isPending() const { return m_pending.isActive(); }

private:
    Clock &m_clock;
    Milliseconds m_interval;
    std::function<void()> m_action;
    QPointer<QObject> m_context;
    bool m_hasContext;
    TimerHandle m_pending;
};

// Exponential back-off: attempt n (0-based) waits initial * factor^n, capped at max.
struct RetryPolicy {
    int attempts = 3;
    Milliseconds initialDelay { 500 };
    double factor = 2.0;
    Milliseconds maxDelay { 10000 };

    Milliseconds delayBeforeRetry(int failedAttempt) const;
};

} // namespace ombrix
