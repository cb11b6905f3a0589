#include "foundation/FileUtil.h"
#include "library/RecordingLibrary.h"

#include "library/CursorTelemetry.h"
#include "library/CursorTrackJournal.h"
#include "library/LibraryFiles.h"
#include "library/LibraryJson.h"
#include "library/LibraryLog.h"
#include "library/TakeRecovery.h"
#include "media/MediaProbe.h"
#include "services/ToastCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ombrix::library {

namespace {

constexpr Milliseconds kNoticeDelay { 1000 };

// The take's record when its `name` ("meta.json", "capture.json") is a readable file
// that decodes.
std::optional<RecordingMeta> readTakeRecord(const QString &folder, QLatin1String name = kMetaFileName)
{
    const QString path = folder + QLatin1Char('/') + name;
    const auto data = files::readRegularFile(path);
    if (!data)
        return std::nullopt;
    try {
        return LibraryJson::decode<RecordingMeta>(*data);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// What the probe says of the take's screen movie: the one its record names (the other
// variant when that one is missing), or every variant present when there is no record,
// so that a take recorded with alpha ("screen.mov") is examined as closely as one
// without.
TakeFolderState examineTake(const QString &folder)
{
    TakeFolderState state;
    const QString metaPath = folder + QLatin1Char('/') + kMetaFileName;
    state.hasRecordFile = fs::itemExists(metaPath);
    state.record = readTakeRecord(folder);
    if (!state.hasRecordFile) {
        // A capture record counts only for the folder its id names.
        state.captureRecord = readTakeRecord(folder, kCaptureRecordFileName);
        if (state.captureRecord && json::uuidString(state.captureRecord->id) != QFileInfo(folder).fileName())
            state.captureRecord.reset();
    }
    const std::optional<RecordingMeta> &known = state.record ? state.record : state.captureRecord;
    const bool alpha = known && known->recordedWithAlpha.value_or(false);
    const QLatin1String first = alpha ? kScreenAlphaMovieFileName : kScreenMovieFileName;
    const QLatin1String second = alpha ? kScreenMovieFileName : kScreenAlphaMovieFileName;
    for (const QLatin1String name : { first, second }) {
        const QString path = folder + QLatin1Char('/') + name;
        if (!fs::itemExists(path))
            continue;
        state.movies.append({ QString(name), media::MediaProbe::probe(path) });
        if (known)
            break;
    }
    return state;
}

// Completes a capture that was cut off with a playable screen movie into a take: the
// pointer track from its journal when the stop never wrote it, "meta.json" from the
// capture record, then the capture's own files go. False when "meta.json" could not
// be written (the folder stays as it was, for the next start).
bool restoreCapture(const QString &folder, const TakeFolderState &state)
{
    const QString cursorPath = folder + QLatin1Char('/') + kCursorFileName;
    const QString journalPath = folder + QLatin1Char('/') + kCursorJournalFileName;
    CutOffSideTracks sides;
    sides.cursor = readCursorTelemetry(cursorPath).has_value();
    if (!sides.cursor) {
        if (const std::optional<CursorTelemetry> journal = readCursorJournal(journalPath)) {
            QString error;
            sides.cursor = writeCursorTelemetry(*journal, cursorPath, &error);
            if (!sides.cursor)
                qCWarning(lcLibrary).noquote() << QStringLiteral("could not write %1: %2").arg(cursorPath, error);
        }
    }
    const QString webcam = folder + QLatin1Char('/') + kWebcamFileName;
    if (fs::itemExists(webcam))
        sides.webcam = media::MediaProbe::probe(webcam);
    const QString microphone = folder + QLatin1Char('/') + kMicrophoneFileName;
    if (fs::itemExists(microphone))
        sides.microphone = media::MediaProbe::probe(microphone);

    const RecordingMeta meta = restoredRecord(*state.captureRecord, *state.movies.front().info, sides);
    QString error;
    const QString metaPath = folder + QLatin1Char('/') + kMetaFileName;
    if (!files::writeAtomically(
            metaPath, LibraryJson::encode(meta), QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error)) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("could not restore %1: %2").arg(metaPath, error);
        return false;
    }
    QFile::remove(folder + QLatin1Char('/') + kCaptureRecordFileName);
    QFile::remove(journalPath);
    return true;
}

} // namespace

void RecordingLibrary::recoverInterruptedCaptures()
{
    const QDir root(m_rootPath);
    if (!root.exists())
        return;
    const QFileInfoList entries
        = root.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    const QString recovered = recoveredPath();
    int moved = 0;
    int restored = 0;
    for (const QFileInfo &entry : entries) {
        // Only real folders: a link is never followed out of the library.
        if (entry.isSymLink() || !entry.isDir())
            continue;
        if (entry.fileName() == kRecoveredFolderName)
            continue;
        const TakeFolderState state = examineTake(entry.filePath());
        if (isRestorableCapture(state)) {
            if (restoreCapture(entry.filePath(), state)) {
                ++restored;
                qCInfo(lcLibrary).noquote()
                    << QStringLiteral("restored capture %1, cut off after %2 s")
                           .arg(entry.fileName())
                           .arg(state.movies.front().info->durationSeconds.value_or(0), 0, 'f', 1);
            }
            continue;
        }
        if (state.hasRecordFile) {
            // A stop that had written "meta.json" when it was cut off: its capture files go.
            QFile::remove(entry.filePath() + QLatin1Char('/') + kCaptureRecordFileName);
            QFile::remove(entry.filePath() + QLatin1Char('/') + kCursorJournalFileName);
        }
        const std::optional<QString> reason = interruptionReason(state);
        if (!reason)
            continue;

        QString error;
        if (!fs::createPrivateFolder(recovered, &error))
            qCWarning(lcLibrary).noquote() << QStringLiteral("could not create %1: %2").arg(recovered, error);
        const QString destination = recovered + QLatin1Char('/') + entry.fileName();
        // An earlier recovered folder of the same name gives way to the new one.
        if (fs::itemExists(destination) && !fs::removeTree(destination))
            qCWarning(lcLibrary).noquote() << QStringLiteral("could not remove the earlier %1").arg(destination);
        if (QDir().rename(entry.filePath(), destination)) {
            ++moved;
            qCInfo(lcLibrary).noquote()
                << QStringLiteral("moved interrupted capture %1 to Recovered (%2)").arg(entry.fileName(), *reason);
        } else {
            qCWarning(lcLibrary).noquote()
                << QStringLiteral("could not move interrupted capture %1 to Recovered").arg(entry.fileName());
        }
    }
    // The notices follow start-up by a second, so that they land in a window that is
    // up. They belong to the toast centre, not to the library: they are posted even
    // when the library is gone by then.
    app::ToastCenter *toasts = m_toasts;
    if (moved > 0) {
        const QString detail = recoveredCapturesDetail(recoveredPath());
        m_clock->schedule(
            kNoticeDelay,
            [toasts, moved, detail] {
                toasts->post(app::ToastCenter::Level::warning, recoveredCapturesTitle(moved), detail);
            },
            toasts);
    }
    if (restored > 0) {
        m_clock->schedule(
            kNoticeDelay,
            [toasts, restored] {
                toasts->post(app::ToastCenter::Level::info, restoredCapturesTitle(restored), restoredCapturesDetail());
            },
            toasts);
    }
}

} // namespace ombrix::library
