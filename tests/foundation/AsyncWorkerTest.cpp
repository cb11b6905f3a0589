#include "foundation/Async.h"

#include <gtest/gtest.h>
#include <QThreadPool>

#include <atomic>

namespace {

// Counts its lives: every construction must be matched by exactly one destruction.
struct Tracked {
    static inline std::atomic<int> alive { 0 };
    static inline std::atomic<int> destroyedTwice { 0 };
    bool live = true;
    Tracked() { ++alive; }
    Tracked(const Tracked &) { ++alive; }
    Tracked(Tracked &&) noexcept { ++alive; }
    Tracked &operator=(const Tracked &) = default;
    ~Tracked()
    {
        if (!live)
            ++destroyedTwice;
        live = false;
        --alive;
    }
};

QCoro::Task<int> sizeOnWorker(Tracked tracked)
{
    // The task is named before it is awaited; a temporary lambda inside the co_await
    // expression itself is destroyed twice by GCC 12.
    auto task = ombrix::runOnWorker([tracked] { return tracked.live ? 1 : 0; });
    co_return co_await std::move(task);
}

} // namespace

TEST(AsyncWorker, CapturedValuesAreDestroyedOnce)
{
    Tracked::alive = 0;
    Tracked::destroyedTwice = 0;
    {
        Tracked tracked;
        EXPECT_EQ(ombrix::waitFor(sizeOnWorker(tracked)), 1);
    }
    // The pool drops its copy of the work after handing over the result.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(Tracked::destroyedTwice.load(), 0);
    EXPECT_EQ(Tracked::alive.load(), 0);
}
