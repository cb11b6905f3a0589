#pragma once

#include "api/RemoteAPIClient.h"
#include "export/ExportTask.h"
#include "foundation/Clock.h"
#include "render/ExportPresets.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace ombrix::editor {
class EditorState;
}

namespace ombrix::exporting {

struct ExportServices;
enum class SocialPlatform;

class ExportController;

// Work reports progress with this ceiling, so that only completion shows 100 %.
inline constexpr double kProgressCeiling = 0.99;

// A job's handle on its own task row. Reports reach the controller only while that
// task is the running one: once it is cancelled, or the controller is gone, they
// are dropped. Callable from any thread; reports made off the controller's thread
// are delivered on it, in order.
class ExportProgressReporter {
public:
    ExportProgressReporter() = default;
    ExportProgressReporter(ExportController *controller, const QUuid &taskId);

    void report(const std::optional<QString> &message, double fraction, double ceiling = kProgressCeiling) const;
    void operator()(const std::optional<QString> &message, double fraction) const { report(message, fraction); }
    QUuid taskId() const { return m_taskId; }

private:
    QPointer<ExportController> m_controller;
    QThread *m_thread = nullptr;
    QUuid m_taskId;
};

// One queued job: a coroutine on the GUI thread that receives its task id, a token
// that is asked to stop when the task is cancelled, and its progress reporter. It
// awaits its heavy work on other threads, reports its end through completeTask()
// or failTask(), and ends early when its token stops. Cancellation is cooperative:
// the queue never kills a job.
using ExportJob = std::function<QCoro::Task<void>(QUuid taskId, std::stop_token, ExportProgressReporter)>;

// The object behind every export, share, share update and social post: a list of
// task rows and one serial queue whose worker runs the jobs one after another on
// the GUI thread. `state`, `progress`, `log` and `tasks` are published: each change
// is announced once by its signal.
//
// Promises beyond the plain queue:
// - a cancelled task stays cancelled: later progress, completion or failure of its
//   job change neither its row nor the published values;
// - a replaced worker (after cancelling the running task or cancelAll()) never
//   touches the running id, the pending work or the handle of its successor;
// - a controller destroyed with work queued asks its running job to stop, drops
//   the pending ones, and nothing touches it afterwards.
class ExportController : public QObject {
    Q_OBJECT
    Q_PROPERTY(ombrix::exporting::ExportController::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString log READ log NOTIFY logChanged)
    Q_PROPERTY(QList<ombrix::exporting::ExportTask> tasks READ tasks NOTIFY tasksChanged)
public:
    // Idle; exporting with the running task's title; done with the exported file;
    // shared with the share link; failed with the failure message. Between tasks it
    // keeps what the last job left until the next task starts or the result is
    // dismissed.
    struct State {
        enum class Case { idle, exporting, done, shared, failed };
        Case kind = Case::idle;
        QString text; // exporting: the title; failed: the message
        QUrl url; // done, shared

        static State idle() { return {}; }
        static State exporting(const QString &title) { return { Case::exporting, title, {} }; }
        static State done(const QUrl &file) { return { Case::done, {}, file }; }
        static State shared(const QUrl &link) { return { Case::shared, {}, link }; }
        static State failed(const QString &message) { return { Case::failed, message, {} }; }

        friend bool operator==(const State &, const State &) = default;
    };

    // The last hosted share, kept for the share flows: what a later update or unshare
    // of the same share uses. Plain fields, not published.
    struct LastHostedShare {
        // The take the share was made of.
        std::optional<QUuid> recordingID;
        QPointer<api::RemoteAPIClient> api;
        std::optional<QString> token;
        std::optional<QUrl> url;
        std::optional<QString> permission;
        std::optional<QString> videoID;
    };

