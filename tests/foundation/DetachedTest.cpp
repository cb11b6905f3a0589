/*
 * Checks that an exception escaping a detached task ends up in the log, and how exceptions become
 * text. Each logging case starts a capture, hands a coroutine to startDetached with a category and
 * a label, moves a virtual clock past the coroutine's sleep and then reads the captured lines. The
 * capture must exist before the task starts, since a task may fail before startDetached returns.
 */
#include "foundation/Detached.h"
#include "foundation/Async.h"
#include "foundation/Error.h"
#include "foundation/Logging.h"

#include <gtest/gtest.h>

#include <stdexcept>

OMBRIX_LOG_AREA(lcTestRestart, "Ombrix.Webcam")

using namespace std::chrono_literals;

namespace {

QCoro::Task<int> failingAfter(ombrix::Clock &clock, ombrix::Milliseconds delay, bool fail)
{
    co_await ombrix::sleepFor(clock, delay);
    if (fail)
        throw ombrix::Error(QStringLiteral("the camera went away"));
    co_return 1;
}

QCoro::Task<void> throwingUnknown()
{
    throw 42;
    // Never reached, but it makes this function a coroutine; without it the throw would leave the
    // call itself instead of being carried by the task.
    co_return;
}

} // namespace

// A task nobody awaits still reports what escapes it, at once or after it suspended,
// under the caller's category; one that ends well logs nothing.
TEST(Detached, LogsWhatEscapesUnderTheCallersCategory)
{
    const struct {
        ombrix::Milliseconds delay;
        bool fail;
        QString expected; // empty: nothing logged
    } cases[] = {
        { 0ms, true, QStringLiteral("[Ombrix.Webcam] restart failed: the camera went away") },
        { 50ms, true, QStringLiteral("[Ombrix.Webcam] restart failed: the camera went away") },
        { 50ms, false, {} },
    };
    for (const auto &c : cases) {
        // A fresh capture and clock for each case keep an earlier failure line from satisfying a
        // later check.
        ombrix::logging::LogCapture log;
        ombrix::VirtualClock clock;
        ombrix::startDetached(failingAfter(clock, c.delay, c.fail), lcTestRestart(), QStringLiteral("restart"));
        // Advancing by exactly the sleep wakes the coroutine, so its failure is logged before the
        // check below.
        clock.advance(c.delay);
        const bool logged = log.contains(QStringLiteral("restart failed"));
        EXPECT_EQ(logged, !c.expected.isEmpty()) << c.delay.count();
        if (!c.expected.isEmpty()) {
            EXPECT_TRUE(log.lines().contains(c.expected)) << log.lines().join(QLatin1Char('\n')).toStdString();
        }
    }

    ombrix::logging::LogCapture log;
    ombrix::startDetached(throwingUnknown(), lcTestRestart(), QStringLiteral("flush"));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("[Ombrix.Webcam] flush failed: unknown exception")));
}

TEST(Detached, ExceptionTextOfEveryKind)
{
    EXPECT_EQ(
        ombrix::exceptionText(std::make_exception_ptr(std::runtime_error("disk full"))), QStringLiteral("disk full"));
    EXPECT_EQ(ombrix::exceptionText(std::make_exception_ptr(ombrix::Error(QStringLiteral("Écran perdu")))),
        QStringLiteral("Écran perdu"));
    EXPECT_EQ(ombrix::exceptionText(std::make_exception_ptr(7)), QStringLiteral("unknown exception"));
    // A null exception pointer must be handled apart, since rethrowing one is undefined.
    EXPECT_EQ(ombrix::exceptionText(nullptr), QStringLiteral("no error"));
}
