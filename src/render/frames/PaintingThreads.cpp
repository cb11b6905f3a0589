/*
 * Runs painting jobs either on threads of the object's own, when the caller runs niced, or on the
 * global pool, widened by one for each job's duration; join() waits for the pool jobs through a
 * shared count.
 */
#include "render/frames/PaintingThreads.h"

#include "foundation/ThreadPriority.h"

#include <QThreadPool>

namespace ombrix::render {

namespace {

// Orders the changes of the global pool's size.
std::mutex &poolSizing()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

PaintingThreads::~PaintingThreads()
{
    join();
}

void PaintingThreads::start(std::function<void()> run)
{
    if (currentThreadRunsNiced()) {
        m_own.emplace_back(std::move(run));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // Counted before the pool gets the job, so a join() right after start() waits for it.
        ++m_running;
    }
    QThreadPool *pool = QThreadPool::globalInstance();
    // Reading and setting the size are two calls: unlocked, two starts could both read 8 and set
    // 9.
    std::lock_guard larger(poolSizing());
    pool->setMaxThreadCount(pool->maxThreadCount() + 1);
    pool->start([this, pool, run = std::move(run)] {
        run();
        {
            std::lock_guard smaller(poolSizing());
            pool->setMaxThreadCount(pool->maxThreadCount() - 1);
        }
        // Taken after the pool has shrunk, and held while notifying, so join() cannot return
        // before either is done.
        std::lock_guard lock(m_mutex);
        if (--m_running == 0)
            m_finished.notify_all();
    });
}

void PaintingThreads::join()
{
    m_own.clear();
    std::unique_lock lock(m_mutex);
    m_finished.wait(lock, [&] { return m_running == 0; });
}

} // namespace ombrix::render
