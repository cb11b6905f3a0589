#include "foundation/Async.h"
#include "foundation/WorkerPool.h"

#include <gtest/gtest.h>
#include <QColor>
#include <QImage>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <mutex>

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
    ombrix::workerPool()->waitForDone();
    EXPECT_EQ(Tracked::destroyedTwice.load(), 0);
    EXPECT_EQ(Tracked::alive.load(), 0);
}

TEST(WorkerPool, ALargeImageConversionDoesNotWaitBehindBusyWorkers)
{
    // Qt splits a large conversion into jobs on its global pool and waits for them. While
    // every worker is busy with a long job of ours, a conversion on this thread (a paint,
    // say) must still finish: our jobs run on a pool of their own.
    QThreadPool *pool = ombrix::workerPool();
    std::mutex mutex;
    std::condition_variable changed;
    bool converted = false;
    int running = 0;
    int releasedByTimeout = 0;
    for (int i = 0; i < pool->maxThreadCount(); ++i) {
        pool->start([&] {
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return converted; }))
                ++releasedByTimeout;
        });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == pool->maxThreadCount(); }));
    }
    QImage picture(2400, 1600, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    {
        std::lock_guard lock(mutex);
        converted = true;
    }
    changed.notify_all();
    pool->waitForDone();
    EXPECT_EQ(rgb.pixelColor(1200, 800), QColor(Qt::red));
    EXPECT_EQ(releasedByTimeout, 0) << "the conversion waited until our jobs ended";
}
