#pragma once

#include "foundation/Error.h"

#include <QString>
#include <QUrl>

#include <cstdint>

// The local files of the share transports: the size of a file to send, and where
// their temporary files (request bodies, posters) go: a private (0700) folder on disk
// beside the render work folder, never the runtime folder, which is often a small RAM
// disk that a 1 GB body would fill.
namespace ombrix::share {

// The size of a local file in bytes as the file system reports it; 0 when it cannot
// be read (missing, no permission). Never fails.
std::int64_t localFileSize(const QString &path);
std::int64_t localFileSize(const QUrl &fileURL);

// $XDG_CACHE_HOME/Ombrix/ShareTemporary, created (0700) on each call when missing. The
// first call of a process also removes request bodies and posters older than a day,
// which only a crashed process leaves behind.
QString shareTemporaryFolder();

// A fresh path prefix + UUID + suffix in shareTemporaryFolder(); nothing is created.
QString newShareTemporaryPath(const QString &prefix, const QString &suffix);

// A local file operation of a share transport failed (the body file cannot be created
// or written, a source file cannot be read). The sentence names the file, never a
// folder of the user's.
class ShareFileError : public Error {
public:
    using Error::Error;
    QString errorDomain() const override { return QStringLiteral("ShareFileError"); }
};

} // namespace ombrix::share
