#include "foundation/ThreadPriority.h"

#include "foundation/WorkerPool.h"

#include <QThread>
#include <QThreadPool>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace ombrix {

namespace {

id_t currentThreadID()
{
    return id_t(::syscall(SYS_gettid));
}

int niceOf(id_t thread)
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    return errno == 0 ? nice : 0;
}

// Holds the pool's threads until all of them have started, so that the pool starts a
// new thread for each; gives up after a while when the pool is busy with other work.
struct StartGate {
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting;

    explicit StartGate(int count)
        : waiting(count)
    {
    }

    void arriveAndWait()
    {
        std::unique_lock lock(mutex);
        if (--waiting <= 0) {
            arrived.notify_all();
            return;
        }
        arrived.wait_for(lock, std::chrono::seconds(1), [this] { return waiting <= 0; });
    }
};

} // namespace

int currentThreadNice()
{
    return niceOf(currentThreadID());
}

bool currentThreadRunsNiced()
{
    // The main thread's id is the process id: its nice value is the process's own.
    return currentThreadNice() > niceOf(id_t(::getpid()));
}

bool lowerCurrentThreadPriority(int nice)
{
    // A pool that is gone (the program is ending) cannot hold this thread.
    for (QThreadPool *pool : { QThreadPool::globalInstance(), workerPool() }) {
        if (pool && pool->contains(QThread::currentThread()))
            return false;
    }
    if (currentThreadNice() >= nice)
        return true;
    return ::setpriority(PRIO_PROCESS, currentThreadID(), nice) == 0;
}

void startSharedPoolThreads()
{
    static std::mutex mutex;
    static bool started = false;
    std::lock_guard lock(mutex);
    if (started || currentThreadRunsNiced())
        return;
    started = true;
    for (QThreadPool *pool : { QThreadPool::globalInstance(), workerPool() }) {
        pool->setExpiryTimeout(-1);
        const int count = pool->maxThreadCount();
        auto gate = std::make_shared<StartGate>(count);
        for (int i = 0; i < count; ++i)
            pool->start([gate] { gate->arriveAndWait(); });
    }
}

} // namespace ombrix
