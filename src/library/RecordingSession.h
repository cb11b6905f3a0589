#pragma once

#include "library/RecordingMeta.h"

#include <QPointer>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace ombrix::library {

class RecordingLibrary;

// The output folder of one capture while it is being made. It picks the new take's
// id, creates the take's folder inside the library's Recordings folder, names the
// files the capture writes there and holds the take's record until the capture ends
// and the record is written as "meta.json". One instance per capture, owned by the
// screen recorder and shared by reference; nothing in it needs closing. No lock: only
// the recorder's own control flow touches it.
class RecordingSession {
public:
    // Creates the take's folder (and a missing Recordings folder), owner-only. Throws
    // LibraryError when it cannot be made; no session exists then. Writes nothing into
    // the folder: there is no "meta.json" until writeMeta().
    static std::shared_ptr<RecordingSession> create(RecordingLibrary &library);

    QUuid id() const { return m_id; }
    QString directory() const { return m_directory; }
    // "screen.mp4"; the recorder switches to "screen.mov" when it records with alpha.
    QString videoPath() const { return m_videoPath; }
    void setVideoPath(const QString &path) { m_videoPath = path; }
    QString webcamPath() const { return m_directory + QStringLiteral("/webcam.mp4"); }
    QString microphonePath() const { return m_directory + QStringLiteral("/mic.m4a"); }
    QString cursorPath() const { return m_directory + QStringLiteral("/cursor.json"); }
    QString metaPath() const { return m_directory + QStringLiteral("/meta.json"); }
    // While the take is captured: "capture.json" and "cursor.jsonl".
    QString captureRecordPath() const;
    QString cursorJournalPath() const;
    RecordingLibrary *library() const { return m_library.data(); }

    // The take's record: the initial record from creation on (id, created now, 0 x 0,
    // 60 fps, 0 ms, hasCursor, every optional absent); rewritten by the recorder.
    const std::optional<RecordingMeta> &meta() const { return m_meta; }
    std::optional<RecordingMeta> &meta() { return m_meta; }
    void setMeta(std::optional<RecordingMeta> meta) { m_meta = std::move(meta); }

    // Writes `meta` atomically to "meta.json" with the library coding (owner-only); an
    // earlier file stays when encoding or writing fails, and the error is thrown
    // (json::EncodeError or LibraryError). Without a record nothing is written.
    void writeMeta() const;

    // Writes `record` (the take's record as far as the start knows it) to
    // "capture.json" the way writeMeta() writes "meta.json": the record that the
    // library's start-up completes into "meta.json" when the capture is cut off (a
    // forced quit, a crash, a power cut) with a screen file that plays. Throws as
    // writeMeta() does.
    void writeCaptureRecord(const RecordingMeta &record) const;
    // Removes "capture.json" and the pointer track's journal, once "meta.json" is written.
    void removeCaptureFiles() const;

    // The record a capture starts from.
    static RecordingMeta initialMeta(const QUuid &id, const QDateTime &createdAt);

private:
    RecordingSession() = default;
    QUuid m_id;
    QString m_directory;
    QString m_videoPath;
    std::optional<RecordingMeta> m_meta;
    QPointer<RecordingLibrary> m_library;
};

} // namespace ombrix::library
