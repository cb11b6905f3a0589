#pragma once

#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <utility>

// Fire-and-forget coroutines. A task that nobody awaits keeps its exception in its
// promise, where nobody sees it: startDetached() runs such a task to its end and logs
// what escapes under the caller's category, as "<what> failed: <error>".
namespace ombrix {

// The text of a caught exception: what() of a std::exception (ombrix::Error gives
// its message), else "unknown exception".
QString exceptionText(std::exception_ptr error);

// Logs `error` as a warning under `category`: "<what> failed: <text>".
void logEscapedException(const QLoggingCategory &category, const QString &what, std::exception_ptr error);

namespace detail {
template <typename T> QCoro::Task<void> runDetached(QCoro::Task<T> task, const QLoggingCategory &category, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        logEscapedException(category, what, std::current_exception());
    }
}
} // namespace detail

// Lets `task` (already started: QCoro tasks run at once) run on by itself; its frame
// goes away when it ends. `category` is one of ours (lcCaptureEngine()), which lives
// as long as the program.
//
//   startDetached(restartAfterUnrequestedFinish(), lcWebcam(), QStringLiteral("face-camera restart"));
template <typename T> void startDetached(QCoro::Task<T> task, const QLoggingCategory &category, QString what)
{
    auto running = detail::runDetached(std::move(task), category, std::move(what));
    // Dropped on purpose: a QCoro task whose owner goes away runs on and frees itself.
    static_cast<void>(running);
}

} // namespace ombrix
