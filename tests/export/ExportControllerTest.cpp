/*
 * Drives an ExportController with scripted coroutine jobs on a virtual clock, so that the order of
 * starts, reports and endings is set by the test. Enqueuing adds a row, turn() lets the event loop
 * start or resume work, and advance() moves the clock and then does the same. The fixture's jobs
 * leave their ids, stop tokens and progress reporters in a shared JobLog, through which a test can
 * report for a job or look at its cancellation even after its row has ended. The checks compare
 * the rows with the controller's published state, progress, log and signals.
 */
#include "export/ExportController.h"
#include "foundation/Async.h"
#include "render/ExportError.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QtConcurrent/QtConcurrentRun>
#include <QThreadPool>

#include <memory>

using namespace ombrix;
using namespace ombrix::exporting;
using namespace std::chrono_literals;
using Stage = ExportTask::Stage::Case;

namespace {

// What a scripted job does once its virtual run time has passed.
enum class Ending { complete, fail, nothing };

// Kept apart from the controller, so reporters and tokens stay usable after a job was cancelled or
// the controller destroyed. `started` and `finished` hold ids in the order of events, which is how
// the tests prove sequence.
struct JobLog {
    QList<QUuid> started;
    QList<QUuid> finished;
    QHash<QUuid, ExportProgressReporter> reporters;
    QHash<QUuid, std::stop_token> tokens;
};

// Members are destroyed in reverse order. The clock comes first because the controller is
// constructed with it and must not outlive it.
class ExportControllerTest : public ::testing::Test {
protected:
    VirtualClock clock;
    std::unique_ptr<ExportController> controller = std::make_unique<ExportController>(clock);
    JobLog jobs;

    // A job that records its start, waits `runTime` of virtual time, then ends as
    // told, even when its token was stopped meanwhile (a job winding down late).
    ExportJob job(Milliseconds runTime, Ending ending = Ending::complete)
    {
        // A QPointer becomes null when the controller is deleted, so a job that resumes later can
        // notice instead of calling a dead object.
        QPointer<ExportController> target = controller.get();
        // The captures live in the closure and not in the coroutine's frame, so the closure has to
        // exist until the coroutine has ended.
        return [this, target, runTime, ending](
                   QUuid id, std::stop_token token, ExportProgressReporter reporter) -> QCoro::Task<void> {
            jobs.started << id;
            jobs.reporters.insert(id, reporter);
            jobs.tokens.insert(id, token);
            co_await sleepFor(clock, runTime);
            // Noted before the check for the controller, so a job that outlives it still shows up
            // as finished.
            jobs.finished << id;
            if (!target)
                co_return;
            // With Ending::nothing neither branch runs, and the job returns without telling the
            // controller how it ended.
            if (ending == Ending::complete)
                target->completeTask(id, ExportTask::SuccessOutcome::file(QUrl::fromLocalFile("/tmp/out.mp4")));
            else if (ending == Ending::fail)
                target->failTask(id, QStringLiteral("Could not render a frame."));
        };
    }

    QUuid enqueue(const QString &title, ExportJob work)
    {
        return controller->enqueue(title, QStringLiteral("1920x1080"), ExportTask::Kind::exportFile("Web"), work);
    }

