/*
 * Decides whether a file named by a URL may be taken over, and returns its resolved path or throws
 * a RequestFileError with a kind and a message. checkRequestFile() goes from the request's origin
 * to the file itself and then to its place, which must be below the caller's folder or the agent
 * folder. The caller's folder is a mere claim, so acceptedCallerFolder() first resolves it and
 * rules out system and shared locations. File and folders are compared in resolved form, since
 * prefixes mean little while links remain.
 */
#include "agent/RequestFile.h"

#include "agent/ToolChannel.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::agent {

namespace {

using Kind = RequestFileErrorKind;

// Because this never returns, the checks in checkRequestFile() need no else branches, and each may
// rely on the ones before it.
[[noreturn]] void refuse(Kind kind, const QString &message)
{
    throw RequestFileError(kind, message);
}

// The path with every link, "." and ".." resolved; nothing when it does not exist.
std::optional<QString> resolved(const QString &path)
{
    // A relative path is refused because realpath would resolve it against this process's own
    // working folder.
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        return std::nullopt;
    return QFile::decodeName(buffer);
}

// What a file that is not a regular file is, in words.
QString typeName(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

} // namespace

// Every test uses the resolved folder, so a link in a home folder that leads to /etc is judged as
// /etc. The folder must also belong to the effective user.
std::optional<QString> acceptedCallerFolder(const QString &claimed)
{
    const std::optional<QString> folder = resolved(claimed);
    if (!folder)
        return std::nullopt;
    struct stat info { };
    if (::stat(QFile::encodeName(*folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != ::geteuid())
        return std::nullopt;
    static const QStringList systemTrees { QStringLiteral("/bin"), QStringLiteral("/boot"), QStringLiteral("/dev"),
        QStringLiteral("/etc"), QStringLiteral("/lib"), QStringLiteral("/lib32"), QStringLiteral("/lib64"),
        QStringLiteral("/libx32"), QStringLiteral("/proc"), QStringLiteral("/run"), QStringLiteral("/sbin"),
        QStringLiteral("/sys"), QStringLiteral("/usr") };
    // These are refused only as the folder itself: /tmp is turned down, while /tmp/work can still
    // pass.
    static const QStringList sharedParents { QStringLiteral("/"), QStringLiteral("/home"), QStringLiteral("/media"),
        QStringLiteral("/mnt"), QStringLiteral("/opt"), QStringLiteral("/srv"), QStringLiteral("/tmp"),
        QStringLiteral("/var"), QStringLiteral("/var/tmp") };
    if (sharedParents.contains(*folder))
        return std::nullopt;
    // The system's variable data; only the shared temporary folder's own folders are a user's.
    if (folder->startsWith(QLatin1String("/var/")) && !folder->startsWith(QLatin1String("/var/tmp/")))
        return std::nullopt;
    for (const QString &tree : systemTrees) {
        // The added slash keeps the match to whole names: /usr/share is refused, but /usrdata is
        // not caught by /usr.
        if (*folder == tree || folder->startsWith(tree + QLatin1Char('/')))
            return std::nullopt;
    }
    return folder;
}

QString checkRequestFile(const QUrl &url, const RequestOrigin &origin, const QString &agentFolderPath)
{
    const QString host = url.host().toLower();
    const bool here = url.isLocalFile() && (host.isEmpty() || host == QLatin1String("localhost"));
    // "file://localhost/a" is the file /a; other hosts' files are not this machine's.
    const QString path = here ? url.path(QUrl::FullyDecoded) : QString();
    // Messages about URLs that are not files leave out the query and user information.
    const QString shown = here ? path
        : url.isLocalFile()    ? url.toLocalFile()
                               : url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    // The origin is checked before the file system is touched, so the answer to an outside request
    // does not depend on whether the file exists.
    if (!origin.isTool())
        refuse(Kind::fromOutside,
            QStringLiteral("“%1” was not opened: only Ombrix's command-line tool can hand over files.").arg(shown));
    if (!here || !QDir::isAbsolutePath(path))
        refuse(Kind::notLocalFile, QStringLiteral("“%1” is not a file on this computer.").arg(shown));

    const QByteArray encoded = QFile::encodeName(path);
    struct stat info { };
    // lstat does not follow a link in the last component, which lets the link itself be recognized
    // and refused below. stat would describe its target instead.
    if (::lstat(encoded.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            refuse(Kind::missing, QStringLiteral("“%1” does not exist.").arg(path));
        refuse(Kind::missing,
            QStringLiteral("“%1” cannot be read (%2).").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (S_ISLNK(info.st_mode))
        refuse(
            Kind::symbolicLink, QStringLiteral("“%1” is a symbolic link; hand over the file it points to.").arg(path));
    // Links in the parent folders are allowed and resolved here. The second lstat refills info, so
    // the type and owner checks below apply to the resolved file.
    const std::optional<QString> file = resolved(path);
    if (!file || ::lstat(QFile::encodeName(*file).constData(), &info) != 0)
        refuse(Kind::missing, QStringLiteral("“%1” does not exist.").arg(path));
    if (!S_ISREG(info.st_mode))
        refuse(
            Kind::notRegularFile, QStringLiteral("“%1” is %2, not a regular file.").arg(path, typeName(info.st_mode)));
    if (info.st_uid != ::geteuid())
        refuse(Kind::otherOwner, QStringLiteral("“%1” belongs to another user.").arg(path));

    const QString agentPath = agentFolderPath.isEmpty() ? agentFolder() : agentFolderPath;
    std::optional<QString> below;
    // The caller's folder is tried first, and an unusable one is simply passed over. The agent
    // folder is only resolved, without the refusals that apply to a caller's folder.
    for (const std::optional<QString> &folder : { acceptedCallerFolder(origin.callerFolder), resolved(agentPath) }) {
        if (!folder)
            continue;
        // Without the closing slash, the folder /home/u/work would also match /home/u/work2/a. A
        // folder that is just "/" already ends in one.
        const QString prefix = folder->endsWith(QLatin1Char('/')) ? *folder : *folder + QLatin1Char('/');
        if (file->startsWith(prefix)) {
            below = file->mid(prefix.size());
            break;
        }
    }
    if (!below)
        refuse(Kind::outsideFolders,
            QStringLiteral("“%1” is outside the folders files may come from: the command-line tool's working "
                           "folder (%2) and the agent folder (%3).")
                .arg(path, origin.callerFolder.isEmpty() ? QStringLiteral("none") : origin.callerFolder, agentPath));
    // Only names below the matching folder count. With /home/u/.work as the caller's folder, a.mov
    // directly in it passes, while .old/a.mov is refused.
    for (const QString &name : below->split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (name.startsWith(QLatin1Char('.')))
            refuse(Kind::hiddenName,
                QStringLiteral("“%1” is hidden or inside a hidden folder (a name starting with \".\"), which is not "
                               "handed over.")
                    .arg(path));
    }
    // The resolved path is returned instead of the URL's, as the type, owner and folder checks
    // were made on it.
    return *file;
}

} // namespace ombrix::agent
