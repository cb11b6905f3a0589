#pragma once

#include "editor/state/EditorServices.h"
#include "foundation/Clock.h"

#include <QList>
#include <QObject>

#include <cstdint>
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
    Clock *m_clock = nullptr;
    PreRenderService::Job m_job;
    // Stopped or kept from starting by a hold; starts again once none is left.
    bool m_held = false;
};

// Keeps pre-renders from the processor while the preview plays or is scrubbed: while
// one exists, a task that falls due waits, and a running render is stopped and waits
// too. A second after the last hold goes, the waiting ones start (a render stopped
// half-way finds what it stored in the caches).
class PreRenderHold {
public:
    ~PreRenderHold();
    PreRenderHold(const PreRenderHold &) = delete;
    PreRenderHold &operator=(const PreRenderHold &) = delete;

private:
    friend class BackgroundPreRenderer;
    PreRenderHold() = default;
};

// Runs the pre-renders of every open take. Tasks belong to the runner, not to the
// editor that scheduled them, so closing a take leaves a scheduled one to finish;
// quitting the application, or its application object going without a quit, cancels
// every task and waits for the renders to end.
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

    // A hold for as long as the returned object lives (see PreRenderHold).
    std::unique_ptr<PreRenderHold> hold();
    bool isHeld() const { return m_holds > 0; }

    // Settling time after the last hold before held tasks start.
    static constexpr Milliseconds kResumeDelay { 1000 };

private:
    friend class PreRenderHold;
    BackgroundPreRenderer() = default;
    void start(const std::shared_ptr<PreRenderTask> &task);
    void release();
    void resumeHeld();

    struct Running {
        std::shared_ptr<PreRenderTask> task;
        QThread *thread = nullptr;
    };
    QList<Running> m_running;
    QList<std::shared_ptr<PreRenderTask>> m_waiting;
    QList<std::shared_ptr<PreRenderTask>> m_held;
    int m_holds = 0;
    std::uint64_t m_releases = 0;
};

} // namespace ombrix::editor
