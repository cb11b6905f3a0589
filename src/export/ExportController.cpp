/*
 * Takes export jobs from a queue in order and keeps two views of them: a list of task rows, and
 * one overall state with its progress and log. enqueue adds a row and its job, and a worker
 * coroutine awaits the jobs one after another, while progress and results come in through calls
 * that find the row by its id. Each worker has a generation number. Cancelling the running job
 * drops the worker record, so the old coroutine finds itself outdated when its job returns and
 * ends without touching its successor.
 */
#include "export/ExportController.h"

#include "render/ExportError.h"
#include "render/ExportLog.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace ombrix::exporting {

// The thread is stored apart from the guarded pointer, so that report can compare threads without
// touching a controller that may be gone.
ExportProgressReporter::ExportProgressReporter(ExportController *controller, const QUuid &taskId)
    : m_controller(controller)
    , m_thread(controller ? controller->thread() : nullptr)
    , m_taskId(taskId)
{
}

void ExportProgressReporter::report(const std::optional<QString> &message, double fraction, double ceiling) const
{
    if (!m_thread)
        return;
    // On the controller's own thread the call is direct and the values are in place on return;
    // from elsewhere they are only queued.
    if (QThread::currentThread() == m_thread) {
        if (m_controller)
            m_controller->reportProgress(m_taskId, message, fraction, ceiling);
        return;
    }
    // Off the controller's thread: deliver on it, through an object that outlives
    // the controller; the guarded pointer is read there.
    QObject *receiver = QCoreApplication::instance();
    // The application object can stand in as receiver only if it lives on the controller's thread;
    // otherwise the report is dropped.
    if (!receiver || receiver->thread() != m_thread)
        return;
    // The closure copies its arguments, as the reporter may be gone when it runs. A report that
    // lands after another task became current is ignored by reportProgress.
    QMetaObject::invokeMethod(
        receiver,
        [controller = m_controller, id = m_taskId, message, fraction, ceiling] {
            if (controller)
                controller->reportProgress(id, message, fraction, ceiling);
        },
        Qt::QueuedConnection);
}

ExportController::ExportController(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
}

ExportController::~ExportController()
{
    // The running job sees its token stop; pending jobs are never called. The
    // worker and every reporter hold this object through a guarded pointer only.
    if (m_queueWorker)
        m_queueWorker->stop.request_stop();
    m_pending.clear();
}

std::optional<QUuid> ExportController::taskRecordingID(const QUuid &taskId) const
{
    const auto it = m_taskRecordings.constFind(taskId);
    if (it == m_taskRecordings.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<ExportTask> ExportController::task(const QUuid &id) const
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    return m_tasks.at(index);
}

QUuid ExportController::enqueue(const QString &title, const QString &subtitle, const ExportTask::Kind &kind,
    ExportJob job, const std::optional<QUuid> &recordingID)
{
    ExportTask task;
    task.id = QUuid::createUuid();
    task.createdAt = m_clock.wallNow();
    task.title = title;
    task.subtitle = subtitle;
    task.kind = kind;
    task.stage = ExportTask::Stage::queued();
    task.progress = 0;
    m_tasks.append(task);
    // Stored before the signal, so that a listener can already look the recording up.
    if (recordingID)
        m_taskRecordings.insert(task.id, *recordingID);
    Q_EMIT tasksChanged();

    m_pending.append(PendingWork { task.id, std::move(job) });
    // A live worker reaches the new entry by itself; starting another would run two queues side by
    // side.
    if (!m_queueWorker)
        startWorker();
    return task.id;
}

void ExportController::startWorker()
{
    // The record is installed at once although the coroutine starts later, so further enqueue
    // calls in between see a worker and start no second one.
    const quint64 generation = m_nextGeneration++;
    // Built apart: clang reads the nested type as not default-constructible here.
    m_queueWorker.emplace(Worker {});
    m_queueWorker->generation = generation;
    // The first job starts on a later turn of the event loop, never inside the call
    // that queued it.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<ExportController>(this), generation] {
            // Detached: the coroutine frees itself when it ends.
            auto worker = runQueue(self, generation);
            Q_UNUSED(worker);
        },
        Qt::QueuedConnection);
}

bool ExportController::isCurrentWorker(quint64 generation) const
{
    return m_queueWorker && m_queueWorker->generation == generation;
}

