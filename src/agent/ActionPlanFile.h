#pragma once

#include "agent/AgentActionPlan.h"
#include "agent/RequestOrigin.h"
#include "foundation/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

// The action plan file on disk: reading it safely, stamping the recorder's start into it
// and reading back the action runner's stamps. The file is shared with the agent's
// runner, which may rewrite it at any moment: every read takes the whole file afresh, and
// the stamp replaces it atomically, so a reader sees the old or the new content.
//
// Every function here blocks on the file: call it from a worker, never the GUI thread.
// A named pipe is refused without waiting for a writer, and a file over kMaxPlanBytes is
// refused without reading it whole.
namespace ombrix::agent {

constexpr qint64 kMaxPlanBytes = 1024 * 1024;

enum class ActionPlanFileErrorKind {
    // The file check of request files refused it (RequestFile.h); the message says why.
    refused,
    unreadable,
    notRegularFile,
    tooLarge,
};

class ActionPlanFileError final : public KindedError<ActionPlanFileErrorKind> {
public:
    using KindedError::KindedError;
    QString errorDomain() const override { return QStringLiteral("Ombrix.ActionPlanFile"); }
};

// The bytes of the file at `path`, opened without following a final symbolic link and
// without blocking; it must be a regular file of at most kMaxPlanBytes. Throws
// ActionPlanFileError.
QByteArray readPlanBytes(const QString &path);

// The plan file a request names, passed through the request-file check: its resolved path.
// Throws ActionPlanFileError (kind `refused`, with the check's message).
QString checkedPlanPath(const QUrl &url, const RequestOrigin &origin);

// The plan at `path`, decoded; throws ActionPlanFileError or ActionPlanError.
AgentActionPlan readActionPlan(const QString &path);
// The same, lenient: nothing when the file cannot be read or does not decode.
std::optional<AgentActionPlan> readActionPlanIfAny(const QString &path);

// The file as a generic JSON object: nothing when it is unreadable, not JSON or not an
// object (a bare array of steps included).
std::optional<QJsonObject> readActionPlanObject(const QString &path);

// Writes the recorder's start into the plan: "recording_started_at" and
// "recordingStartedAt" as seconds since 1970 (with a fraction) and
// "recording_start_source" = "ombrix_recorder_started", keeping every other key. A file
// that is unreadable, not JSON, not an object or not an action plan (a plan object
// whose steps decode) stays as it was. Read, change and replace atomically (QSaveFile);
// false when nothing was written.
bool stampActionPlanStart(const QString &path, const QDateTime &now);

// The runner's end: "action_runner_completed_at" = `seconds` (since 1970) and, when a
// step could not be played, "action_runner_error" = `error`; every other key stays.
bool stampActionRunnerEnd(const QString &path, double seconds, const std::optional<QString> &error);

// Removes the stamps of an earlier run (the recorder's start and the runner's end), so
// that a new run waits for its own; false when the file is no object or nothing changed.
bool clearRunStamps(const QString &path);

// The runner's stamps in a plan object.
// "action_runner_completed_at" or "actionRunnerCompletedAt" holding a number above 0 (or true).
bool actionRunnerCompleted(const QJsonObject &plan);
// "action_runner_error" holding a string that is not blank: the string trimmed.
std::optional<QString> actionRunnerError(const QJsonObject &plan);
// The recorder's start stamp, seconds since 1970: "recording_started_at", else
// "recordingStartedAt", when it is a number above 0.
std::optional<double> recordingStartedAt(const QJsonObject &plan);

// The request's forms of the above (nothing, false or no-op when the request names no
// plan or the check refuses the file).
struct RequestPlanFile {
    std::optional<QUrl> url;
    RequestOrigin origin;

    // The checked path, or nothing (with `error` filled when given).
    std::optional<QString> path(QString *error = nullptr) const;
    std::optional<AgentActionPlan> plan() const;
    std::optional<QJsonObject> object() const;
    bool stampStart(const QDateTime &now) const;
    bool runnerCompleted() const;
    std::optional<QString> runnerError() const;
};

} // namespace ombrix::agent
