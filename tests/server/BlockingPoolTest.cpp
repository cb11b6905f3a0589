// The pool for blocking work: results and exceptions come back to the awaiting
// coroutine on its own executor, and what the work holds is released once.
#include "server/http/BlockingPool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using namespace ombrix::server;
using namespace ombrix::server::http;

TEST(ServerBlockingPool, HandsBackResultsAndFailuresAndReleasesTheWorkOnce)
{
    asio::io_context io;
    BlockingPool pool(2);
    auto held = std::make_shared<std::string>("a string long enough to live on the heap, not in place");
    std::string result;
    std::string failure;
    std::thread::id workThread;
    std::thread::id resumedThread;
    const std::thread::id ioThread = std::this_thread::get_id();

    auto body = [&]() -> asio::awaitable<void> {
        // Work holding objects with destructors, as handlers write it.
        auto work = [held, suffix = std::string(" and more")]() { return *held + suffix; };
        result = co_await pool.run(std::move(work));
        auto recordThread = [&workThread] { workThread = std::this_thread::get_id(); };
        co_await pool.run(recordThread);
        resumedThread = std::this_thread::get_id();
        auto failing = [held]() -> int { throw std::runtime_error("the database is locked"); };
        try {
            co_await pool.run(std::move(failing));
        } catch (const std::runtime_error &e) {
            failure = e.what();
        }
    };
    asio::co_spawn(io, body(), asio::detached);
    io.run();
    pool.join();

    EXPECT_EQ(result, *held + " and more");
    EXPECT_EQ(failure, "the database is locked");
    EXPECT_NE(workThread, ioThread);
    EXPECT_EQ(resumedThread, ioThread);
    // Every copy the work made is gone, and none was released twice.
    EXPECT_EQ(held.use_count(), 1);
}

TEST(ServerBlockingPool, StartedWorkRunsWhileItsCallerGoesOnAndReportsItsEnd)
{
    asio::io_context io;
    BlockingPool pool(2);
    std::promise<void> callerWentOn;
    std::string order;
    std::string failure;
    std::thread::id resumedThread;
    const std::thread::id ioThread = std::this_thread::get_id();

    auto body = [&]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        // The work waits for the caller: it runs only if start() returned at once.
        auto waiting = [&order, wentOn = callerWentOn.get_future().share()] {
            wentOn.wait();
            order += "work ";
        };
        const auto started = pool.start(executor, std::move(waiting));
        order += "caller ";
        callerWentOn.set_value();
        co_await started->finished();
        resumedThread = std::this_thread::get_id();
        order += "resumed";
        const auto failing = pool.start(executor, [] { throw std::runtime_error("the disk is full"); });
        try {
            co_await failing->finished();
        } catch (const std::runtime_error &e) {
            failure = e.what();
        }
        // Awaited again, an ended work that failed has nothing more to say.
        co_await failing->finished();
    };
    asio::co_spawn(io, body(), asio::detached);
    io.run();
    pool.join();

    EXPECT_EQ(order, "caller work resumed");
    EXPECT_EQ(resumedThread, ioThread);
    EXPECT_EQ(failure, "the disk is full");
}
