/*
 * Links the bundled command-line tool into a command folder, removes that link and reports its
 * state. Empty settings are replaced by configured defaults in the resolved getters. status()
 * reads the disk afresh on every call; install() consults it first to refuse paths it must not
 * replace, makes the link directly or through an elevator, then calls it again, so success means
 * the link was seen to point at the tool. remove() deletes only a link whose target isOmbrixTool()
 * accepts. installCommand() and removeCommand() express similar checks as shell text.
 */
#include "app/CLIInstaller.h"

#include "api/Configuration.h"
#include "app/AppLog.h"
#include "app/UpdateInstaller.h"
#include "platform/BundleInfo.h"
#include "platform/DesktopOpener.h"
#include "platform/Elevator.h"
#include "platform/UpdatePackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ombrix::app {

namespace {

const QString kBacktick = QStringLiteral("`");
const QString kAuthorizationFailed = QStringLiteral("Administrator authorization was cancelled or failed.");

// Makes paths comparable as text: absolute, with "." and ".." and doubled slashes folded, so
// "/opt/a/../b" becomes "/opt/b". Symbolic links are not resolved, which keeps the path of a link
// distinct from that of its target.
QString standardised(const QString &path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

// Something is at `path` when the system follows links to it.
bool existsFollowingLinks(const QString &path)
{
    struct stat st { };
    // A dangling link gives false, so callers pair this with isSymbolicLink() before they take a
    // path as free.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    // QFileInfo follows links, so a link to an executable passes; isFile() rules out folders,
    // which usually carry the execute bit too.
    return info.isFile() && info.isExecutable();
}

// The name becomes part of a temporary link's file name, so it must not lead to another folder; a
// null character would end the path early in the system calls.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Reads errno, so it must be called before anything else that can change it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Expects a result that did not succeed. A dismissed or denied request gets the fixed text, one
// that never started gives its own error if it has one, and otherwise the command's trimmed output
// is shown.
QString elevationFailure(const platform::ElevationResult &result)
{
    using Kind = platform::ElevationResult::Kind;
    if (result.kind == Kind::dismissed || result.kind == Kind::denied)
        return kAuthorizationFailed;
    if (result.kind == Kind::notStarted)
        return result.error.isEmpty() ? kAuthorizationFailed : result.error;
    const QString output = QString::fromUtf8(result.output).trimmed();
    return output.isEmpty() ? QStringLiteral("CLI install command failed.") : output;
}

} // namespace

QString CLIInstaller::namePattern() const
{
    // Quoted, so that a blank (which would end the pattern word: "Ombrix[ ]Staging" is a
    // syntax error in sh) or a pattern character in the name stands for itself.
    return shellQuoted(resolvedDisplayName());
}

QString CLIInstaller::resolvedInstallPath() const
{
    return standardised(installPath.isEmpty() ? api::cliInstallPath() : installPath);
}

QString CLIInstaller::resolvedCommandName() const
{
    return commandName.isEmpty() ? api::cliCommandName() : commandName;
}

QString CLIInstaller::resolvedDisplayName() const
{
    return displayName.isEmpty() ? api::bundleDisplayName() : displayName;
}

QString CLIInstaller::resolvedInstalledApp() const
{
    return standardised(installedApp.isEmpty() ? api::installedAppURL().toLocalFile() : installedApp);
}

// The tool inside the installed application's folder, which need not be the copy now running;
// resolvedTool() gives that one.
QString CLIInstaller::installedTool() const
{
    return QDir(resolvedInstalledApp()).filePath(kCLIToolInFolder);
}

// The toolPath hook, when set, decides alone and may answer that there is no tool. The default
// path is built without looking at the disk, so status() and install() check that it is
// executable.
std::optional<QString> CLIInstaller::resolvedTool() const
{
    if (toolPath)
        return toolPath();
    return QDir(platform::BundleInfo::installFolder()).filePath(kCLIToolInFolder);
}

void CLIInstaller::openDocumentation(platform::DesktopOpener &opener)
{
    const QUrl url(
        api::infoPlistString(QStringLiteral("OmbrixShareHost"), QString::fromLatin1(api::defaults::kShareHost))
            + QStringLiteral("/cli-docs"),
        QUrl::StrictMode);
    // A host setting without a scheme makes a relative URL; then nothing is opened.
    if (url.isValid() && !url.isRelative())
        opener.openURL(url);
}

void CLIInstaller::openQuickStart(platform::DesktopOpener &opener, const QString &installFolder)
{
    const QString folder = installFolder.isEmpty() ? platform::BundleInfo::installFolder() : installFolder;
    const QString quickStart = QDir(folder).filePath(QStringLiteral("share/ombrix/CLIQuickStart.md"));
    if (QFileInfo(quickStart).isFile())
        opener.openURL(QUrl::fromLocalFile(quickStart));
    else
        openDocumentation(opener);
}

// lstat looks at the link itself, so a dangling link counts as well.
bool CLIInstaller::isSymbolicLink(const QString &path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<QString> CLIInstaller::symlinkDestination(const QString &path)
{
    const auto text = platform::readLinkText(path);
    if (!text)
        return std::nullopt;
    // A relative target is read from the link's own folder, as the system does: "../lib/x" in
    // "/usr/local/bin/ombrix" gives "/usr/local/lib/x". One link is followed, not a chain.
    const QString destination
        = text->startsWith(QLatin1Char('/')) ? *text : QFileInfo(path).path() + QLatin1Char('/') + *text;
    return standardised(destination);
}

// Decides by path text alone, so a link to a copy that has since been deleted is still recognised
// and can be repaired or removed. The leading slash in the suffixes makes the folder name match
// whole: "/MyOmbrix/" does not pass as "/Ombrix/".
bool CLIInstaller::isOmbrixTool(const QString &destination, const std::optional<QString> &tool) const
{
    const QString p = standardised(destination);
    return (tool && p == standardised(*tool)) || p == installedTool()
        || p.endsWith(QStringLiteral("/Ombrix/") + kCLIToolInFolder)
        || p.endsWith(QStringLiteral("/Ombrix Staging/") + kCLIToolInFolder);
}

bool CLIInstaller::isInstallDirectoryWritable() const
{
    const auto writable = [this](const QString &folder) {
        return canWrite ? canWrite(folder) : platform::canWriteWithoutElevation(folder);
    };
    const QString folder = QFileInfo(resolvedInstallPath()).path();
    if (QFileInfo(folder).isDir())
        return writable(folder);
    // When the folder is missing, its parent decides, since that is where it would have to be
    // created.
    return writable(QFileInfo(folder).path());
}

// The order of the checks matters: each return relies on the earlier ones having ruled out their
// cases, and install() passes the detail text on when it refuses.
CLIInstallerStatus CLIInstaller::status() const
{
    using State = CLIInstallerStatus::State;
    const QString command = kBacktick + resolvedCommandName() + kBacktick;
    const QString path = resolvedInstallPath();
    const std::optional<QString> tool = resolvedTool();
    if (!tool || !isExecutableFile(*tool))
        return { State::missingBundledCLI,
            QStringLiteral("This Ombrix build does not include the command-line tool.") };
    if (requireInstalledApp && standardised(*tool) != installedTool()) {
        return { State::appNotInstalled,
            QStringLiteral("Move ") + resolvedDisplayName() + QStringLiteral(" to ") + resolvedInstalledApp()
                + QStringLiteral(" before installing the CLI so the ") + command
                + QStringLiteral(" command keeps working after this copy is moved or deleted.") };
    }
    // Both probes are needed: a dangling link does not exist when followed, yet it occupies the
    // path and must not be reported as not installed.
    const bool isLink = isSymbolicLink(path);
    const bool exists = existsFollowingLinks(path);
    if (!exists && !isLink) {
        return { State::notInstalled,
            command + QStringLiteral(" is included with ") + resolvedDisplayName()
                + QStringLiteral(" but is not installed in ") + QFileInfo(path).path() + QStringLiteral(".") };
    }
    const std::optional<QString> destination = symlinkDestination(path);
    if (!destination) {
        // With no target to read, something that exists and is not a link is a foreign file;
        // everything else here is a link that could not be read.
        if (!exists || isLink) {
            return { State::blockedByExistingSymlink,
                QStringLiteral("Could not read the ") + path
                    + QStringLiteral(" symlink target. Move it before installing the bundled ") + resolvedCommandName()
                    + QStringLiteral(" CLI.") };
        }
        return { State::blockedByExistingFile,
            path
                + QStringLiteral(
                    " already exists and is not a symlink. Move it before installing the bundled Ombrix CLI.") };
    }
    // Must come before the isOmbrixTool() test, which accepts this tool too and would report a
    // good link as needing repair.
    if (*destination == standardised(*tool)) {
        return { State::installed,
            command
                + QStringLiteral(
                    " is installed and points at this Ombrix app. It updates automatically when Ombrix updates.") };
    }
    if (isOmbrixTool(*destination, tool)) {
        return { State::needsRepair,
            command + QStringLiteral(" points at another Ombrix app. Repair to use this Ombrix build.") };
    }
    return { State::blockedByExistingSymlink,
        path + QStringLiteral(" points at ") + *destination
            + QStringLiteral(", not a bundled Ombrix CLI. Move it before installing the bundled ")
            + resolvedCommandName() + QStringLiteral(" CLI.") };
}

// The coroutine keeps using this object after each co_await, so the installer and its elevator
// must outlive the returned task.
QCoro::Task<CLIInstallerOutcome> CLIInstaller::install() const
{
    using State = CLIInstallerStatus::State;
    const std::optional<QString> tool = resolvedTool();
    // Tested ahead of status(), which would also refuse, so that the message can say where to
    // download an installer.
    if (!tool || !isExecutableFile(*tool)) {
        const QString site = api::infoPlistString(QStringLiteral("OmbrixDownloadURL"),
            QString::fromLatin1(api::defaults::kShareHost) + QStringLiteral("/download"));
        co_return CLIInstallerOutcome { false,
            QStringLiteral("This Ombrix build does not contain ") + kCLIToolInFolder
                + QStringLiteral(". Download the latest installer from ") + site + QStringLiteral(".") };
    }
    const QString path = resolvedInstallPath();
    // The name must equal the last part of the install path, as the temporary link and the
    // messages use the name while the final link uses the path.
    if (!isPlainFileName(resolvedCommandName()) || QFileInfo(path).fileName() != resolvedCommandName()) {
        co_return CLIInstallerOutcome { false,
            QStringLiteral("The command name \"%1\" is not a plain file name.").arg(resolvedCommandName()) };
    }
    // notInstalled, needsRepair and installed go on; in the last case the link is simply made
    // again.
    const CLIInstallerStatus before = status();
    if (before.state == State::appNotInstalled || before.state == State::blockedByExistingFile
        || before.state == State::blockedByExistingSymlink || before.state == State::missingBundledCLI)
        co_return CLIInstallerOutcome { false, before.detail };
    const QString folder = QFileInfo(path).path();
    const QString target = standardised(*tool);
    if (isInstallDirectoryWritable()) {
        // As `ln -sfn`: a new link beside the old one, renamed over it in one step.
        if (!QDir().mkpath(folder))
            co_return CLIInstallerOutcome { false, QStringLiteral("Could not create %1.").arg(folder) };
        // The temporary link lies in the same folder because rename() cannot cross file systems;
        // the UUID keeps it clear of leftovers and of other runs.
        const QString fresh = QDir(folder).filePath(QStringLiteral(".") + resolvedCommandName() + QStringLiteral(".")
            + QUuid::createUuid().toString(QUuid::WithoutBraces));
        // symlink() fails if the name exists and cannot replace an old link, hence the rename that
        // follows. The target is absolute, so the link does not depend on its own folder.
        if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(fresh).constData()) != 0)
            co_return CLIInstallerOutcome { false, QStringLiteral("Could not create the link: ") + systemError() };
        // rename() replaces the old link itself, not what it points at, and the command is never
        // missing in between.
        if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) != 0) {
            // The reason is saved before unlink() can overwrite errno.
            const QString reason = systemError();
            ::unlink(QFile::encodeName(fresh).constData());
            co_return CLIInstallerOutcome { false, QStringLiteral("Could not create the link: ") + reason };
        }
    } else {
        platform::Elevator &run = elevator ? *elevator : platform::Elevator::system();
        qCInfo(lcApp).noquote() << "linking the command-line tool with administrator rights at" << path;
        if (!QFileInfo(folder).isDir()) {
            // Arguments go as a list, so paths need no shell quoting here, and "--" stops any of
            // them from being read as an option.
            auto making = run.run(QStringLiteral("/bin/mkdir"), { QStringLiteral("-p"), QStringLiteral("--"), folder });
            const platform::ElevationResult made = co_await std::move(making);
            if (made.kind != platform::ElevationResult::Kind::succeeded)
                co_return CLIInstallerOutcome { false, elevationFailure(made) };
        }
        // With -n, an existing link to a folder is replaced; without it, ln would put the new link
        // inside that folder.
        auto linking
            = run.run(QStringLiteral("/bin/ln"), { QStringLiteral("-sfn"), QStringLiteral("--"), target, path });
        const platform::ElevationResult linked = co_await std::move(linking);
        if (linked.kind != platform::ElevationResult::Kind::succeeded)
            co_return CLIInstallerOutcome { false, elevationFailure(linked) };
    }
    // The disk is asked again rather than the calls trusted; any state but installed is returned
    // as a failure with its own detail.
    const CLIInstallerStatus after = status();
    if (after.state == State::installed) {
        co_return CLIInstallerOutcome { true,
            QStringLiteral("The ") + kBacktick + resolvedCommandName() + kBacktick
                + QStringLiteral(" command is available at ") + path
                + QStringLiteral(". Open a new terminal window if your shell cached PATH lookups.") };
    }
    co_return CLIInstallerOutcome { false, after.detail };
}

