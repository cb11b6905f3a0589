#include "foundation/WorkerPool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace ombrix {

namespace {

void waitForWorkers();

class Workers final : public QThreadPool {
public:
    Workers()
    {
        setObjectName(QStringLiteral("ombrix-workers"));
        setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        qAddPostRoutine(waitForWorkers);
    }
};

Q_GLOBAL_STATIC(Workers, s_workers)

// As the application object waits for Qt's global pool when it goes, it waits for ours:
// no job of ours runs on into the program's static destruction.
void waitForWorkers()
{
    if (QThreadPool *pool = s_workers())
        pool->waitForDone();
}

} // namespace

QThreadPool *workerPool()
{
    return s_workers();
}

} // namespace ombrix
