#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace ombrix::platform {

// The outcome of one step run with administrator rights.
struct ElevationResult {
    enum class Kind { succeeded, failed, dismissed, denied, notStarted };
    Kind kind = Kind::notStarted;
    int exitCode = -1;
    QByteArray output; // standard output and error together
    QString error; // why it did not start, when it did not
};

// Runs one fixed program with administrator rights, given as an argument vector
// (never a shell string). GUI thread; the run is awaited, the event loop keeps going.
class Elevator {
public:
    virtual ~Elevator() = default;
    virtual QCoro::Task<ElevationResult> run(QString program, QStringList arguments) = 0;

    // pkexec: its exit 126 is a dismissed dialog, 127 a refusal.
    static Elevator &system();
};

// Runs a program as the calling user with its output and errors on one channel, and
// reports its exit as an elevation would (used by pkexec's run and the fake's).
QCoro::Task<ElevationResult> runProgram(QString program, QStringList arguments);

// Whether this user can create and rename entries in `folder` without elevation:
// the folder's mode bits grant it (owner, group or others, as for an unprivileged
// user) and the kernel agrees. A folder that only the superuser's override would
// let us write counts as not writable, so root-owned install folders take the
// elevated path for everyone.
bool canWriteWithoutElevation(const QString &folder);

} // namespace ombrix::platform
