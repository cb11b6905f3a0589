#include "library/RecordingSession.h"

#include "foundation/FileUtil.h"
#include "library/LibraryError.h"
#include "library/LibraryFiles.h"
#include "library/LibraryJson.h"
#include "library/RecordingLibrary.h"

namespace ombrix::library {

std::shared_ptr<RecordingSession> RecordingSession::create(RecordingLibrary &library)
{
    std::shared_ptr<RecordingSession> session(new RecordingSession);
    session->m_id = QUuid::createUuid();
    session->m_library = &library;
    session->m_directory = library.takeFolder(session->m_id);
    session->m_videoPath = session->m_directory + QLatin1Char('/') + kScreenMovieFileName;
    QString error;
    if (!fs::createPrivateFolder(session->m_directory, &error))
        throw LibraryError(LibraryError::Kind::folderCreationFailed, session->m_directory, error);
    session->m_meta = initialMeta(session->m_id, library.clock().wallNow());
    return session;
}

RecordingMeta RecordingSession::initialMeta(const QUuid &id, const QDateTime &createdAt)
{
    RecordingMeta meta;
    meta.id = id;
    meta.createdAt = createdAt;
    meta.displayWidth = 0;
    meta.displayHeight = 0;
    meta.fps = 60;
    meta.durationMs = 0;
    meta.hasSystemAudio = false;
    meta.hasWebcam = false;
    meta.hasCursor = true;
    meta.hasMicrophone = false;
    return meta;
}

void RecordingSession::writeMeta() const
{
    if (!m_meta)
        return;
    const QByteArray data = LibraryJson::encode(*m_meta);
    QString error;
    if (!files::writeAtomically(metaPath(), data, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error))
        throw LibraryError(LibraryError::Kind::writeFailed, metaPath(), error);
}

} // namespace ombrix::library