QCoro::Task<CLIInstallerOutcome> CLIInstaller::remove() const
{
    const QString path = resolvedInstallPath();
    const QString command = kBacktick + resolvedCommandName() + kBacktick;
    // Nothing at the path counts as success, so removing twice does no harm. A dangling link goes
    // on to be removed.
    if (!existsFollowingLinks(path) && !isSymbolicLink(path)) {
        co_return CLIInstallerOutcome { true,
            QStringLiteral("The ") + command + QStringLiteral(" command was not installed at ") + path
                + QStringLiteral(".") };
    }
    if (!isSymbolicLink(path))
        co_return CLIInstallerOutcome { false,
            path + QStringLiteral(" exists and is not a symlink. Leaving it in place.") };
    const std::optional<QString> destination = symlinkDestination(path);
    if (!destination) {
        co_return CLIInstallerOutcome { false,
            QStringLiteral("Could not read the ") + path + QStringLiteral(" symlink target. Leaving it in place.") };
    }
    // The running copy's tool is passed too, so its link is recognised even when the copy lies
    // outside the known folders.
    if (!isOmbrixTool(*destination, resolvedTool())) {
        co_return CLIInstallerOutcome { false,
            path + QStringLiteral(" points at ") + *destination
                + QStringLiteral(", not a bundled Ombrix CLI. Leaving it in place.") };
    }
    if (!isPlainFileName(resolvedCommandName()) || QFileInfo(path).fileName() != resolvedCommandName()) {
        co_return CLIInstallerOutcome { false,
            QStringLiteral("The command name \"%1\" is not a plain file name.").arg(resolvedCommandName()) };
    }
    if (isInstallDirectoryWritable()) {
        // unlink() removes the link and leaves the tool. ENOENT means that it vanished in the
        // meantime, which is the wanted result.
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            co_return CLIInstallerOutcome { false, QStringLiteral("Could not remove the link: ") + systemError() };
    } else {
        platform::Elevator &run = elevator ? *elevator : platform::Elevator::system();
        auto removing = run.run(QStringLiteral("/bin/rm"), { QStringLiteral("-f"), QStringLiteral("--"), path });
        const platform::ElevationResult removed = co_await std::move(removing);
        if (removed.kind != platform::ElevationResult::Kind::succeeded)
            co_return CLIInstallerOutcome { false, elevationFailure(removed) };
    }
    // Checked for both ways of removal, since rm -f also reports success when the file was already
    // gone.
    if (!existsFollowingLinks(path) && !isSymbolicLink(path)) {
        co_return CLIInstallerOutcome { true,
            QStringLiteral("Removed the ") + command + QStringLiteral(" command from ") + path + QStringLiteral(".") };
    }
    co_return CLIInstallerOutcome { false, QStringLiteral("Could not remove ") + path + QStringLiteral(".") };
}