    static void turn()
    {
        // One pass may not be enough: handling an event can post another, such as the start of the
        // next job after one has ended.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    void advance(Milliseconds by)
    {
        // The clock has to move first, so that the waits that are now due can resume during the
        // turn.
        clock.advance(by);
        turn();
    }
    // The row must exist, since the result of task() is dereferenced unchecked. Do not use this
    // for an id that was dismissed.
    Stage stageOf(const QUuid &id) const { return controller->task(id)->stage.kind; }
};

} // namespace

TEST(ExportTaskRow, StatusTextPerStage)
{
    ExportTask task;
    // A running row without a message has no text at all, which is different from an empty string.
    // A failed row shows its own message and not a fixed word.
    const struct {
        ExportTask::Stage stage;
        std::optional<QString> text;
    } cases[] = {
        { ExportTask::Stage::queued(), QStringLiteral("Queued") },
        { ExportTask::Stage::running(), std::nullopt },
        { ExportTask::Stage::running(QStringLiteral("Rendering 10%")), QStringLiteral("Rendering 10%") },
        { ExportTask::Stage::succeeded(ExportTask::SuccessOutcome::file(QUrl::fromLocalFile("/a.mp4"))),
            QStringLiteral("Done") },
        { ExportTask::Stage::failed(QStringLiteral("Nothing to export.")), QStringLiteral("Nothing to export.") },
        { ExportTask::Stage::cancelled(), QStringLiteral("Cancelled") },
    };
    for (const auto &c : cases) {
        task.stage = c.stage;
        EXPECT_EQ(task.statusText(), c.text);
    }
    EXPECT_EQ(ExportTask::Kind::shareUpdate(std::nullopt), ExportTask::Kind::shareUpdate(std::nullopt));
    // The same string under two kinds must not compare equal, so the kind itself takes part in the
    // comparison.
    EXPECT_NE(ExportTask::Kind::share(QStringLiteral("public")), ExportTask::Kind::post(QStringLiteral("public")));
}

TEST_F(ExportControllerTest, JobsRunStrictlyInOrderWithTheirOwnIds)
{
    const QUuid a = enqueue(QStringLiteral("A"), job(100ms));
    const QUuid b = enqueue(QStringLiteral("B"), job(100ms));
    const QUuid c = enqueue(QStringLiteral("C"), job(100ms));
    EXPECT_NE(a, b);
    EXPECT_TRUE(jobs.started.isEmpty()) << "a job never starts inside enqueue";
    ASSERT_EQ(controller->tasks().size(), 3);
    EXPECT_EQ(controller->tasks().at(0).id, a);
    EXPECT_EQ(controller->tasks().at(2).id, c);
    EXPECT_EQ(controller->tasks().at(0).createdAt, clock.wallNow());
    EXPECT_EQ(stageOf(a), Stage::queued);

    turn();
    EXPECT_EQ(jobs.started, QList<QUuid> { a });
    EXPECT_EQ(stageOf(a), Stage::running);
    EXPECT_EQ(stageOf(b), Stage::queued);
    EXPECT_EQ(controller->state(), ExportController::State::exporting(QStringLiteral("A")));

    // A ends at 100 ms and B starts in the same turn. B's own 100 ms count from there, so B ends
    // at 200 ms and C at 300 ms, which is why three advances are needed.
    advance(100ms);
    EXPECT_EQ(jobs.started, (QList<QUuid> { a, b }));
    EXPECT_EQ(stageOf(a), Stage::succeeded);
    advance(100ms);
    advance(100ms);
    EXPECT_EQ(jobs.started, (QList<QUuid> { a, b, c }));
    EXPECT_EQ(jobs.finished, (QList<QUuid> { a, b, c }));
    // After the queue has run dry, the state keeps the file of the last job and does not fall back
    // to idle.
    EXPECT_EQ(controller->state(), ExportController::State::done(QUrl::fromLocalFile("/tmp/out.mp4")));
    EXPECT_DOUBLE_EQ(controller->progress(), 1.0);
    EXPECT_FALSE(controller->hasWorker());
    EXPECT_EQ(controller->currentRunningID(), std::nullopt);

    // An idle controller starts a new worker for the next job.
    const QUuid d = enqueue(QStringLiteral("D"), job(10ms));
    turn();
    EXPECT_EQ(jobs.started.last(), d);
}

TEST_F(ExportControllerTest, ProgressOnlyRisesAndStaysUnderTheCeiling)
{
    const QUuid id = enqueue(QStringLiteral("A"), job(100ms));
    // The job has to run before its reporter is in the log. Until then, value() would return a
    // default-constructed one.
    turn();
    const ExportProgressReporter reporter = jobs.reporters.value(id);
    // The fraction and the message are handled separately. After 0.7, a report of 0.5 leaves the
    // progress at 0.7 but still changes the message, and a missing message keeps the last one. 1.2
    // is capped at 0.99, because 1.0 is set by completion, and -3 cannot pull it back.
    const struct {
        std::optional<QString> message;
        double fraction;
        double progress;
        QString log;
        std::optional<QString> status;
    } steps[] = {
        { QStringLiteral("Rendering"), 0.7, 0.7, QStringLiteral("Rendering"), QStringLiteral("Rendering") },
        { QStringLiteral("Mixing"), 0.5, 0.7, QStringLiteral("Mixing"), QStringLiteral("Mixing") },
        { std::nullopt, 1.2, 0.99, QStringLiteral("Mixing"), QStringLiteral("Mixing") },
        { std::nullopt, -3, 0.99, QStringLiteral("Mixing"), QStringLiteral("Mixing") },
    };
    for (const auto &s : steps) {
        // Called on the controller's own thread, a report takes effect at once, so no turn() is
        // needed before the checks.
        reporter(s.message, s.fraction);
        EXPECT_DOUBLE_EQ(controller->progress(), s.progress);
        EXPECT_DOUBLE_EQ(controller->task(id)->progress, s.progress);
        EXPECT_EQ(controller->log(), s.log);
        EXPECT_EQ(controller->task(id)->statusText(), s.status);
    }

    // A negative first report counts as 0 and leaves a fresh row without a line.
    advance(100ms);
    const QUuid next = enqueue(QStringLiteral("B"), job(100ms));
    turn();
    jobs.reporters.value(next)(std::nullopt, -0.5);
    EXPECT_DOUBLE_EQ(controller->progress(), 0);
    EXPECT_EQ(controller->task(next)->statusText(), std::nullopt);
    // The new job starts with a cleared log, so "Mixing" from the first one is gone.
    EXPECT_EQ(controller->log(), QString());
}

TEST_F(ExportControllerTest, ReportsFromAnotherThreadArriveOnTheControllersThread)
{
    const QUuid id = enqueue(QStringLiteral("A"), job(100ms));
    turn();
    const ExportProgressReporter reporter = jobs.reporters.value(id);
    auto future = QtConcurrent::run([reporter] { reporter(QStringLiteral("Rendering frames"), 0.4); });
    // The call in the other thread has returned by now, but waiting here does not run this
    // thread's event loop, so the report is still pending until turn().
    future.waitForFinished();
    EXPECT_DOUBLE_EQ(controller->progress(), 0) << "delivered on the controller's thread, not inline";
    turn();
    EXPECT_DOUBLE_EQ(controller->progress(), 0.4);
    EXPECT_EQ(controller->log(), QStringLiteral("Rendering frames"));
}

TEST_F(ExportControllerTest, CancellingAQueuedJobMeansItIsNeverCalled)
{
    const QUuid a = enqueue(QStringLiteral("A"), job(100ms));
    const QUuid b = enqueue(QStringLiteral("B"), job(100ms));
    const QUuid c = enqueue(QStringLiteral("C"), job(100ms));
    // Cancelled before the first turn, so no worker has looked at the queue yet. The row stays in
    // the list with its new stage.
    controller->cancelTask(b);
    EXPECT_EQ(stageOf(b), Stage::cancelled);
    EXPECT_EQ(controller->task(b)->statusText(), QStringLiteral("Cancelled"));
    turn();
    advance(100ms);
    // A runs until 100 ms and C until 200 ms, which gives a wrongly kept B its chance to appear in
    // `started`.
    advance(100ms);
    EXPECT_EQ(jobs.started, (QList<QUuid> { a, c }));
    EXPECT_EQ(stageOf(b), Stage::cancelled);
}

TEST_F(ExportControllerTest, ACancelledRunningJobNeverTouchesTheNextOne)
{
    // Both rounds use the same controller and log, so the checks look at the last start instead of
    // the whole list.
    for (const Ending late : { Ending::complete, Ending::fail }) {
        SCOPED_TRACE(late == Ending::complete ? "late completion" : "late failure");
        // Both jobs start at the same virtual time, because the first is cancelled at once. At 500
        // ms the old one winds down while the next is halfway, and at 1000 ms the next one ends.
        const QUuid old = enqueue(QStringLiteral("Old"), job(500ms, late));
        const QUuid next = enqueue(QStringLiteral("Next"), job(1000ms));
        turn();
        ASSERT_EQ(jobs.started.last(), old);

        controller->cancelTask(old);
        // Cancelling requests a stop and does not end the coroutine. This job ignores the token
        // and carries on, which produces the late ending tested below.
        EXPECT_TRUE(jobs.tokens.value(old).stop_requested());
        turn();
        EXPECT_EQ(jobs.started.last(), next) << "the next job starts without waiting for the cancelled one";
        EXPECT_FALSE(jobs.tokens.value(next).stop_requested());
        jobs.reporters.value(next)(QStringLiteral("Rendering"), 0.3);

        // The cancelled job winds down: it reports progress, then completes or fails.
        jobs.reporters.value(old)(QStringLiteral("Old frames"), 0.9);
        advance(500ms);
        EXPECT_EQ(stageOf(old), Stage::cancelled);
        EXPECT_EQ(controller->task(old)->statusText(), QStringLiteral("Cancelled"));
        EXPECT_EQ(stageOf(next), Stage::running);
        // Had the old reporter still been heard, its 0.9 would show up here, since progress can
        // rise from 0.3.
        EXPECT_DOUBLE_EQ(controller->task(next)->progress, 0.3);
        EXPECT_EQ(controller->task(next)->statusText(), QStringLiteral("Rendering"));
        EXPECT_DOUBLE_EQ(controller->progress(), 0.3);
        EXPECT_EQ(controller->log(), QStringLiteral("Rendering"));
        EXPECT_EQ(controller->state(), ExportController::State::exporting(QStringLiteral("Next")));
        EXPECT_EQ(controller->currentRunningID(), next) << "the replaced worker leaves the running id alone";
        // The old worker also finishes in this turn and must not clear the one that replaced it.
        EXPECT_TRUE(controller->hasWorker());

        advance(500ms);
        EXPECT_EQ(stageOf(next), Stage::succeeded);
        EXPECT_FALSE(controller->hasWorker());
    }
}

TEST_F(ExportControllerTest, CancellingTheOnlyRunningJobGoesIdle)
{
    const QUuid id = enqueue(QStringLiteral("A"), job(500ms));
    turn();
    jobs.reporters.value(id)(QStringLiteral("Rendering"), 0.5);
    controller->cancelTask(id);
    // The state, progress and worker are reset inside cancelTask, before the event loop runs
    // again.
    EXPECT_EQ(controller->state(), ExportController::State::idle());
    EXPECT_DOUBLE_EQ(controller->progress(), 0);
    EXPECT_FALSE(controller->hasWorker());
    // The cancelled job now calls completeTask. If that were accepted, the state would become done
    // and the progress 1.0.
    advance(500ms);
    EXPECT_EQ(stageOf(id), Stage::cancelled);
    EXPECT_EQ(controller->state(), ExportController::State::idle());
    EXPECT_DOUBLE_EQ(controller->progress(), 0);

    // Cancelling a finished row leaves it as it ended.
    const QUuid done = enqueue(QStringLiteral("B"), job(10ms));
    turn();
    advance(10ms);
    controller->cancelTask(done);
    EXPECT_EQ(stageOf(done), Stage::succeeded);
}

TEST_F(ExportControllerTest, EndingsOfATaskThatIsNotRunning)
{
    // These jobs return without an ending, so the stages change through the test's own calls.
    const QUuid a = enqueue(QStringLiteral("A"), job(100ms, Ending::nothing));
    const QUuid b = enqueue(QStringLiteral("B"), job(100ms, Ending::nothing));
    turn();
    // B is still queued while A runs. Its row takes the result and progress 1.0, but the published
    // state and progress belong to the running job and stay as they are.
    controller->completeTask(b, ExportTask::SuccessOutcome::shared(QUrl("https://example.invalid/s/1")));
    EXPECT_EQ(stageOf(b), Stage::succeeded);
    EXPECT_DOUBLE_EQ(controller->task(b)->progress, 1.0);
    EXPECT_EQ(controller->state(), ExportController::State::exporting(QStringLiteral("A")));
    EXPECT_DOUBLE_EQ(controller->progress(), 0);

    // Ids without a row are ignored and must not disturb the job that is running.
    controller->failTask(QUuid::createUuid(), QStringLiteral("unknown"));
    controller->completeTask(QUuid::createUuid(), ExportTask::SuccessOutcome::file({}));
    EXPECT_EQ(controller->state(), ExportController::State::exporting(QStringLiteral("A")));

    // A job that returns without reporting leaves its row running; the queue moves on.
    advance(100ms);
    EXPECT_EQ(stageOf(a), Stage::running);
    // B is still called although its row has already succeeded: ending a queued row does not take
    // its job out of the queue, unlike cancelling it.
    EXPECT_EQ(controller->currentRunningID(), b);
    advance(100ms);
    EXPECT_EQ(controller->currentRunningID(), std::nullopt);

    // With nothing running, an ending sets the state.
    controller->failTask(a, QStringLiteral("Could not mix export audio."));
    EXPECT_EQ(controller->state(), ExportController::State::failed(QStringLiteral("Could not mix export audio.")));
    EXPECT_EQ(controller->task(a)->statusText(), QStringLiteral("Could not mix export audio."));
}

TEST_F(ExportControllerTest, DismissingRowsAndResults)
{
    const QUuid a = enqueue(QStringLiteral("A"), job(100ms, Ending::fail));
    const QUuid b = enqueue(QStringLiteral("B"), job(100ms));
    turn();
    controller->dismissTask(a);
    controller->dismissTask(b);
    controller->dismissTask(QUuid::createUuid());
    EXPECT_EQ(controller->tasks().size(), 2) << "queued and running rows stay";
    controller->dismissResult();
    EXPECT_EQ(controller->state(), ExportController::State::exporting(QStringLiteral("A")));

    advance(100ms);
    // A has failed, but B started in the same turn and its state replaced the failure. What
    // remains of the failure is in A's row, which can now be dismissed.
    EXPECT_EQ(controller->state(), ExportController::State::exporting(QStringLiteral("B")));
    controller->dismissTask(a);
    EXPECT_EQ(controller->tasks().size(), 1);
    EXPECT_EQ(controller->tasks().first().id, b);

    advance(100ms);
    jobs.reporters.value(b)(QStringLiteral("late"), 0.5);
    EXPECT_EQ(controller->log(), QString()) << "a finished task's reporter is no longer heard";
    // With no job running, dismissing takes the state from done to idle and the progress from 1.0
    // to 0. During the export above, the same call changed nothing.
    controller->dismissResult();
    EXPECT_EQ(controller->state(), ExportController::State::idle());
    EXPECT_DOUBLE_EQ(controller->progress(), 0);
    EXPECT_EQ(controller->log(), QString());
}

TEST_F(ExportControllerTest, CancelAllAndFail)
{
    const QUuid a = enqueue(QStringLiteral("A"), job(100ms));
    const QUuid b = enqueue(QStringLiteral("B"), job(100ms));
    const QUuid c = enqueue(QStringLiteral("C"), job(100ms));
    turn();
    controller->cancelAll();
    for (const QUuid &id : { a, b, c })
        EXPECT_EQ(stageOf(id), Stage::cancelled);
    EXPECT_EQ(controller->state(), ExportController::State::idle());
    advance(100ms);
    advance(100ms);
    // The queued jobs were never called, and the late completion of A at 100 ms did not change its
    // cancelled row.
    EXPECT_EQ(jobs.started, QList<QUuid> { a });
    EXPECT_EQ(stageOf(a), Stage::cancelled);

    const QUuid d = enqueue(QStringLiteral("D"), job(100ms));
    turn();
    // Gives the progress and the log a value, so that the reset by fail() can be seen.
    jobs.reporters.value(d)(QStringLiteral("Rendering"), 0.6);
    // fail() publishes an error that belongs to no row: the running job goes on and its row keeps
    // its stage.
    controller->fail(QStringLiteral("Sharing is not configured."));
    EXPECT_EQ(stageOf(d), Stage::running);
    EXPECT_EQ(controller->state(), ExportController::State::failed(QStringLiteral("Sharing is not configured.")));
    EXPECT_DOUBLE_EQ(controller->progress(), 0);
    EXPECT_EQ(controller->log(), QString());
}

TEST_F(ExportControllerTest, AJobThatThrowsEndsFailedAndACancellationStaysCancelled)
{
    const QUuid thrower
        = enqueue(QStringLiteral("A"), [](QUuid, std::stop_token, ExportProgressReporter) -> QCoro::Task<void> {
              // The co_return after the throw is never reached, but it makes the lambda a
              // coroutine. Without it the exception would leave the plain call itself instead of
              // being stored in the task and rethrown when that is awaited.
              throw ExportError(ExportError::Kind::writerSetup);
              co_return;
          });
    // This job checks its token after the wait, so a cancellation leaves it as an exception and
    // not as a normal return.
    const QUuid cancelled = enqueue(
        QStringLiteral("B"), [this](QUuid, std::stop_token token, ExportProgressReporter) -> QCoro::Task<void> {
            co_await sleepFor(clock, 100ms);
            throwIfCancelled(token);
        });
    turn();
    // The row's text comes from the error's kind, as the job gave no message of its own.
    EXPECT_EQ(controller->task(thrower)->stage,
        ExportTask::Stage::failed(QStringLiteral("Could not configure the video writer.")));
    turn();
    controller->cancelTask(cancelled);
    advance(100ms);
    // The exception thrown by throwIfCancelled must not turn the cancelled row into a failed one.
    EXPECT_EQ(stageOf(cancelled), Stage::cancelled);
    EXPECT_EQ(controller->state(), ExportController::State::idle());
}

TEST_F(ExportControllerTest, DestroyedWithWorkQueued)
{
    const QUuid running = enqueue(QStringLiteral("A"), job(100ms));
    enqueue(QStringLiteral("B"), job(100ms));
    turn();
    ASSERT_EQ(jobs.started, QList<QUuid> { running });
    // Copies taken before the reset, since the controller cannot be asked for them afterwards.
    const std::stop_token token = jobs.tokens.value(running);
    const ExportProgressReporter reporter = jobs.reporters.value(running);

    controller.reset();
    // Destroying the controller asks the running job to stop, but does not wait for it.
    EXPECT_TRUE(token.stop_requested());
    // A reporter may be called after the controller has gone, and the call then has to do nothing.
    reporter(QStringLiteral("after"), 0.5);
    advance(100ms);
    advance(100ms);
    EXPECT_EQ(jobs.started, QList<QUuid> { running }) << "the queued job is never called";
    // The job still resumes at 100 ms, notes its end, finds its controller gone and returns
    // without calling it.
    EXPECT_EQ(jobs.finished, QList<QUuid> { running });
}

TEST_F(ExportControllerTest, OneNotificationPerPublishedChange)
{
    // The spies are attached before the first enqueue, so the counts below run from zero through
    // the whole life of one job.
    QSignalSpy state(controller.get(), &ExportController::stateChanged);
    QSignalSpy progress(controller.get(), &ExportController::progressChanged);
    QSignalSpy log(controller.get(), &ExportController::logChanged);
    QSignalSpy tasks(controller.get(), &ExportController::tasksChanged);

    const QUuid id = enqueue(QStringLiteral("A"), job(100ms));
    EXPECT_EQ(tasks.count(), 1);
    turn(); // row running; state exporting; progress and log already 0 and empty
    EXPECT_EQ(tasks.count(), 2);
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(progress.count(), 0);
    EXPECT_EQ(log.count(), 0);

    // One report changes the fraction, the log and the row, and sends one signal for each.
    jobs.reporters.value(id)(QStringLiteral("Rendering"), 0.5);
    EXPECT_EQ(progress.count(), 1);
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(tasks.count(), 3);
    // The message is the same and 0.4 lies below the 0.5 already reached, so no signal may be
    // sent.
    jobs.reporters.value(id)(QStringLiteral("Rendering"), 0.4); // changes nothing
    EXPECT_EQ(progress.count(), 1);
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(tasks.count(), 3);

    advance(100ms); // completed: row, progress 1.0, state done
    EXPECT_EQ(tasks.count(), 4);
    EXPECT_EQ(progress.count(), 2);
    EXPECT_EQ(state.count(), 2);

    controller->dismissResult(); // state, progress, log
    EXPECT_EQ(state.count(), 3);
    EXPECT_EQ(progress.count(), 3);
    // The second log signal is the clearing of "Rendering": completion kept the text, and
    // dismissing the result removes it.
    EXPECT_EQ(log.count(), 2);
    controller->dismissTask(id);
    EXPECT_EQ(tasks.count(), 5);
}
