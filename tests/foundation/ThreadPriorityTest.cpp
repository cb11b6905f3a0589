// Background threads are niced on their own, their children inherit it, a thread that
// is already nicer is never raised, and the global pool's threads never take it on.
#include "foundation/ThreadPriority.h"
#include "foundation/WorkerPool.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace ombrix;

TEST(ThreadPriority, OnlyTheLoweredThreadAndWhatItStartsRunNiced)
{
    const int before = currentThreadNice();
    int lowered = -100, child = -100, raisedBack = -100;
    std::thread worker([&] {
        ASSERT_TRUE(lowerCurrentThreadPriority());
        lowered = currentThreadNice();
        std::thread([&] { child = currentThreadNice(); }).join();
        // Asking for less never raises it.
        EXPECT_TRUE(lowerCurrentThreadPriority(kBackgroundNice - 5));
        raisedBack = currentThreadNice();
    });
    worker.join();
    EXPECT_EQ(lowered, std::max(before, kBackgroundNice));
    EXPECT_EQ(child, lowered);
    EXPECT_EQ(raisedBack, lowered);
    EXPECT_EQ(currentThreadNice(), before) << "the caller's thread keeps its priority";
}

TEST(ThreadPriority, PoolJobsStartedFromANicedThreadRunAtTheProcessPriority)
{
    // Background work starts pool work of its own (Qt's large image conversions): the
    // pool's threads were started beforehand and stay, so none is born niced, and a
    // pool job cannot nice its thread for the jobs after it.
    startSharedPoolThreads();
    for (QThreadPool *pool : { ombrix::workerPool(), QThreadPool::globalInstance() }) {
        SCOPED_TRACE(pool == QThreadPool::globalInstance() ? "Qt's global pool" : "the worker pool");
        const int count = pool->maxThreadCount();
        const int normal = currentThreadNice();
        std::mutex mutex;
        std::condition_variable allStarted;
        std::vector<int> nices;
        int lowered = 0;
        std::thread background([&] {
            ASSERT_TRUE(lowerCurrentThreadPriority());
            for (int i = 0; i < count; ++i) {
                // Each job holds its thread until all have started: every thread of the pool
                // runs one.
                pool->start([&] {
                    const int nice = currentThreadNice();
                    const bool refused = !lowerCurrentThreadPriority();
                    std::unique_lock lock(mutex);
                    nices.push_back(nice);
                    lowered += refused ? 0 : 1;
                    allStarted.notify_all();
                    allStarted.wait_for(lock, std::chrono::seconds(5), [&] { return int(nices.size()) >= count; });
                });
            }
        });
        background.join();
        pool->waitForDone();
        ASSERT_EQ(int(nices.size()), count);
        for (const int nice : nices)
            EXPECT_EQ(nice, normal);
        EXPECT_EQ(lowered, 0) << "a pool job niced its thread";
    }
}