QString CLIInstaller::installCommand() const
{
    // The command links the installed application's tool, not that of the running copy, so its
    // first step tests that this file is there.
    const QString t = shellQuoted(installedTool());
    const QString r = resolvedInstallPath();
    const QString l = shellQuoted(r);
    const QString f = shellQuoted(QFileInfo(r).path());
    const QString n = namePattern();
    // Every message is one quoted word, so a quote in a path cannot end it early.
    const QStringList parts {
        QStringLiteral("/bin/test -x ") + t + QStringLiteral(" || { /bin/echo ")
            + shellQuoted(QStringLiteral("Move ") + resolvedDisplayName() + QStringLiteral(" to ")
                + resolvedInstalledApp() + QStringLiteral(" before installing the CLI."))
            + QStringLiteral(" >&2; exit 1; }"),
        QStringLiteral("if /bin/test -e ") + l + QStringLiteral(" && ! /bin/test -L ") + l
            + QStringLiteral("; then /bin/echo ")
            + shellQuoted(r
                + QStringLiteral(" already exists and is not a symlink. Move it before installing the "
                                 "bundled Ombrix CLI."))
            + QStringLiteral(" >&2; exit 1; fi"),
        QStringLiteral("if /bin/test -L ") + l + QStringLiteral("; then target=\"$(/usr/bin/readlink ") + l
            + QStringLiteral(")\"; case \"$target\" in ") + t + QStringLiteral("|*/") + n + QLatin1Char('/')
            + kCLIToolInFolder + QStringLiteral(") ;; *) /bin/echo ")
            + shellQuoted(r + QStringLiteral(" points at a different tool. Move it before installing the bundled ")
                + resolvedCommandName() + QStringLiteral(" CLI."))
            + QStringLiteral(" >&2; exit 1 ;; esac; fi"),
        QStringLiteral("/usr/bin/sudo /bin/mkdir -p ") + f,
        QStringLiteral("/usr/bin/sudo /bin/ln -sfn ") + t + QLatin1Char(' ') + l,
    };
    // Joined with "&&", so a failed step stops the rest. An "if" whose condition is false has
    // status 0 and lets the chain go on. The "case" accepts the installed tool's exact path or one
    // in a folder with this display name, and sudo is reached only after these checks.
    return parts.join(QStringLiteral(" && "));
}

