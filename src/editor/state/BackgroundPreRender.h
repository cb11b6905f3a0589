#pragma once

#include "editor/state/EditorServices.h"
#include "foundation/Clock.h"

#include <QList>
#include <QObject>

#include <memory>
#include <stop_token>

class QThread;

namespace ombrix::editor {

// One scheduled pre-render: it waits on a clock, then renders on a worker of low
// priority. GUI thread only.
class PreRenderTask {
public:
    enum class Phase { waiting, rendering, finished, cancelled };

    Phase phase() const { return m_phase; }
    // Ends the wait, or asks a running render to stop (it ends at its next check).
    // Nothing once finished.
    void cancel();

private:
    friend class BackgroundPreRenderer;
    Phase m_phase = Phase::waiting;
    TimerHandle m_wait;
    std::stop_source m_stop;
};

// Runs the pre-renders of every open take. Tasks belong to the runner, not to the
// editor that scheduled them, so closing a take leaves a scheduled one to finish;
// quitting the application cancels every task and waits for the renders to end.
class BackgroundPreRenderer : public QObject {
    Q_OBJECT
public:
    // The process's runner, on the GUI thread, never released.
    static BackgroundPreRenderer &shared();

    // Runs `job` after `delay` on `clock`, unless the task is cancelled first.
    std::shared_ptr<PreRenderTask> schedule(Clock &clock, Milliseconds delay, PreRenderService::Job job);
    // Cancels every task and waits until no render runs.
    void stopAll();
    int runningCount() const { return static_cast<int>(m_running.size()); }

private:
    BackgroundPreRenderer() = default;
    void start(const std::shared_ptr<PreRenderTask> &task, PreRenderService::Job job);

    struct Running {
        std::shared_ptr<PreRenderTask> task;
        QThread *thread = nullptr;
    };
    QList<Running> m_running;
    QList<std::shared_ptr<PreRenderTask>> m_waiting;
};

} // namespace ombrix::editor
