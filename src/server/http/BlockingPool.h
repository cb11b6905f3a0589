#pragma once

#include "server/http/Asio.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace ombrix::server::http {

// The threads for work that blocks: database queries, file system calls, password
// hashing. A handler awaits `run(work)`; the work runs on a pool thread and the
// handler resumes on its own connection's executor with the result (or the exception
// the work threw), so no I/O thread ever waits for a disk or a lock.
//
// GCC 12 destroys twice a temporary made by aggregate initialisation inside a
// co_await expression, a lambda with by-value captures among them. Work that holds
// anything with a destructor (a string, a shared pointer) is made outside that
// expression:
//     auto work = [path] { return readFile(path); };
//     const auto bytes = co_await pool.run(std::move(work));
// A lambda that captures references or plain pointers only may stand in it.
// Work handed to the pool that its handler awaits later (BlockingPool::start), so that
// the handler can read its socket meanwhile. Everything the work uses must outlive it:
// await `finished` on every path before letting go of it.
class StartedWork {
public:
    explicit StartedWork(const asio::any_io_executor &executor)
        : m_signal(executor, asio::steady_timer::time_point::max())
    {
    }

    // Resumes once the work has ended; rethrows what it threw.
    asio::awaitable<void> finished()
    {
        while (!m_done) {
            boost::system::error_code ec;
            co_await m_signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
    }
    // Whether the work has ended (`finished` then resumes at once); on the handler's
    // executor.
    bool done() const { return m_done; }

private:
    friend class BlockingPool;
    // On the handler's executor.
    void end(std::exception_ptr failure)
    {
        m_done = true;
        m_failure = std::move(failure);
        m_signal.cancel();
    }

    asio::steady_timer m_signal;
    bool m_done = false;
    std::exception_ptr m_failure;
};

class BlockingPool {
public:
    explicit BlockingPool(int threads);
    ~BlockingPool();
    BlockingPool(const BlockingPool &) = delete;
    BlockingPool &operator=(const BlockingPool &) = delete;

    // Waits for the work already queued, then ends the threads.
    void join();

    template <typename Work> auto run(Work work) -> asio::awaitable<std::invoke_result_t<Work>>
    {
        using Result = std::invoke_result_t<Work>;
        // The initiations are named, not made in the co_await, for the reason above.
        if constexpr (std::is_void_v<Result>) {
            auto initiation = [this, work = std::move(work)](auto handler) mutable {
                auto executor = asio::get_associated_executor(handler);
                asio::post(m_pool, [work = std::move(work), handler = std::move(handler), executor]() mutable {
                    std::exception_ptr failure;
                    try {
                        work();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    asio::post(
                        executor, [handler = std::move(handler), failure]() mutable { std::move(handler)(failure); });
                });
            };
            co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
                std::move(initiation), asio::use_awaitable);
        } else {
            auto initiation = [this, work = std::move(work)](auto handler) mutable {
                auto executor = asio::get_associated_executor(handler);
                asio::post(m_pool, [work = std::move(work), handler = std::move(handler), executor]() mutable {
                    std::exception_ptr failure;
                    std::optional<Result> value;
                    try {
                        value.emplace(work());
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    asio::post(executor, [handler = std::move(handler), failure, value = std::move(value)]() mutable {
                        std::move(handler)(failure, std::move(value));
                    });
                });
            };
            std::optional<Result> result = co_await asio::async_initiate<decltype(asio::use_awaitable),
                void(std::exception_ptr, std::optional<Result>)>(std::move(initiation), asio::use_awaitable);
            co_return std::move(*result);
        }
    }

    // Starts `work` on the pool and returns at once; its end is reported on `executor`
    // (the handler's own, `co_await asio::this_coro::executor`).
    template <typename Work> std::shared_ptr<StartedWork> start(const asio::any_io_executor &executor, Work work)
    {
        auto started = std::make_shared<StartedWork>(executor);
        asio::post(m_pool, [work = std::move(work), started, executor]() mutable {
            std::exception_ptr failure;
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            asio::post(executor, [started, failure]() mutable { started->end(std::move(failure)); });
        });
        return started;
    }

    // Runs `work` on the pool and reports nothing back: the work tells whom it concerns
    // itself, and throws nothing.
    template <typename Work> void post(Work work) { asio::post(m_pool, std::move(work)); }

private:
    asio::thread_pool m_pool;
};

} // namespace ombrix::server::http
