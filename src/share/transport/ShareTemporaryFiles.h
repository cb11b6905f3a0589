#pragma once

#include "foundation/Error.h"

#include <QString>

// Where the share transports put their temporary files (request bodies, posters): a
// private (0700) folder on disk beside the render work folder, never the runtime
// folder, which is often a small RAM disk that a 1 GB body would fill.
namespace ombrix::share {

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
