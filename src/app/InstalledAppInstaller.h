#pragma once

#include "app/InstalledAppDecision.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace ombrix::platform {
class Elevator;
}

namespace ombrix::app {

// Copies the running install folder into the installed location: a hidden staging
// copy ".Ombrix.installing." + UUID beside the target, the old copy to the Trash, the
// staging copy renamed into place. A step that fails removes the staging copy. When
// the target's folder is not the user's to write, the steps run once through the
// fixed install program with administrator rights, as an argument vector; that
// program keeps the old copy beside the target (root-owned files cannot be emptied
// from the user's Trash). File work runs on a worker.
struct InstalledAppInstaller {
    platform::Elevator *elevator = nullptr; // none: pkexec
    std::function<bool(const QString &folder)> canWrite; // none: the folder's mode bits
    // The fixed install program; empty: the installed copy's, else this copy's.
    QString installProgram;

    // Nothing on success, else the failure's description.
    QCoro::Task<std::optional<QString>> install(InstalledAppDecision decision, InstalledAppPaths paths) const;

    // <install folder>/lib/ombrix/ombrix-install.
    static QString installProgramOf(const QString &installFolder);
    // The plain copy (no elevation), for the worker; the staging copy is removed on
    // failure.
    static std::optional<QString> installAsUser(const QString &current, const QString &target);
    // Copies a folder tree: folders, regular files (with their permissions) and
    // symbolic links as links; anything else is an error.
    static std::optional<QString> copyTree(const QString &from, const QString &to);
};

// Starts <installed>/bin/ombrix detached. `beforeStart` runs first (this instance
// closes its single-instance channel there, so the new one does not hand over to
// it). Nothing on success.
std::optional<QString> openInstalledCopy(const QString &installed, const std::function<void()> &beforeStart);

} // namespace ombrix::app
