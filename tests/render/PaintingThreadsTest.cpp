// An export's painting threads run on Qt's global pool, which grows by them while they
// run so that the pool's other work keeps every thread it had, and shrinks back after;
// started from a niced background thread they run on threads of their own, niced as it is.
#include "render/frames/PaintingThreads.h"
#include "foundation/ThreadPriority.h"

#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace ombrix;
using ombrix::render::PaintingThreads;

namespace {

// Waits, at most a generous while, until `done` holds.
template <typename Done> bool waitFor(std::condition_variable &changed, std::unique_lock<std::mutex> &lock, Done done)
{
    return changed.wait_for(lock, std::chrono::seconds(20), done);
}

} // namespace

TEST(PaintingThreads, RunOnTheGlobalPoolGrownByThemOrNicedOnTheirOwn)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    const int size = pool->maxThreadCount();
    const struct {
        const char *name;
        bool niced;
    } cases[] = { { "started at the process's priority", false }, { "started from a niced thread", true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.niced && currentThreadNice() >= 19)
            continue; // no thread can run nicer than this process
        constexpr int kPainters = 3;
        std::mutex mutex;
        std::condition_variable changed;
        int painting = 0;
        bool release = false;
        std::vector<std::pair<bool, int>> seen; // on the global pool, nice
        int starterNice = 0;
        {
            PaintingThreads threads;
            // However the test leaves this scope, the painters are let go before they are
            // waited for.
            struct Release {
                std::mutex &mutex;
                std::condition_variable &changed;
                bool &release;
                ~Release()
                {
                    std::lock_guard lock(mutex);
                    release = true;
                    changed.notify_all();
                }
            } letGo { mutex, changed, release };
            std::thread starter([&] {
                // Nicer than the process, whatever its own nice value (a suite run niced).
                if (c.niced) {
                    ASSERT_TRUE(lowerCurrentThreadPriority(currentThreadNice() + 1));
                }
                starterNice = currentThreadNice();
                for (int i = 0; i < kPainters; ++i) {
                    threads.start([&] {
                        std::unique_lock lock(mutex);
                        seen.emplace_back(
                            QThreadPool::globalInstance()->contains(QThread::currentThread()), currentThreadNice());
                        ++painting;
                        changed.notify_all();
                        changed.wait(lock, [&] { return release; });
                    });
                }
            });
            starter.join();
            std::unique_lock lock(mutex);
            ASSERT_TRUE(waitFor(changed, lock, [&] { return painting == kPainters; }));
            // While they paint, the pool still runs as many jobs at once as it did before.
            int arrived = 0;
            for (int i = 0; i < size; ++i) {
                pool->start([&] {
                    std::unique_lock jobLock(mutex);
                    ++arrived;
                    changed.notify_all();
                    waitFor(changed, jobLock, [&] { return arrived >= size || release; });
                });
            }
            EXPECT_TRUE(waitFor(changed, lock, [&] { return arrived == size; })) << arrived << " of " << size;
        }
        pool->waitForDone();
        ASSERT_EQ(int(seen.size()), kPainters);
        for (const auto &[onPool, nice] : seen) {
            EXPECT_EQ(onPool, !c.niced);
            EXPECT_EQ(nice, starterNice);
        }
        EXPECT_EQ(pool->maxThreadCount(), size) << "the pool is back to its own size";
    }
}
