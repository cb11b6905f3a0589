#include "foundation/WorkerPool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace ombrix {

namespace {

class Workers final : public QThreadPool {
public:
    Workers()
    {
        setObjectName(QStringLiteral("ombrix-workers"));
        setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    }
};

Q_GLOBAL_STATIC(Workers, s_workers)

} // namespace

QThreadPool *workerPool()
{
    return s_workers();
}

} // namespace ombrix
