#include "editor/state/BackgroundPreRender.h"

#include "foundation/ThreadPriority.h"

#include <QCoreApplication>
#include <QThread>

#include <exception>

namespace ombrix::editor {

void PreRenderTask::cancel()
{
    switch (m_phase) {
    case Phase::waiting:
        m_wait.cancel();
        m_phase = Phase::cancelled;
        break;
    case Phase::rendering:
        m_stop.request_stop();
        break;
    case Phase::finished:
    case Phase::cancelled:
        break;
    }
}

BackgroundPreRenderer &BackgroundPreRenderer::shared()
{
    static BackgroundPreRenderer *const instance = [] {
        auto *runner = new BackgroundPreRenderer;
        if (auto *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, runner, &BackgroundPreRenderer::stopAll);
        return runner;
    }();
    return *instance;
}

std::shared_ptr<PreRenderTask> BackgroundPreRenderer::schedule(
    Clock &clock, Milliseconds delay, PreRenderService::Job job)
{
    auto task = std::make_shared<PreRenderTask>();
    m_waiting.append(task);
    task->m_wait = clock.schedule(
        delay,
        [this, weak = std::weak_ptr<PreRenderTask>(task), job = std::move(job)]() mutable {
            const std::shared_ptr<PreRenderTask> due = weak.lock();
            if (!due)
                return;
            m_waiting.removeAll(due);
            if (due->m_phase == PreRenderTask::Phase::waiting)
                start(due, std::move(job));
        },
        this);
    // Cancelled tasks that never came due are let go.
    m_waiting.removeIf(
        [](const std::shared_ptr<PreRenderTask> &t) { return t->phase() != PreRenderTask::Phase::waiting; });
    return task;
}

void BackgroundPreRenderer::start(const std::shared_ptr<PreRenderTask> &task, PreRenderService::Job job)
{
    if (!job) {
        task->m_phase = PreRenderTask::Phase::finished;
        return;
    }
    task->m_phase = PreRenderTask::Phase::rendering;
    // The render starts pool work of its own; the pool's threads are started here, at
    // the GUI thread's priority, rather than by the niced render.
    startSharedPoolThreads();
    QThread *thread = QThread::create([job = std::move(job), stop = task->m_stop.get_token()]() noexcept {
        // Qt's thread priorities do nothing under the normal scheduler: a nice value
        // keeps the render (and every thread it starts) behind the user's own work.
        lowerCurrentThreadPriority();
        try {
            job(stop);
        } catch (...) {
            // A failed pre-render only leaves the caches without the entry.
        }
    });
    thread->setObjectName(QStringLiteral("pre-render"));
    m_running.append({ task, thread });
    connect(thread, &QThread::finished, this, [this, thread] {
        for (qsizetype i = 0; i < m_running.size(); ++i) {
            if (m_running.at(i).thread == thread) {
                m_running.at(i).task->m_phase = PreRenderTask::Phase::finished;
                m_running.removeAt(i);
                break;
            }
        }
        thread->deleteLater();
    });
    thread->start();
}

void BackgroundPreRenderer::stopAll()
{
    for (const std::shared_ptr<PreRenderTask> &task : std::as_const(m_waiting))
        task->cancel();
    m_waiting.clear();
    for (const Running &running : std::as_const(m_running))
        running.task->cancel();
    for (const Running &running : std::as_const(m_running)) {
        running.thread->wait();
        running.task->m_phase = PreRenderTask::Phase::finished;
    }
}

} // namespace ombrix::editor
