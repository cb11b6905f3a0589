#pragma once

#include "capture/WebcamFileOutput.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "media/SequentialVideoReader.h"

#include "MediaFixtures.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <exception>
#include <optional>
#include <vector>

// Helpers of the face-camera tests: blocking device calls run inline, and tasks run
// to their end in virtual time, one virtual millisecond at a time, with the event loop
// drained between steps (queued signals and resumptions are delivered before time
// moves on).
namespace ombrix::test {

inline capture::BlockingRunner inlineRunner()
{
    return [](std::function<void()> job) -> QCoro::Task<void> {
        job();
        co_return;
    };
}

inline void drainEvents()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Lets `ms` of virtual time pass.
inline void pass(VirtualClock &clock, qint64 ms)
{
    for (qint64 i = 0; i < ms; ++i) {
        drainEvents();
        clock.advance(Milliseconds(1));
    }
    drainEvents();
}

// Runs `task` to its end in virtual time and returns its result (rethrowing its error).
// Gives up after `limitMs` of virtual time.
template <typename T> T runVirtually(VirtualClock &clock, QCoro::Task<T> task, qint64 limitMs = 60'000)
{
    const qint64 start = clock.nowMs();
    drainEvents();
    return ombrix::driveUntilDone(std::move(task), [&] {
        if (clock.nowMs() - start > limitMs)
            throw std::runtime_error("task did not finish in virtual time");
        clock.advance(Milliseconds(1));
        drainEvents();
    });
}

// The counters of a movie's frames with their times, in order.
struct CountedFrame {
    double seconds = 0;
    std::optional<int> counter;
};
inline std::vector<CountedFrame> countedFrames(const QString &path)
{
    std::vector<CountedFrame> frames;
    media::SequentialVideoReader reader(path, 0, 1e9);
    while (auto frame = reader.next())
        frames.push_back({ frame->seconds, readCounter(frame->image) });
    return frames;
}

} // namespace ombrix::test
