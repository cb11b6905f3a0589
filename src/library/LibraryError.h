#pragma once

#include "foundation/Error.h"

#include <QString>

namespace ombrix::library {

// A file-system failure of a library operation that reports its failures (saving a
// take's metadata, duplicating a take, creating a recording session, importing).
// `path()` is the full path of the folder or file; the user message names only its
// last component and the system's reason.
class LibraryError : public Error {
public:
    enum class Kind {
        folderCreationFailed, // a take folder (or the Recordings folder) could not be made
        writeFailed, // a file could not be written
        copyFailed, // a file could not be copied or moved into the library
        notAvailable, // the library went away while the operation ran
    };

    LibraryError(Kind kind, QString path, QString reason);

    Kind kind() const { return m_kind; }
    QString path() const { return m_path; }
    QString reason() const { return m_reason; }

private:
    Kind m_kind;
    QString m_path;
    QString m_reason;
};

} // namespace ombrix::library
