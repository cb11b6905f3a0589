#pragma once

#include "capture/CameraSession.h"
#include "foundation/Clock.h"

#include <QCoroTask>
#include <QMutex>
#include <QObject>

#include <coroutine>

namespace ombrix::capture {

// Measures whether a camera that opened delivers its first pictures in time: resolved
// true once `framesNeeded` pictures arrived, false when the wait's time ran out first.
// The first resolution wins; later pictures and the timer change nothing. Pictures
// arrive on the camera's thread and race with the timer; a lock decides.
class FirstFrameProbe : public QObject, public CameraSessionOutput {
    Q_OBJECT
public:
    // `framesNeeded` is at least 1.
    explicit FirstFrameProbe(int framesNeeded, QObject *parent = nullptr);
    ~FirstFrameProbe() override;

    int framesNeeded() const { return m_framesNeeded; }
    int framesSeen() const;
    bool isResolved() const;

    void sessionFrame(const media::CameraFrame &frame) override;
    // Counts one picture; any thread.
    void noteFrame();
    // Any thread.
    void resolve(bool sawFrame);

    // GUI thread: the outcome, waiting at most `timeout` on `clock` for it. The waiting
    // coroutine resumes on this object's thread.
    QCoro::Task<bool> wait(Clock &clock, Milliseconds timeout);

private:
    struct Awaiter {
        FirstFrameProbe &probe;
        bool await_ready() const { return probe.isResolved(); }
        bool await_suspend(std::coroutine_handle<> handle);
        bool await_resume() const;
    };

    const int m_framesNeeded;
    mutable QMutex m_mutex;
    bool m_resolved = false;
    bool m_sawFrame = false;
    int m_framesSeen = 0;
    std::coroutine_handle<> m_waiting;
    TimerHandle m_timer;
};

} // namespace ombrix::capture
