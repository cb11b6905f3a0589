#pragma once

#include "settings/SettingsInstallation.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace ombrix::platform {
class DesktopOpener;
class Elevator;
} // namespace ombrix::platform

namespace ombrix::app {

// The state of the command-line tool's link and the sentence that explains it, and the
// outcome of an install or a remove (whether it worked, and the sentence to show): the
// values the settings window shows.
using CLIInstallerStatus = settings::CommandLineToolControl::Status;
using CLIInstallerOutcome = settings::CommandLineToolControl::Outcome;

// Makes the agents' tool, an install folder's bin/ombrix-cli, reachable from a shell
// through one symbolic link (cliInstallPath(), "/usr/local/bin/ombrix" or
// "/usr/local/bin/ombrix-staging") into the installed copy. Every call looks at the
// file system afresh. A link folder this user can write is changed in-process (a new
// link renamed over the old one); otherwise fixed programs run with administrator
// rights through the elevator, each given the paths as arguments. GUI thread; the
// elevated steps are awaited.
struct CLIInstaller {
    QString installPath; // empty: cliInstallPath()
    // This build's tool; none: the running install folder's bin/ombrix-cli.
    std::function<std::optional<QString>()> toolPath;
    bool requireInstalledApp = true;
    QString installedApp; // empty: the installed copy, /opt/<display name>
    QString commandName; // empty: cliCommandName()
    QString displayName; // empty: the bundle's display name
    platform::Elevator *elevator = nullptr; // none: pkexec
    std::function<bool(const QString &folder)> canWrite; // none: the folder's mode bits

    CLIInstallerStatus status() const;
    QCoro::Task<CLIInstallerOutcome> install() const;
    QCoro::Task<CLIInstallerOutcome> remove() const;

    // Shell command lines for the user to paste: they act on the installed copy's tool
    // and the link path, never on the running copy.
    QString installCommand() const;
    QString removeCommand() const;

    // "Docs": the share host's "/cli-docs" page in the browser; nothing when that is no URL.
    static void openDocumentation(platform::DesktopOpener &opener);
    // "Quick Start": the quick start that ships with the build ("share/ombrix/CLIQuickStart.md"
    // in `installFolder`, by default the running one) in the desktop's program for it; what
    // "Docs" opens when there is no such file.
    static void openQuickStart(platform::DesktopOpener &opener, const QString &installFolder = {});

    // Building blocks.
    static bool isSymbolicLink(const QString &path);
    // The link's destination, relative ones read from the link's folder, standardised
    // ("." and ".." and repeated separators removed, links not resolved).
    static std::optional<QString> symlinkDestination(const QString &path);
    bool isOmbrixTool(const QString &destination, const std::optional<QString> &tool) const;
    bool isInstallDirectoryWritable() const;

    // The values in use.
    QString resolvedInstallPath() const;
    QString resolvedCommandName() const;
    QString resolvedDisplayName() const;
    QString resolvedInstalledApp() const;
    QString installedTool() const; // <installed copy>/bin/ombrix-cli
    // The display name as it stands in the pasted commands' case patterns.
    QString namePattern() const;
    std::optional<QString> resolvedTool() const;
};

// The tool's path inside an install folder.
inline const QString kCLIToolInFolder = QStringLiteral("bin/ombrix-cli");

} // namespace ombrix::app