// The coroutine can outlive the controller, so it holds a guarded pointer by value and has to test
// it again after the co_await.
QCoro::Task<void> ExportController::runQueue(QPointer<ExportController> self, quint64 generation)
{
    // Also tested before the first job: a cancellation between the posting and this turn has
    // already made the worker outdated.
    while (self && self->isCurrentWorker(generation)) {
        if (self->m_pending.isEmpty()) {
            // Nothing suspends between the empty check and this reset, so a job queued later finds
            // no worker and starts one.
            self->m_queueWorker.reset();
            co_return;
        }
        // The work is moved into this frame: the job's captures live until it ends,
        // whatever happens to the controller meanwhile.
        PendingWork work = self->m_pending.takeFirst();
        // The token belongs to the worker, not to the job. Cancelling a running task therefore has
        // to replace the worker, or the jobs behind it would start already stopped.
        const std::stop_token token = self->m_queueWorker->stop.get_token();
        self->beginTask(work.taskID);
        const ExportProgressReporter reporter(self.data(), work.taskID);

        std::exception_ptr escaped;
        // Covers an exception thrown while the job creates its coroutine as well as one raised
        // while it is awaited.
        try {
            auto running = work.run(work.taskID, token, reporter);
            co_await std::move(running);
        } catch (...) {
            escaped = std::current_exception();
        }

        // A cancellation is not turned into a failure; when the stop came from cancelTask or
        // cancelAll, the row is already marked.
        if (escaped && self && !isCancellation(escaped)) {
            // A job is meant to report its own failures; one that throws instead
            // still ends as a failed row rather than one left running for ever.
            QString message = QStringLiteral("Something went wrong.");
            try {
                std::rethrow_exception(escaped);
            } catch (const Error &error) {
                message = error.userMessage();
            } catch (const std::exception &error) {
                message = QString::fromUtf8(error.what());
            } catch (...) {
            }
            qCWarning(lcExport) << "export job ended with an error it did not report:" << message;
            self->failTask(work.taskID, message);
        }
        // After a cancellation the current id may belong to the successor's task, so an outdated
        // worker has to leave before the reset below.
        if (!self || !self->isCurrentWorker(generation))
            co_return;
        self->m_currentRunningID.reset();
    }
}

void ExportController::beginTask(const QUuid &taskId)
{
    // Set first, because reportProgress accepts only reports for this id.
    m_currentRunningID = taskId;
    setProgress(0);
    setLog(QString());
    const qsizetype index = indexOf(taskId);
    if (index < 0)
        return;
    ExportTask &task = m_tasks[index];
    task.stage = ExportTask::Stage::running();
    task.progress = 0;
    Q_EMIT tasksChanged();
    // Set before the state, so that a listener of stateChanged finds the recording that belongs to
    // it.
    m_stateRecordingID = taskRecordingID(taskId);
    setState(State::exporting(task.title));
}

void ExportController::reportProgress(
    const QUuid &taskId, const std::optional<QString> &message, double fraction, double ceiling)
{
    if (!m_currentRunningID || *m_currentRunningID != taskId)
        return;
    // NaN and negative fractions count as 0, the ceiling caps the rest, and progress never goes
    // back. From 0.5, a fraction of 0.9 with a ceiling of 0.8 gives 0.8, and a later 0.3 leaves it
    // there.
    const double raised = std::isnan(fraction) ? 0.0 : std::max(fraction, 0.0);
    const double value = std::min(ceiling, raised);
    setProgress(std::max(m_progress, value));
    if (message)
        setLog(*message);

    const qsizetype index = indexOf(taskId);
    if (index < 0)
        return;
    ExportTask &task = m_tasks[index];
    // Compared as a whole, so a report that changes neither progress nor message sends no signal.
    const ExportTask before = task;
    task.progress = std::max(task.progress, value);
    if (message)
        task.stage = ExportTask::Stage::running(message);
    if (!(task == before))
        Q_EMIT tasksChanged();
}

void ExportController::completeTask(const QUuid &taskId, const ExportTask::SuccessOutcome &outcome)
{
    const qsizetype index = indexOf(taskId);
    // A cancelled row stays cancelled even if its job finishes afterwards, and a result for a row
    // no longer listed is ignored.
    if (index < 0 || isCancelled(index))
        return;
    ExportTask &task = m_tasks[index];
    task.stage = ExportTask::Stage::succeeded(outcome);
    task.progress = 1.0;
    Q_EMIT tasksChanged();
    // While another task is current, only the row changes and the overall state keeps showing that
    // task. With no current task the result is still shown.
    if (m_currentRunningID && *m_currentRunningID != taskId)
        return;
    m_stateRecordingID = taskRecordingID(taskId);
    setProgress(1.0);
    setState(
        outcome.kind == ExportTask::SuccessOutcome::Case::file ? State::done(outcome.url) : State::shared(outcome.url));
}