    explicit ExportController(Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~ExportController() override;

    State state() const { return m_state; }
    std::optional<QUuid> stateRecordingID() const { return m_stateRecordingID; }
    double progress() const { return m_progress; }
    QString log() const { return m_log; }
    const QList<ExportTask> &tasks() const { return m_tasks; }
    std::optional<ExportTask> task(const QUuid &id) const;
    std::optional<QUuid> currentRunningID() const { return m_currentRunningID; }
    bool hasWorker() const { return m_queueWorker.has_value(); }

    // Adds a queued row and queues `job`; returns the row's id, which the job
    // receives. The job never starts inside this call, only on a later turn of the
    // event loop.
    // `recordingID` names the take the job works on (none: no take of the library).
    QUuid enqueue(const QString &title, const QString &subtitle, const ExportTask::Kind &kind, ExportJob job,
        const std::optional<QUuid> &recordingID = std::nullopt);
    // The take a task was queued for.
    std::optional<QUuid> taskRecordingID(const QUuid &taskId) const;
    // The take whose work `state` reports: the running task's, or the finished one's
    // whose result it keeps, or the take a refusal was about; none while idle or for
    // work of no take.

    // The running task's progress: min(ceiling, max(fraction, 0)), never lowering
    // `progress` or the row's; a message replaces `log` and the row's running line.
    // Dropped unless `taskId` is the running task.
    void reportProgress(
        const QUuid &taskId, const std::optional<QString> &message, double fraction, double ceiling = kProgressCeiling);
    // Marks the row succeeded at 1.0; when it is the running task (or none runs),
    // `progress` becomes 1.0 and `state` done or shared. A cancelled row ignores it.
    void completeTask(const QUuid &taskId, const ExportTask::SuccessOutcome &outcome);
    // Marks the row failed; when it is the running task (or none runs), `state`
    // becomes failed. A cancelled row ignores it.
    void failTask(const QUuid &taskId, const QString &message);
    // Cancels a queued or running task. A queued job is never called; a running job
    // is asked to stop and the next pending job starts at once without waiting for
    // it. With nothing left to run, `state` becomes idle and `progress` 0. Finished
    // rows stay as they are.
    void cancelTask(const QUuid &taskId);
    // Removes a succeeded, failed or cancelled row; queued and running rows stay.
    void dismissTask(const QUuid &taskId);
    // Clears a finished result (failed, done, shared) to idle, progress 0, empty log.
    void dismissResult();
    // Stops the running job, drops all pending work, marks every queued or running
    // row cancelled; `state` idle, `progress` 0.
    void cancelAll();
    // A refusal before anything is queued: `progress` 0, `log` empty, `state` failed.
    // Leaves every task, a running one included, as it is.
    void fail(const QString &message, const std::optional<QUuid> &recordingID = std::nullopt);

    // --- Exporting the open take ---------------------------------------------------
    // Replaces what exports use (ExportEntry.h); empty members keep their defaults.
    void setServices(const ExportServices &services);
    // What exports and shares use now, defaults filled in. Jobs keep the one they were
    // queued with.
    std::shared_ptr<const ExportServices> services();
    // Freezes the editor's take (its settings read now, on the GUI thread), resolves
    // the profile, sends "desktop_export_started" and queues one task titled
    // "<kind name> · <profile summary>"; returns once it is queued. The job samples
    // the snapshot and renders it off the GUI thread, moves the file and its
    // companion to `destination` (when given), puts the file on the clipboard (when
    // asked), completes the task and sends "desktop_export_completed"; a failure
    // fails the task and sends "desktop_export_failed". A cancelled job ends
    // quietly: nothing moved, copied, completed or reported as failed.
    void exportTake(const editor::EditorState &editor, const std::optional<QUrl> &voiceoverAudio, ExportKind kind,
        const ExportSettings &settings, bool copyToClipboard, const std::optional<QUrl> &destination);

    // Freezes the take, sends "desktop_social_export_started" and queues one task titled
    // "<platform> · <profile summary>", subtitle the platform's name. The job renders the
    // platform's kind under the settings, completes the task with the file (left where the
    // renderer put it), sends "desktop_social_export_completed" and hands the file over:
    // for Messages to the desktop's mail composer as an attachment, revealed in its folder
    // when no composer answers; for the others revealed, then the platform's compose page
    // opened. A failed render fails the task, sends "desktop_social_export_failed" and
    // opens nothing; a cancelled one ends quietly.
    void postToSocial(const editor::EditorState &editor, const std::optional<QUrl> &voiceoverAudio,
        SocialPlatform platform, const ExportSettings &settings);

    LastHostedShare lastHostedShare;

Q_SIGNALS:
    void stateChanged();
    void progressChanged();
    void logChanged();
    void tasksChanged();

private:
    struct PendingWork {
        QUuid taskID;
        ExportJob run;
    };
    struct Worker {
        quint64 generation = 0;
        std::stop_source stop;
    };

    static QCoro::Task<void> runQueue(QPointer<ExportController> self, quint64 generation);

    void startWorker();
    bool isCurrentWorker(quint64 generation) const;
    void beginTask(const QUuid &taskId);
    qsizetype indexOf(const QUuid &taskId) const;
    bool isCancelled(qsizetype index) const;
    void setState(const State &state);
    void setProgress(double progress);
    void setLog(const QString &log);

    Clock &m_clock;
    std::shared_ptr<const ExportServices> m_services;
    State m_state;
    double m_progress = 0;
    QString m_log;
    QList<ExportTask> m_tasks;
    QHash<QUuid, QUuid> m_taskRecordings;
    std::optional<QUuid> m_stateRecordingID;
    QList<PendingWork> m_pending;
    std::optional<Worker> m_queueWorker;
    quint64 m_nextGeneration = 1;
    std::optional<QUuid> m_currentRunningID;
};

} // namespace ombrix::exporting

Q_DECLARE_METATYPE(ombrix::exporting::ExportController::State)
