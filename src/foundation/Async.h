#pragma once

#include "foundation/Clock.h"
#include "foundation/WorkerPool.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTask>
#include <QEventLoop>
#include <QtConcurrent/QtConcurrentRun>

#include <coroutine>
#include <exception>
#include <type_traits>
#include <variant>

// Asynchronous helpers: coroutine tasks (QCoro::Task<T>), a hop to a worker thread
// that carries typed exceptions back to the awaiting coroutine, and sleeps on an
// injectable clock.
namespace ombrix {

namespace detail {
template <typename T> struct WorkerResult {
    std::variant<std::monostate, T, std::exception_ptr> value;
};
template <> struct WorkerResult<void> {
    std::exception_ptr error;
};
} // namespace detail

// Runs `work` on the worker pool and resumes the caller on its own thread
// with the result; an exception thrown by `work` is rethrown in the caller.
// GCC 12 destroys temporaries of a co_await expression twice, freeing what they own
// twice. The job and its future are named locals here, and callers name theirs too:
// `auto task = runOnWorker(std::move(job)); co_await std::move(task);`.
template <typename F, typename R = std::invoke_result_t<F>> QCoro::Task<R> runOnWorker(F work)
{
    if constexpr (std::is_void_v<R>) {
        // Named, not temporaries inside the co_await expression: GCC 12 destroys such
        // temporaries twice, which frees the captures of `work` twice.
        auto job = [work = std::move(work)]() mutable {
            detail::WorkerResult<void> r;
            try {
                work();
            } catch (...) {
                r.error = std::current_exception();
            }
            return r;
        };
        auto future = QtConcurrent::run(workerPool(), std::move(job));
        auto result = co_await future;
        if (result.error)
            std::rethrow_exception(result.error);
        co_return;
    } else {
        auto job = [work = std::move(work)]() mutable {
            detail::WorkerResult<R> r;
            try {
                r.value.template emplace<1>(work());
            } catch (...) {
                r.value.template emplace<2>(std::current_exception());
            }
            return r;
        };
        auto future = QtConcurrent::run(workerPool(), std::move(job));
        auto result = co_await future;
        if (auto *error = std::get_if<2>(&result.value))
            std::rethrow_exception(*error);
        co_return std::move(std::get<1>(result.value));
    }
}

// Awaitable pause on a clock: `co_await sleepFor(clock, 350ms);`
struct SleepAwaiter {
    Clock &clock;
    Milliseconds delay;
    bool await_ready() const noexcept { return delay.count() <= 0; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        clock.schedule(delay, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept { }
};

inline SleepAwaiter sleepFor(Clock &clock, Milliseconds delay)
{
    return SleepAwaiter { clock, delay };
}

// Runs `task` to its end, calling `step()` while it has not finished, and returns its
// result (or rethrows its error). Handles tasks that finish without ever suspending.
// `step` moves the world on: runs events, advances a virtual clock, or throws to give up.
template <typename T, typename Step> T driveUntilDone(QCoro::Task<T> task, Step step)
{
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result {};
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = runner();
    while (!done)
        step();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Runs the calling thread's event loop until `task` finishes and returns its result
// (or rethrows its error). For tests, the command-line tool and thread entries.
template <typename T> T waitFor(QCoro::Task<T> task)
{
    QEventLoop loop;
    return driveUntilDone(
        std::move(task), [&loop] { loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); });
}

} // namespace ombrix
