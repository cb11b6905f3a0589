/*
 * Puts the running install folder at the installed location and, as a separate step for the
 * caller, starts the copy found there. install() chooses its route by whether the target's parent
 * folder can be written: installAsUser() on a worker thread, or the install program run through
 * the elevator. Failures travel as a sentence to show, and an empty optional means success.
 */
#include "app/InstalledAppInstaller.h"

#include "app/AppLog.h"
#include "foundation/WorkerPool.h"
#include "platform/Elevator.h"
#include "platform/UpdatePackage.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtConcurrent>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::app {

QString InstalledAppInstaller::installProgramOf(const QString &installFolder)
{
    return QDir(installFolder).filePath(QStringLiteral("lib/ombrix/ombrix-install"));
}

std::optional<QString> InstalledAppInstaller::copyTree(const QString &from, const QString &to)
{
    return platform::copyInstallTree(from, to);
}

std::optional<QString> InstalledAppInstaller::installAsUser(const QString &current, const QString &target)
{
    const QString parent = QFileInfo(target).path();
    // Staging beside the target keeps the final rename within one folder, so the new copy appears
    // there whole instead of file by file. The UUID keeps two runs from sharing a staging folder.
    const QString staging = QDir(parent).filePath(
        QStringLiteral(".Ombrix.installing.") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const auto discardStaging = [&] { QDir(staging).removeRecursively(); };
    // The copy is finished before the existing one is touched, so a failure here leaves the target
    // as it was.
    if (auto error = copyTree(current, staging)) {
        discardStaging();
        return error;
    }
    // exists() follows links and is false for a dangling one, so the link itself is tested too.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        // The Trash lives in the data folder, which Qt does not create itself.
        // Without it Qt's Trash can land relative to the working folder: refuse then.
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (!QDir::isAbsolutePath(dataHome) || !QDir().mkpath(dataHome) || !QFile::moveToTrash(target)) {
            discardStaging();
            return QStringLiteral("The previous copy at %1 could not be moved to the Trash.").arg(target);
        }
    }
    if (::rename(QFile::encodeName(staging).constData(), QFile::encodeName(target).constData()) != 0) {
        // Read before the cleanup, whose own system calls can overwrite errno.
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        discardStaging();
        return QStringLiteral("Could not move the new copy to %1: %2").arg(target, reason);
    }
    return std::nullopt;
}

// Both arguments are taken by value because the coroutine can outlive the caller's objects while
// it is suspended.
QCoro::Task<std::optional<QString>> InstalledAppInstaller::install(
    InstalledAppDecision decision, InstalledAppPaths paths) const
{
    const QString target = QDir::cleanPath(QFileInfo(paths.installed).absoluteFilePath());
    const QString current = decision.currentURL;
    const QString parent = QFileInfo(target).path();
    const bool writable = canWrite ? canWrite(parent) : platform::canWriteWithoutElevation(parent);
    if (writable) {
        // The lambda owns copies of both paths, so the worker shares no strings by reference with
        // the coroutine.
        auto copying = QtConcurrent::run(workerPool(), [current, target] { return installAsUser(current, target); });
        co_return co_await std::move(copying);
    }
    QString program = installProgram;
    if (program.isEmpty()) {
        // Without a configured program, the installed copy's own is preferred; on a first install
        // there is none, and the running copy's is used.
        program = installProgramOf(target);
        if (!QFileInfo(program).isExecutable())
            program = installProgramOf(current);
    }
    qCInfo(lcApp).noquote() << "installing the running copy with administrator rights into" << target;
    platform::Elevator &run = elevator ? *elevator : platform::Elevator::system();
    auto running = run.run(program, { QStringLiteral("install-copy"), current, target });
    const platform::ElevationResult result = co_await std::move(running);
    using Kind = platform::ElevationResult::Kind;
    switch (result.kind) {
    case Kind::succeeded:
        co_return std::nullopt;
    case Kind::dismissed:
    case Kind::denied:
        co_return QStringLiteral("Administrator authorization was cancelled or failed.");
    case Kind::notStarted:
        co_return result.error;
    // Only this case goes on below, where the program's own output explains the failure. With
    // blank output and exit code 3 the message is "The install program ended with status 3."
    case Kind::failed:
        break;
    }
    const QString output = QString::fromUtf8(result.output).trimmed();
    co_return output.isEmpty() ? QStringLiteral("The install program ended with status %1.").arg(result.exitCode)
                               : output;
}

std::optional<QString> openInstalledCopy(const QString &installed, const std::function<void()> &beforeStart)
{
    const QString program = QDir(installed).filePath(QStringLiteral("bin/ombrix"));
    if (!QFileInfo(program).isExecutable())
        return QStringLiteral("%1 is not a program that can be started.").arg(program);
    // Runs after the check, so a missing program does not trigger it, but before the start, so it
    // has already happened if starting fails.
    if (beforeStart)
        beforeStart();
    if (!QProcess::startDetached(program, {}, installed)) {
        return QStringLiteral("Could not start %1.").arg(program);
    }
    return std::nullopt;
}

} // namespace ombrix::app
