/*
 * Reduces pictures counted on the camera's thread and a timeout to one answer for a coroutine.
 * Both paths end in resolve, which keeps the first outcome under the mutex and queues the waiter's
 * resumption. There is a single slot for the waiting handle, so only one wait may be suspended at
 * a time.
 */
#include "capture/FirstFrameProbe.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <algorithm>

namespace ombrix::capture {

FirstFrameProbe::FirstFrameProbe(int framesNeeded, QObject *parent)
    : QObject(parent)
    , m_framesNeeded(std::max(1, framesNeeded))
{
}

FirstFrameProbe::~FirstFrameProbe()
{
    m_timer.cancel();
}

int FirstFrameProbe::framesSeen() const
{
    QMutexLocker lock(&m_mutex);
    return m_framesSeen;
}

bool FirstFrameProbe::isResolved() const
{
    QMutexLocker lock(&m_mutex);
    return m_resolved;
}

void FirstFrameProbe::sessionFrame(const media::CameraFrame &frame)
{
    Q_UNUSED(frame);
    noteFrame();
}

void FirstFrameProbe::noteFrame()
{
    int seen = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (m_resolved)
            return;
        seen = ++m_framesSeen;
    }
    // Checked after the lock is released, because resolve takes the same non-recursive mutex and
    // would deadlock.
    if (seen >= m_framesNeeded)
        resolve(true);
}

void FirstFrameProbe::resolve(bool sawFrame)
{
    std::coroutine_handle<> waiting;
    {
        QMutexLocker lock(&m_mutex);
        if (m_resolved)
            return;
        m_resolved = true;
        m_sawFrame = sawFrame;
        waiting = std::exchange(m_waiting, {});
    }
    if (waiting) {
        // Resume on the waiter's thread, never on the camera's.
        QMetaObject::invokeMethod(
            this, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }
}

bool FirstFrameProbe::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    QMutexLocker lock(&probe.m_mutex);
    // A resolution may slip in after await_ready; it found no handle to resume, so suspending now
    // would wait forever.
    if (probe.m_resolved)
        return false;
    probe.m_waiting = handle;
    return true;
}

bool FirstFrameProbe::Awaiter::await_resume() const
{
    QMutexLocker lock(&probe.m_mutex);
    return probe.m_sawFrame;
}

QCoro::Task<bool> FirstFrameProbe::wait(Clock &clock, Milliseconds timeout)
{
    if (!isResolved())
        m_timer = clock.schedule(
            timeout, [this] { resolve(false); }, this);
    const bool saw = co_await Awaiter { *this };
    co_return saw;
}

} // namespace ombrix::capture
