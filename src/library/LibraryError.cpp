/*
 * Builds the sentence shown to the user from the kind, the last path component and the reason, and
 * keeps the full path and reason for callers.
 */
#include "library/LibraryError.h"

#include <QFileInfo>

namespace ombrix::library {

namespace {

QString describe(LibraryError::Kind kind, const QString &path, const QString &reason)
{
    const QString name = QFileInfo(path).fileName();
    QString sentence;
    // Without a default case the compiler can warn about a kind that has no sentence here.
    switch (kind) {
    case LibraryError::Kind::folderCreationFailed:
        sentence = QStringLiteral("The folder “%1” couldn't be created.").arg(name);
        break;
    case LibraryError::Kind::writeFailed:
        sentence = QStringLiteral("The file “%1” couldn't be saved.").arg(name);
        break;
    case LibraryError::Kind::copyFailed:
        sentence = QStringLiteral("The file “%1” couldn't be copied.").arg(name);
        break;
    case LibraryError::Kind::notAvailable:
        sentence = QStringLiteral("The recordings library is no longer available.");
        break;
    case LibraryError::Kind::cancelled:
        sentence = QStringLiteral("The import of “%1” was cancelled.").arg(name);
        break;
    }
    // An empty reason adds no empty parentheses.
    if (!reason.isEmpty())
        sentence += QStringLiteral(" (%1)").arg(reason);
    return sentence;
}

} // namespace

// The base class is initialised first, so describe() reads both strings before they are moved into
// the members.
LibraryError::LibraryError(Kind kind, QString path, QString reason)
    : KindedError(kind, describe(kind, path, reason))
    , m_path(std::move(path))
    , m_reason(std::move(reason))
{
}

} // namespace ombrix::library