void ExportController::failTask(const QUuid &taskId, const QString &message)
{
    const qsizetype index = indexOf(taskId);
    if (index < 0 || isCancelled(index))
        return;
    // Unlike completeTask, this leaves the progress where the job stopped.
    m_tasks[index].stage = ExportTask::Stage::failed(message);
    Q_EMIT tasksChanged();
    if (m_currentRunningID && *m_currentRunningID != taskId)
        return;
    m_stateRecordingID = taskRecordingID(taskId);
    setState(State::failed(message));
}

void ExportController::cancelTask(const QUuid &taskId)
{
    const qsizetype index = indexOf(taskId);
    if (index < 0 || m_tasks.at(index).stage.isFinished())
        return;
    m_tasks[index].stage = ExportTask::Stage::cancelled();
    Q_EMIT tasksChanged();

    // The stop is only requested, not waited for: the cancelled job may still be winding down when
    // the next one starts under a new worker.
    if (m_currentRunningID && *m_currentRunningID == taskId) {
        if (m_queueWorker)
            m_queueWorker->stop.request_stop();
        m_queueWorker.reset();
        m_currentRunningID.reset();
        // With work pending, the state is left alone until the next beginTask replaces it, so
        // views see no idle in between.
        if (!m_pending.isEmpty()) {
            startWorker();
        } else {
            setState(State::idle());
            setProgress(0);
        }
        return;
    }
    // An unfinished task that is not the current one is still queued; removing its entry means its
    // job is never called.
    m_pending.removeIf([&](const PendingWork &work) { return work.taskID == taskId; });
}

void ExportController::dismissTask(const QUuid &taskId)
{
    const qsizetype index = indexOf(taskId);
    // Only finished rows can go, so a queued or running job keeps the row it reports to.
    if (index < 0 || !m_tasks.at(index).stage.isFinished())
        return;
    m_tasks.removeAt(index);
    m_taskRecordings.remove(taskId);
    Q_EMIT tasksChanged();
}

void ExportController::dismissResult()
{
    // Clears only an outcome on display; a running export is not disturbed, and the task rows
    // stay.
    switch (m_state.kind) {
    case State::Case::failed:
    case State::Case::done:
    case State::Case::shared:
        setState(State::idle());
        setProgress(0);
        setLog(QString());
        break;
    case State::Case::exporting:
    case State::Case::idle:
        break;
    }
}

void ExportController::cancelAll()
{
    if (m_queueWorker)
        m_queueWorker->stop.request_stop();
    m_queueWorker.reset();
    m_pending.clear();
    // Finished rows keep their stage, and one signal covers all the rows cancelled here.
    bool changed = false;
    for (ExportTask &task : m_tasks) {
        if (task.stage.kind == ExportTask::Stage::Case::queued || task.stage.kind == ExportTask::Stage::Case::running) {
            task.stage = ExportTask::Stage::cancelled();
            changed = true;
        }
    }
    if (changed)
        Q_EMIT tasksChanged();
    m_currentRunningID.reset();
    setState(State::idle());
    setProgress(0);
}

void ExportController::fail(const QString &message, const std::optional<QUuid> &recordingID)
{
    // A refusal of something that was never queued: a job that runs meanwhile is
    // another one, and keeps running.
    setProgress(0);
    setLog(QString());
    m_stateRecordingID = recordingID;
    setState(State::failed(message));
}

qsizetype ExportController::indexOf(const QUuid &taskId) const
{
    for (qsizetype i = 0; i < m_tasks.size(); ++i) {
        if (m_tasks.at(i).id == taskId)
            return i;
    }
    return -1;
}

bool ExportController::isCancelled(qsizetype index) const
{
    return m_tasks.at(index).stage.kind == ExportTask::Stage::Case::cancelled;
}

void ExportController::setState(const State &state)
{
    // Stands before the equality test, so that going idle forgets the recording even when the
    // state is idle already.
    if (state.kind == State::Case::idle)
        m_stateRecordingID.reset();
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void ExportController::setProgress(double progress)
{
    // reportProgress passes the old value back when a report is lower, and this test then keeps
    // the signal quiet.
    if (m_progress == progress)
        return;
    m_progress = progress;
    Q_EMIT progressChanged();
}

void ExportController::setLog(const QString &log)
{
    if (m_log == log)
        return;
    m_log = log;
    Q_EMIT logChanged();
}

} // namespace ombrix::exporting
