/*
 * Checks timed and asynchronous code, mostly against a VirtualClock whose time moves only when a
 * test calls advance, so deadlines are hit to the millisecond without real waiting. Callbacks are
 * scheduled first, and advance runs the due ones before it returns, which is why captured locals
 * can be read straight after it. The worker tests instead block in waitFor until the pool hands
 * back a value or an exception, and the system clock test lets real time pass through waitUntil.
 */
#include "foundation/Clock.h"
#include "foundation/Async.h"
#include "foundation/Error.h"

#include "foundation/WorkerPool.h"
#include "TempHome.h"

#include <gtest/gtest.h>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>

using namespace ombrix;
using namespace std::chrono_literals;

TEST(VirtualClock, RunsDueCallbacksInDeadlineThenSchedulingOrder)
{
    VirtualClock clock(1000);
    QStringList order;
    // Scheduled first but due last, at 1030, so the order proves that the deadline outranks the
    // order of scheduling; a and b share 1010 and fall back on it.
    clock.schedule(30ms, [&] { order << QStringLiteral("c@%1").arg(clock.nowMs()); });
    clock.schedule(10ms, [&] { order << QStringLiteral("a@%1").arg(clock.nowMs()); });
    clock.schedule(10ms, [&] {
        // During a callback nowMs is that callback's deadline, not the end of the advance, so 5ms
        // from here is 1015, still within the advance to 1029.
        order << QStringLiteral("b@%1").arg(clock.nowMs());
        // A callback scheduled while advancing that falls due in the same advance runs too.
        clock.schedule(5ms, [&] { order << QStringLiteral("nested@%1").arg(clock.nowMs()); });
    });
    auto cancelled = clock.schedule(20ms, [&] { order << QStringLiteral("cancelled"); });
    cancelled.cancel();
    EXPECT_EQ(clock.pendingCount(), 3);
    clock.advance(29ms);
    EXPECT_EQ(
        order, (QStringList { QStringLiteral("a@1010"), QStringLiteral("b@1010"), QStringLiteral("nested@1015") }));
    // The clock ends at the full 1000 + 29 although the last callback ran at 1015, which leaves c
    // one millisecond away.
    EXPECT_EQ(clock.nowMs(), 1029);
    clock.advance(1ms);
    EXPECT_EQ(order.last(), QStringLiteral("c@1030"));
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(VirtualClock, CallbackOfADestroyedContextDoesNotRun)
{
    VirtualClock clock;
    bool ran = false;
    auto context = std::make_unique<QObject>();
    clock.schedule(
        5ms, [&] { ran = true; }, context.get());
    // Destroying the context removes the entry at once, so the count is zero before any time
    // passes.
    context.reset();
    EXPECT_EQ(clock.pendingCount(), 0);
    clock.advance(10ms);
    EXPECT_FALSE(ran);
}

TEST(Debouncer, FiresOnceAfterTheBurstIsQuiet)
{
    VirtualClock clock;
    int fired = 0;
    Debouncer debounce(clock, 350ms, [&] { ++fired; });
    // Each trigger restarts the 350ms wait. The last one comes at 400 and the loop ends at 500, so
    // the callback is due at 750: 249ms more reaches 749, and one more fires it.
    for (int i = 0; i < 5; ++i) {
        debounce.trigger();
        clock.advance(100ms);
    }
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(debounce.isPending());
    clock.advance(249ms);
    EXPECT_EQ(fired, 0);
    clock.advance(1ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(debounce.isPending());
    debounce.trigger();
    debounce.cancel();
    clock.advance(1s);
    EXPECT_EQ(fired, 1);
}

TEST(RetryPolicy, BacksOffExponentiallyUpToTheCap)
{
    // Retries count from 0 and the delay doubles from 500ms: retry 3 would give 4000ms and is held
    // at 3000ms, as is any later one.
    RetryPolicy policy { 5, 500ms, 2.0, 3000ms };
    EXPECT_EQ(policy.delayBeforeRetry(0), 500ms);
    EXPECT_EQ(policy.delayBeforeRetry(1), 1000ms);
    EXPECT_EQ(policy.delayBeforeRetry(2), 2000ms);
    EXPECT_EQ(policy.delayBeforeRetry(3), 3000ms);
    EXPECT_EQ(policy.delayBeforeRetry(10), 3000ms);
}

namespace {

// The coroutine keeps only a reference to the clock while suspended, so the clock must outlive the
// task.
QCoro::Task<int> sleepThenAnswer(Clock &clock)
{
    co_await sleepFor(clock, 2s);
    co_return 42;
}

class TestError : public Error {
public:
    using Error::Error;
};

} // namespace

TEST(Async, SleepOnAVirtualClockResumesOnlyWhenTimeHasPassed)
{
    VirtualClock clock;
    std::optional<int> result;
    auto task = sleepThenAnswer(clock).then([&](int value) { result = value; });
    EXPECT_FALSE(result);
    clock.advance(1999ms);
    EXPECT_FALSE(result);
    clock.advance(1ms);
    EXPECT_EQ(result, 42);
}

TEST(Async, WorkerRunsOffTheCallingThreadAndCarriesTypedErrorsBack)
{
    QThread *caller = QThread::currentThread();
    QThread *worker = nullptr;
    // waitFor returns only once the work is done, so the captured local is still alive when
    // written and is set when compared below.
    const int value = ombrix::waitFor(runOnWorker([&] {
        worker = QThread::currentThread();
        return 7;
    }));
    EXPECT_EQ(value, 7);
    EXPECT_NE(worker, caller);

    // Catching the derived type shows that the exception crosses threads without being cut down to
    // its Error base.
    try {
        ombrix::waitFor(runOnWorker([]() -> void { throw TestError(QStringLiteral("disk full")); }));
        FAIL() << "expected an error";
    } catch (const TestError &error) {
        EXPECT_EQ(error.userMessage(), QStringLiteral("disk full"));
    }
}

TEST(Async, WorkerDestroysWhatTheWorkCapturedExactlyOnce)
{
    struct Counted {
        std::shared_ptr<std::atomic<int>> alive;
        explicit Counted(std::shared_ptr<std::atomic<int>> a)
            : alive(std::move(a))
        {
            ++*alive;
        }
        Counted(const Counted &other)
            : alive(other.alive)
        {
            ++*alive;
        }
        // Shares the pointer instead of moving it, because the destructor of the moved-from object
        // still decrements through it.
        Counted(Counted &&other) noexcept
            : alive(other.alive)
        {
            ++*alive;
        }
        ~Counted() { --*alive; }
    };
    auto alive = std::make_shared<std::atomic<int>>(0);
    {
        Counted counted(alive);
        const QString text = QStringLiteral("shared text that must outlive the work");
        const QString copy = ombrix::waitFor(runOnWorker([counted, text] { return text; }));
        EXPECT_EQ(copy, text);
    }
    // The pool may still hold its copy of the job for a moment after the result is in.
    ombrix::workerPool()->waitForDone();
    EXPECT_EQ(alive->load(), 0) << "a capture destroyed twice leaves this below zero";
}

TEST(SystemClock, ScheduledCallbackRunsOnTheEventLoop)
{
    bool ran = false;
    auto handle = Clock::system().schedule(1ms, [&] { ran = true; });
    EXPECT_TRUE(handle.isActive());
    EXPECT_TRUE(test::waitUntil([&] { return ran; }, 2000));
    EXPECT_FALSE(handle.isActive());
    bool cancelledRan = false;
    auto cancelled = Clock::system().schedule(1ms, [&] { cancelledRan = true; });
    cancelled.cancel();
    // The condition is never true, so this simply waits 20ms, long enough for the 1ms callback to
    // have run had cancel not stopped it.
    test::waitUntil([] { return false; }, 20);
    EXPECT_FALSE(cancelledRan);
}
