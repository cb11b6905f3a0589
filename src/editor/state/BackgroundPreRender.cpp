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
        m_job = {};
        break;
    case Phase::rendering:
        m_held = false; // a cancelled render does not start again
        m_stop.request_stop();
        break;
    case Phase::finished:
    case Phase::cancelled:
        break;
    }
}

namespace {

BackgroundPreRenderer *&sharedRunner()
{
    static BackgroundPreRenderer *runner = nullptr;
    return runner;
}

// The application object goes without a quit too (a program that never ran its event
// loop, a test): no render may run on into the program's static destruction, where the
// pools and caches it uses are gone.
void stopRendersAtExit()
{
    if (BackgroundPreRenderer *runner = sharedRunner())
        runner->stopAll();
}

} // namespace

BackgroundPreRenderer &BackgroundPreRenderer::shared()
{
    static BackgroundPreRenderer *const instance = [] {
        auto *runner = new BackgroundPreRenderer;
        sharedRunner() = runner;
        if (auto *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, runner, &BackgroundPreRenderer::stopAll);
        qAddPostRoutine(stopRendersAtExit);
        return runner;
    }();
    return *instance;
}

std::shared_ptr<PreRenderTask> BackgroundPreRenderer::schedule(
    Clock &clock, Milliseconds delay, PreRenderService::Job job)
{
    auto task = std::make_shared<PreRenderTask>();
    task->m_clock = &clock;
    task->m_job = std::move(job);
    m_waiting.append(task);
    task->m_wait = clock.schedule(
        delay,
        [this, weak = std::weak_ptr<PreRenderTask>(task)] {
            const std::shared_ptr<PreRenderTask> due = weak.lock();
            if (!due)
                return;
            m_waiting.removeAll(due);
            if (due->m_phase != PreRenderTask::Phase::waiting)
                return;
            if (m_holds > 0) {
                due->m_held = true;
                m_held.append(due);
                return;
            }
            start(due);
        },
        this);
    // Cancelled tasks that never came due are let go.
    m_waiting.removeIf(
        [](const std::shared_ptr<PreRenderTask> &t) { return t->phase() != PreRenderTask::Phase::waiting; });
    return task;
}

void BackgroundPreRenderer::start(const std::shared_ptr<PreRenderTask> &task)
{
    if (!task->m_job) {
        task->m_phase = PreRenderTask::Phase::finished;
        return;
    }
    task->m_phase = PreRenderTask::Phase::rendering;
    task->m_held = false;
    task->m_stop = std::stop_source();
    PreRenderService::Job job = task->m_job;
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
                const std::shared_ptr<PreRenderTask> ended = m_running.at(i).task;
                m_running.removeAt(i);
                if (ended->m_held && ended->m_phase == PreRenderTask::Phase::rendering) {
                    // Stopped by a hold: it waits to start again.
                    ended->m_phase = PreRenderTask::Phase::waiting;
                    m_held.append(ended);
                    if (m_holds == 0)
                        resumeHeld();
                } else {
                    ended->m_phase = PreRenderTask::Phase::finished;
                    ended->m_job = {};
                }
                break;
            }
        }
        thread->deleteLater();
    });
    thread->start();
}

std::unique_ptr<PreRenderHold> BackgroundPreRenderer::hold()
{
    if (m_holds++ == 0) {
        for (const Running &running : std::as_const(m_running)) {
            if (running.task->m_phase == PreRenderTask::Phase::rendering && !running.task->m_held) {
                running.task->m_held = true;
                running.task->m_stop.request_stop();
            }
        }
    }
    return std::unique_ptr<PreRenderHold>(new PreRenderHold);
}

PreRenderHold::~PreRenderHold()
{
    BackgroundPreRenderer::shared().release();
}

void BackgroundPreRenderer::release()
{
    if (--m_holds > 0)
        return;
    ++m_releases;
    resumeHeld();
}

// Each held task starts again on its own clock once the preview rested for the
// settling time, unless a new hold came meanwhile.
void BackgroundPreRenderer::resumeHeld()
{
    const std::uint64_t release = m_releases;
    for (const std::shared_ptr<PreRenderTask> &task : std::as_const(m_held)) {
        if (task->m_phase != PreRenderTask::Phase::waiting || !task->m_clock)
            continue;
        task->m_wait.cancel();
        task->m_wait = task->m_clock->schedule(
            kResumeDelay,
            [this, release, weak = std::weak_ptr<PreRenderTask>(task)] {
                const std::shared_ptr<PreRenderTask> due = weak.lock();
                if (!due || release != m_releases || m_holds > 0)
                    return;
                m_held.removeAll(due);
                if (due->m_phase == PreRenderTask::Phase::waiting)
                    start(due);
            },
            this);
    }
    m_held.removeIf(
        [](const std::shared_ptr<PreRenderTask> &t) { return t->phase() != PreRenderTask::Phase::waiting; });
}

void BackgroundPreRenderer::stopAll()
{
    for (const std::shared_ptr<PreRenderTask> &task : std::as_const(m_waiting))
        task->cancel();
    m_waiting.clear();
    for (const std::shared_ptr<PreRenderTask> &task : std::as_const(m_held))
        task->cancel();
    m_held.clear();
    for (const Running &running : std::as_const(m_running))
        running.task->cancel();
    for (const Running &running : std::as_const(m_running)) {
        running.thread->wait();
        running.task->m_phase = PreRenderTask::Phase::finished;
    }
}

} // namespace ombrix::editor
