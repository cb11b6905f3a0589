// A worker's result reaches its GUI-thread object, and never an object that went away
// while the worker finished.
#include "foundation/FutureResult.h"

#include <QCoreApplication>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

using ombrix::onFutureResult;

namespace {

void deliverPosted()
{
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(FutureResult, TheResultArrivesOnTheContextsThreadAndACancelledOrFailedOneGivesNothing)
{
    QObject context;
    std::optional<int> got;
    QThread *arrivedOn = nullptr;
    onFutureResult(QtConcurrent::run([] { return 42; }), &context, [&](int value) {
        got = value;
        arrivedOn = QThread::currentThread();
    });
    bool voidArrived = false;
    onFutureResult(QtConcurrent::run([] {}), &context, [&] { voidArrived = true; });

    QPromise<int> cancelled;
    cancelled.start();
    bool cancelledArrived = false;
    onFutureResult(cancelled.future(), &context, [&](int) { cancelledArrived = true; });
    cancelled.future().cancel();
    cancelled.finish();
    // Work that throws gives nothing either, on the GUI thread too.
    bool thrownArrived = false;
    onFutureResult(QtConcurrent::run([]() -> int { throw std::runtime_error("no"); }), &context,
        [&](int) { thrownArrived = true; });
    onFutureResult(QtConcurrent::run([] { throw std::runtime_error("no"); }), &context, [&] { thrownArrived = true; });

    deliverPosted();
    EXPECT_EQ(got, std::optional<int>(42));
    EXPECT_EQ(arrivedOn, QThread::currentThread());
    EXPECT_TRUE(voidArrived);
    EXPECT_FALSE(cancelledArrived);
    EXPECT_FALSE(thrownArrived);
    // The watchers go once they delivered.
    EXPECT_TRUE(context.children().isEmpty());
}

TEST(FutureResult, AContextDestroyedWhileTheWorkerFinishesGetsNothing)
{
    // The destruction races the worker's end on purpose: the result must be dropped
    // every time, whichever comes first.
    std::atomic<int> delivered = 0;
    for (int round = 0; round < 400; ++round) {
        auto context = std::make_unique<QObject>();
        std::atomic<bool> go = false;
        QFuture<int> running = QtConcurrent::run([&go] {
            while (!go.load())
                QThread::yieldCurrentThread();
            return 1;
        });
        onFutureResult(running, context.get(), [&delivered](int) { ++delivered; });
        go = true;
        context.reset();
        deliverPosted();
    }
    EXPECT_EQ(delivered.load(), 0);

    // Finished before the context goes, but not yet delivered: dropped too.
    auto context = std::make_unique<QObject>();
    QPromise<int> promise;
    promise.start();
    onFutureResult(promise.future(), context.get(), [&delivered](int) { ++delivered; });
    promise.addResult(7);
    promise.finish();
    context.reset();
    deliverPosted();
    EXPECT_EQ(delivered.load(), 0);
}
