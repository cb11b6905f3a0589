#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

namespace ombrix::capture {

// One worker thread that runs posted jobs one at a time, in the order they were
// posted, and optionally a periodic tick paced against CLOCK_MONOTONIC deadlines. It
// stands where a serial dispatch queue would: the capture engine delivers frames and
// sound on one ("<bundle id>.recorder"), the pointer sampler samples on another
// ("<bundle id>.cursor").
//
// Jobs and ticks never run at the same time. A tick that falls behind by more than
// one interval is not caught up in a burst: the next deadline moves past now. Jobs
// should not throw: an escaping exception is logged ("[Ombrix.Capture] a job on
// <label> failed: ...") and the queue goes on with the next job.
// Destruction runs the jobs already posted, then joins the thread.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    QString label() const { return m_label; }
    bool isCurrentThread() const;

    void post(std::function<void()> job);

    // Runs `work` on the queue; the future carries its result or its exception. A GUI
    // coroutine awaits the future and resumes on the GUI thread.
    template <typename F, typename R = std::invoke_result_t<F>> QFuture<R> run(F work)
    {
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        post([promise, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                } else {
                    promise->addResult(work());
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // Calls `tick` every `intervalNs` from now on (the first call at once) until
    // stopTicking(); replaces an earlier tick. Callable from any thread, the queue's too.
    // Returns a token that names this tick; a tick already under way finishes.
    quint64 startTicking(qint64 intervalNs, std::function<void()> tick);
    // Stops the tick, but only while it is still the one `token` names (a late stop
    // of an earlier owner leaves a newer tick alone).
    void stopTicking(quint64 token);
    // Ticks run so far since the last startTicking().
    qint64 ticks() const;

private:
    void loop();

    QString m_label;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::function<void()> m_tick;
    qint64 m_intervalNs = 0;
    qint64 m_nextTickNs = 0;
    qint64 m_ticks = 0;
    quint64 m_tickToken = 0;
    bool m_quit = false;
    std::thread m_thread;
};

} // namespace ombrix::capture
