#pragma once

#include "agent/RequestOrigin.h"
#include "foundation/Error.h"

#include <QString>
#include <QUrl>

// The one check that every local file named by a URL request passes before anything opens
// or reads it: an import's video ("v") and project sidecar ("sidecar") when they are file
// URLs, and an agent recording's action plan, voiceover and script. Call it at the moment
// the file is about to be used, and use the path it returns, never the URL's own path.
//
// A file passes when all of these hold:
//  - the request came from the command-line tool (an outside caller hands over no files);
//  - the URL is a file URL with an absolute path on this machine;
//  - the path names no symbolic link, and, with every link and ".." of its folders
//    resolved, a regular file (no folder, named pipe, socket or device) owned by this user;
//  - the resolved path lies inside the tool's working folder (RequestOrigin::callerFolder,
//    when acceptedCallerFolder() accepts it) or the agent folder (agentFolder(),
//    ToolChannel.h), both resolved the same way;
//  - no file or folder name below that folder starts with "." (".ssh/id_ed25519",
//    ".git/config", ".env").
// The check only looks at the file (lstat and realpath), so a named pipe is refused at once
// instead of blocking a reader. The refusal's message names the file and the rule it broke.
namespace ombrix::agent {

enum class RequestFileErrorKind {
    fromOutside,
    notLocalFile,
    missing,
    symbolicLink,
    notRegularFile,
    otherOwner,
    outsideFolders,
    hiddenName,
};

class RequestFileError final : public KindedError<RequestFileErrorKind> {
public:
    using KindedError::KindedError;
    QString errorDomain() const override { return QStringLiteral("Ombrix.RequestFile"); }
};

// The checked file's resolved absolute path; throws RequestFileError. `agentFolderPath`
// is agentFolder() unless a test names another.
QString checkRequestFile(const QUrl &url, const RequestOrigin &origin, const QString &agentFolderPath = {});

// The working folder the tool claims, as files may come from it: the absolute path with
// every link and ".." resolved, when that is an existing folder owned by this user and
// neither the root folder nor a system folder: /bin, /boot, /dev, /etc, /lib, /lib32,
// /lib64, /libx32, /proc, /run, /sbin, /sys, /usr and /var (but for the folders in
// /var/tmp) with everything in them, and the shared parents /home, /media, /mnt, /opt,
// /srv, /tmp and /var/tmp themselves. Nothing otherwise (the claim is the tool's word, and a holder of its token
// could claim "/").
std::optional<QString> acceptedCallerFolder(const QString &claimed);

} // namespace ombrix::agent
