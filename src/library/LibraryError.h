#pragma once

#include "foundation/Error.h"

#include <QString>

namespace ombrix::library {

// The kinds of LibraryError.
enum class LibraryErrorKind {
    folderCreationFailed, // a take folder (or the Recordings folder) could not be made
    writeFailed, // a file could not be written
    copyFailed, // a file could not be copied or moved into the library
    notAvailable, // the library went away while the operation ran
    cancelled, // the operation was stopped on request
};

// A file-system failure of a library operation that reports its failures (saving a
// take's metadata, duplicating a take, creating a recording session, importing).
// `path()` is the full path of the folder or file; the user message names only its
// last component and the system's reason.
class LibraryError : public KindedError<LibraryErrorKind> {
public:
    using Kind = LibraryErrorKind;

    LibraryError(Kind kind, QString path, QString reason);

    QString path() const { return m_path; }
    QString reason() const { return m_reason; }

private:
    QString m_path;
    QString m_reason;
};

} // namespace ombrix::library
