/*
 * Runs a program as a child process without blocking the caller, either directly or through
 * pkexec, and tells whether a folder can be written without that detour. The elevated path puts
 * the program in front of its arguments, hands both to the plain runner and then refines the
 * result by pkexec's exit codes. The folder check stands apart and shares no state with it.
 */
#include "platform/Elevator.h"

#include <QCoroProcess>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace ombrix::platform {

namespace {

class PkexecElevator final : public Elevator {
public:
    QCoro::Task<ElevationResult> run(QString program, QStringList arguments) override
    {
        const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        if (pkexec.isEmpty()) {
            ElevationResult missing;
            missing.error = QStringLiteral("pkexec is not installed.");
            co_return missing;
        }
        auto running = runProgram(pkexec, QStringList { program } + arguments);
        ElevationResult result = co_await std::move(running);
        // The runner has marked each non-zero code as failed; pkexec's 126 (dialog dismissed) and
        // 127 (not authorised) get kinds of their own, other results pass unchanged.
        if (result.exitCode == 126)
            result.kind = ElevationResult::Kind::dismissed;
        else if (result.exitCode == 127)
            result.kind = ElevationResult::Kind::denied;
        co_return result;
    }
};

} // namespace

QCoro::Task<ElevationResult> runProgram(QString program, QStringList arguments)
{
    ElevationResult result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    auto started = qCoro(process).start(program, arguments);
    if (!co_await std::move(started)) {
        result.error = process.errorString();
        co_return result;
    }
    auto finished = qCoro(process).waitForFinished(-1);
    co_await std::move(finished);
    result.output = process.readAll();
    // After a crash exitCode() means nothing, so -1 takes its place and the kind becomes failed.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.kind = result.exitCode == 0 ? ElevationResult::Kind::succeeded : ElevationResult::Kind::failed;
    co_return result;
}

Elevator &Elevator::system()
{
    static PkexecElevator elevator;
    return elevator;
}

bool canWriteWithoutElevation(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat st { };
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Passing access() is not enough: the mode bits below must agree. For root, access() passes on
    // another user's 0755 folder, yet the missing write bit for others gives false.
    if (::access(path.constData(), W_OK | X_OK) != 0)
        return false;
    const uid_t uid = ::geteuid();
    // One class decides, as in the kernel: owner, then group, then others. An owner without the
    // write bit is refused even if others have it.
    if (st.st_uid == uid)
        return (st.st_mode & S_IWUSR) != 0;
    bool inGroup = st.st_gid == ::getegid();
    if (!inGroup) {
        const int count = ::getgroups(0, nullptr);
        std::vector<gid_t> groups(count > 0 ? size_t(count) : 0);
        // The group list counts only if the second call returns as many entries as the first
        // announced.
        if (count > 0 && ::getgroups(count, groups.data()) == count) {
            for (gid_t g : groups)
                inGroup = inGroup || g == st.st_gid;
        }
    }
    if (inGroup)
        return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

} // namespace ombrix::platform