QString CLIInstaller::removeCommand() const
{
    const QString t = shellQuoted(installedTool());
    const QString r = resolvedInstallPath();
    const QString l = shellQuoted(r);
    const QString n = namePattern();
    // One if/elif/else chain. Nothing at the path prints a note and ends with status 0; a plain
    // file or a foreign link prints to standard error and ends in "false", giving a failing status
    // without leaving the user's shell. Only a link whose text matches the same patterns as in
    // installCommand() reaches rm.
    return QStringLiteral("if ! /bin/test -e ") + l + QStringLiteral(" && ! /bin/test -L ") + l
        + QStringLiteral("; then /bin/echo ")
        + shellQuoted(resolvedCommandName() + QStringLiteral(" CLI is not installed at ") + r + QStringLiteral("."))
        + QStringLiteral("; elif ! /bin/test -L ") + l + QStringLiteral("; then /bin/echo ")
        + shellQuoted(r + QStringLiteral(" exists and is not a symlink. Leaving it in place."))
        + QStringLiteral(" >&2; false; else target=\"$(/usr/bin/readlink ") + l
        + QStringLiteral(")\"; case \"$target\" in ") + t + QStringLiteral("|*/") + n + QLatin1Char('/')
        + kCLIToolInFolder + QStringLiteral(") /usr/bin/sudo /bin/rm -f ") + l + QStringLiteral(" ;; *) /bin/echo ")
        + shellQuoted(r + QStringLiteral(" points at a different tool. Leaving it in place."))
        + QStringLiteral(" >&2; false ;; esac; fi");
}

} // namespace ombrix::app
