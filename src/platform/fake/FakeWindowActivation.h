#pragma once

#include "platform/WindowActivation.h"

#include <QList>
#include <QMutex>
#include <QSet>

namespace ombrix::platform {

// Records the processes it was asked to bring forward; "has windows" for the ids the
// test lists as running.
class FakeWindowActivation final : public WindowActivation {
public:
    QSet<qint32> runningProcesses;

    bool activateApplication(qint32 processID) override
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(processID);
        return runningProcesses.contains(processID);
    }
    QList<qint32> requests() const
    {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }

private:
    mutable QMutex m_mutex;
    QList<qint32> m_requests;
};

} // namespace ombrix::platform
