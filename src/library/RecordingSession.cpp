/*
 * Sets up the folder of a new take and writes the take's record into it. The id comes first, since
 * the library derives the folder from it, and the video path follows from the folder. The final
 * record and the capture record share one write path, so both get the same coding, permissions and
 * errors.
 */
#include "library/RecordingSession.h"

#include "foundation/FileUtil.h"
#include "library/LibraryError.h"
#include "library/LibraryFiles.h"
#include "library/LibraryJson.h"
#include "library/RecordingLibrary.h"

#include <QFile>

namespace ombrix::library {

std::shared_ptr<RecordingSession> RecordingSession::create(RecordingLibrary &library)
{
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<RecordingSession> session(new RecordingSession);
    session->m_id = QUuid::createUuid();
    session->m_library = &library;
    session->m_directory = library.takeFolder(session->m_id);
    session->m_videoPath = session->m_directory + QLatin1Char('/') + kScreenMovieFileName;
    QString error;
    // On failure the throw releases the half-built session, so no caller ever holds one without a
    // folder.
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

namespace {

void writeRecord(const RecordingMeta &meta, const QString &path)
{
    // Encoding comes before the file is touched, so a record that cannot be encoded leaves an
    // earlier file as it was.
    const QByteArray data = LibraryJson::encode(meta);
    QString error;
    if (!files::writeAtomically(path, data, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error))
        throw LibraryError(LibraryError::Kind::writeFailed, path, error);
}

} // namespace

void RecordingSession::writeMeta() const
{
    if (m_meta)
        writeRecord(*m_meta, metaPath());
}

QString RecordingSession::captureRecordPath() const
{
    return m_directory + QLatin1Char('/') + kCaptureRecordFileName;
}

QString RecordingSession::cursorJournalPath() const
{
    return m_directory + QLatin1Char('/') + kCursorJournalFileName;
}

void RecordingSession::writeCaptureRecord(const RecordingMeta &record) const
{
    writeRecord(record, captureRecordPath());
}

// The results are ignored: a file that was never written is no error.
void RecordingSession::removeCaptureFiles() const
{
    QFile::remove(captureRecordPath());
    QFile::remove(cursorJournalPath());
}

} // namespace ombrix::library
