#pragma once

#include "editor/state/EditorState.h"
#include "foundation/FutureResult.h"
#include "foundation/WorkerPool.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

namespace ombrix::editor {

// Background results come back through the GUI thread's event loop and are dropped
// when the state is gone (the continuation's context) or has opened another take
// since (the take generation). `work` runs on the worker pool; an exception it throws
// counts as a default result. While a take opens, `work` waits for the opening to
// return to the event loop before it is handed to the pool.
template <typename Work, typename Apply> void EditorState::inBackground(Work work, Apply apply)
{
    using Result = std::invoke_result_t<Work &>;
    static_assert(std::is_default_constructible_v<Result>);
    const quint64 take = m_takeGeneration;
    ++m_backgroundLoadsPending;
    auto start = [this, take, work = std::move(work), apply = std::move(apply)]() mutable {
        QFuture<Result> running
            = QtConcurrent::run(workerPool(), [work = std::move(work)]() mutable noexcept -> Result {
                  try {
                      return work();
                  } catch (...) {
                      return Result {};
                  }
              });
        onFutureResult(std::move(running), this, [this, take, apply = std::move(apply)](Result result) mutable {
            if (take == m_takeGeneration)
                apply(std::move(result));
            --m_backgroundLoadsPending;
        });
    };
    if (m_defersBackgroundWork)
        m_deferredBackgroundWork.push_back(std::move(start));
    else
        start();
}

} // namespace ombrix::editor
