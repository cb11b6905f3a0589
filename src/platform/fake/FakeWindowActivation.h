#pragma once

#include "platform/WindowActivation.h"

#include <QList>
#include <QMutex>
#include <QSet>

namespace ombrix::platform {

// Records the processes it was asked to bring forward ("has windows" for the ids the
// test lists as running) and the windows it was asked to focus.
class FakeWindowActivation final : public WindowActivation {
public:
    QSet<qint32> runningProcesses;

    bool activateApplication(qint32 processID) override
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(processID);
        return runningProcesses.contains(processID);
    }
    // The window reported as focused; focusWindow() moves it there when the window is
    // listed as existing.
    quint32 focused = 0;
    QSet<quint32> existingWindows;

    quint32 focusedWindow() override
    {
        QMutexLocker lock(&m_mutex);
        return focused;
    }
    bool focusWindow(quint32 window) override
    {
        QMutexLocker lock(&m_mutex);
        m_focusRequests.append(window);
        if (!existingWindows.contains(window))
            return false;
        focused = window;
        return true;
    }
    QList<quint32> focusRequests() const
    {
        QMutexLocker lock(&m_mutex);
        return m_focusRequests;
    }
    QList<qint32> requests() const
    {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }

private:
    mutable QMutex m_mutex;
    QList<qint32> m_requests;
    QList<quint32> m_focusRequests;
};

} // namespace ombrix::platform
