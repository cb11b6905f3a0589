#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <optional>
#include <type_traits>
#include <utility>

// A worker's result handed to a GUI-thread object, safe against that object going away
// while the worker finishes.
//
// QFuture::then(context, ...) of this Qt version posts its continuation from the worker
// thread to `context` after a check that races the context's destruction: when the
// context dies in between, the event is delivered to freed memory. Here a watcher owned
// by the context receives the result; destroying the watcher (with its context) detaches
// it from the future under the future's own lock, so nothing reaches a dead object.
namespace ombrix {

// Calls `apply(result)` (or `apply()` for a void future) on `context`'s thread when
// `future` finishes; nothing when it was cancelled, ended in an exception, or `context`
// is gone by then (as QFuture::then skips its continuation). Call it on `context`'s
// thread.
template <typename T, typename Apply> void onFutureResult(QFuture<T> future, QObject *context, Apply apply)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, apply = std::move(apply)]() mutable {
        watcher->deleteLater();
        QFuture<T> finished = watcher->future();
        if (finished.isCanceled())
            return;
        if constexpr (std::is_void_v<T>) {
            try {
                finished.waitForFinished(); // rethrows what the work threw
            } catch (...) {
                return;
            }
            apply();
        } else {
            std::optional<T> result;
            try {
                result.emplace(finished.result());
            } catch (...) {
                return;
            }
            apply(std::move(*result));
        }
    });
    watcher->setFuture(std::move(future));
}

} // namespace ombrix
