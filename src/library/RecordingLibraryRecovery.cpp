#include "foundation/FileUtil.h"
#include "library/RecordingLibrary.h"

#include "foundation/Async.h"
#include "library/CursorTelemetry.h"
#include "library/CursorTrackJournal.h"
#include "library/LibraryFiles.h"
#include "library/LibraryJson.h"
#include "library/LibraryLog.h"
#include "library/LibraryStartup.h"
#include "library/TakeRecovery.h"
#include "media/MediaProbe.h"
#include "services/ToastCenter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace ombrix::library {

namespace {

constexpr Milliseconds kNoticeDelay { 1000 };

// The take's record when its `name` ("meta.json", "capture.json") is a readable file
// that decodes.
std::optional<RecordingMeta> readTakeRecord(const QString &folder, QLatin1String name = kMetaFileName)
{
    const QString path = folder + QLatin1Char('/') + name;
    const auto data = files::readOwnFile(path, fs::kMaxRecordBytes);
    if (!data)
        return std::nullopt;
    try {
        return LibraryJson::decode<RecordingMeta>(*data);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// What the probe says of the take's screen movie, given what was read of "meta.json"
// (`state.hasRecordFile`, `state.record`): the one its record names (the other variant
// when that one is missing), or every variant present when there is no record, so
// that a take recorded with alpha ("screen.mov") is examined as closely as one
// without. Without a record, the capture record is read too.
void examineMovies(const QString &folder, TakeFolderState &state)
{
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
}

// Completes a capture that was cut off with a playable screen movie into a take: the
// pointer track from its journal when the stop never wrote it, "meta.json" from the
// capture record, then the capture's own files go. Returns the record as a scan reads
// it back; nothing when "meta.json" could not be written (the folder stays as it was,
// for the next start).
std::optional<RecordingMeta> restoreCapture(const QString &folder, const TakeFolderState &state)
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
    const QByteArray data = LibraryJson::encode(meta);
    if (!files::writeAtomically(metaPath, data, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error)) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("could not restore %1: %2").arg(metaPath, error);
        return std::nullopt;
    }
    QFile::remove(folder + QLatin1Char('/') + kCaptureRecordFileName);
    QFile::remove(journalPath);
    try {
        return LibraryJson::decode<RecordingMeta>(data);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Moves an interrupted capture's folder into `recovered` under its own name, replacing
// an earlier folder of that name there. True when it moved.
bool moveAside(const QFileInfo &entry, const QString &recovered, const QString &reason)
{
    QString error;
    if (!fs::createPrivateFolder(recovered, &error))
        qCWarning(lcLibrary).noquote() << QStringLiteral("could not create %1: %2").arg(recovered, error);
    const QString destination = recovered + QLatin1Char('/') + entry.fileName();
    // An earlier recovered folder of the same name gives way to the new one.
    if (fs::itemExists(destination) && !fs::removeTree(destination))
        qCWarning(lcLibrary).noquote() << QStringLiteral("could not remove the earlier %1").arg(destination);
    if (QDir().rename(entry.filePath(), destination)) {
        qCInfo(lcLibrary).noquote()
            << QStringLiteral("moved interrupted capture %1 to Recovered (%2)").arg(entry.fileName(), reason);
        return true;
    }
    qCWarning(lcLibrary).noquote()
        << QStringLiteral("could not move interrupted capture %1 to Recovered").arg(entry.fileName());
    return false;
}

} // namespace

StartupScan scanTakeFolders(const QString &root, const QString &recovered, bool checkListedMovies)
{
    StartupScan scan;
    const QDir folder(root);
    if (!folder.exists())
        return scan;
    const QFileInfoList entries
        = folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        // A take is a real folder: a link is never followed out of the library.
        if (entry.isSymLink() || !entry.isDir())
            continue;
        const QString path = entry.filePath();
        // A take's files are its own: one that is a link (or no file) makes the take damaged,
        // and nothing of it is read through the link, probed, restored or moved.
        const std::optional<QString> damage = fs::takeFolderDamage(path);
        // "meta.json", read once (never a link, a pipe or a device).
        TakeFolderState state;
        state.hasRecordFile = fs::itemExists(path + QLatin1Char('/') + kMetaFileName);
        if (state.hasRecordFile) {
            if (const auto data = files::readOwnFile(path + QLatin1Char('/') + kMetaFileName, fs::kMaxRecordBytes)) {
                try {
                    state.record = LibraryJson::decode<RecordingMeta>(*data);
                } catch (const std::exception &error) {
                    qCWarning(lcLibrary).noquote() << QStringLiteral("left %1 out of the list: %2")
                                                          .arg(entry.fileName(), QString::fromUtf8(error.what()));
                }
            }
        }
        if (damage) {
            if (state.record) {
                qCWarning(lcLibrary).noquote()
                    << QStringLiteral("take %1 is damaged: %2").arg(entry.fileName(), *damage);
                scan.takes.append({ path, *state.record, true, damage });
            } else {
                qCWarning(lcLibrary).noquote()
                    << QStringLiteral("left %1 out of the list: %2").arg(entry.fileName(), *damage);
            }
            continue;
        }
        // A folder named "Recovered" inside Recordings is listed like any other, never examined.
        if (entry.fileName() == kRecoveredFolderName) {
            if (state.record)
                scan.takes.append({ path, *state.record, true });
            continue;
        }
        if (state.record) {
            // A stop that had written "meta.json" when it was cut off: its capture files go.
            QFile::remove(path + QLatin1Char('/') + kCaptureRecordFileName);
            QFile::remove(path + QLatin1Char('/') + kCursorJournalFileName);
            ListedTake listed { path, *state.record, false };
            if (checkListedMovies) {
                if (const std::optional<QString> reason = checkListedTake(listed)) {
                    if (moveAside(entry, recovered, *reason))
                        ++scan.moved;
                    else
                        scan.takes.append(listed);
                    continue;
                }
            }
            scan.takes.append(listed);
            continue;
        }
        // No record that decodes: a capture cut off, an import under way, or a record
        // that does not decode (never listed).
        examineMovies(path, state);
        if (isRestorableCapture(state)) {
            if (const std::optional<RecordingMeta> meta = restoreCapture(path, state)) {
                ++scan.restored;
                qCInfo(lcLibrary).noquote()
                    << QStringLiteral("restored capture %1, cut off after %2 s")
                           .arg(entry.fileName())
                           .arg(state.movies.front().info->durationSeconds.value_or(0), 0, 'f', 1);
                scan.takes.append({ path, *meta, true });
            }
            continue;
        }
        if (state.hasRecordFile) {
            // A stop that had written "meta.json" when it was cut off: its capture files go.
            QFile::remove(path + QLatin1Char('/') + kCaptureRecordFileName);
            QFile::remove(path + QLatin1Char('/') + kCursorJournalFileName);
        }
        if (const std::optional<QString> reason = interruptionReason(state))
            scan.moved += moveAside(entry, recovered, *reason) ? 1 : 0;
    }
    std::stable_sort(scan.takes.begin(), scan.takes.end(),
        [](const ListedTake &a, const ListedTake &b) { return a.meta.createdAt > b.meta.createdAt; });
    return scan;
}

std::optional<QString> checkListedTake(ListedTake &take)
{
    if (take.checked)
        return std::nullopt;
    take.checked = true;
    TakeFolderState state;
    state.hasRecordFile = true;
    state.record = take.meta;
    examineMovies(take.folder, state);
    return interruptionReason(state);
}

QList<QUuid> moveUnplayableTakes(QList<ListedTake> takes, const QString &recovered)
{
    QList<QUuid> moved;
    for (ListedTake &take : takes) {
        const std::optional<QString> reason = checkListedTake(take);
        if (reason && moveAside(QFileInfo(take.folder), recovered, *reason))
            moved.append(take.meta.id);
    }
    return moved;
}

namespace {

QList<RecordingMeta> records(const QList<ListedTake> &takes)
{
    QList<RecordingMeta> list;
    list.reserve(takes.size());
    for (const ListedTake &take : takes)
        list.append(take.meta);
    return list;
}

QHash<QUuid, QString> damages(const QList<ListedTake> &takes)
{
    QHash<QUuid, QString> found;
    for (const ListedTake &take : takes) {
        if (take.damage)
            found.insert(take.meta.id, *take.damage);
    }
    return found;
}

} // namespace

void RecordingLibrary::startUpInPlace()
{
    const StartupScan scan = scanTakeFolders(m_rootPath, recoveredPath(), true);
    m_damage = damages(scan.takes);
    setRecordings(records(scan.takes));
    postRecoveryNotices(scan.moved, scan.restored);
}

QCoro::Task<void> RecordingLibrary::startUpInBackground()
{
    QPointer<RecordingLibrary> self(this);
    const QString root = m_rootPath;
    const QString recovered = recoveredPath();
    const quint64 generation = m_listGeneration;
    QElapsedTimer timer;
    timer.start();
    auto scanning = runOnWorker([root, recovered] { return scanTakeFolders(root, recovered, false); });
    StartupScan scan = co_await std::move(scanning);
    if (!self)
        co_return;
    const qint64 readMs = timer.elapsed();
    m_loadingTakes = false;
    if (m_listGeneration == generation) {
        m_damage = damages(scan.takes);
        setRecordings(records(scan.takes));
    } else {
        // A scan or an edit published a list while the records were read: the folder
        // as it is now wins.
        reload();
    }
    qCInfo(lcLibrary).noquote() << QStringLiteral("listed %1 takes: read in %2 ms, shown in %3 ms")
                                       .arg(m_recordings.size())
                                       .arg(readMs)
                                       .arg(timer.elapsed() - readMs);

    // The movies of the listed takes, newest first, on a worker; the list shows
    // meanwhile.
    auto checking = runOnWorker(
        [takes = std::move(scan.takes), recovered] { return moveUnplayableTakes(std::move(takes), recovered); });
    const QList<QUuid> moved = co_await std::move(checking);
    if (!self)
        co_return;
    if (!moved.isEmpty()) {
        const QSet<QUuid> gone(moved.cbegin(), moved.cend());
        QList<RecordingMeta> list;
        list.reserve(m_recordings.size());
        for (const RecordingMeta &meta : std::as_const(m_recordings))
            if (!gone.contains(meta.id))
                list.append(meta);
        setRecordings(std::move(list));
    }
    postRecoveryNotices(scan.moved + int(moved.size()), scan.restored);
    m_startingUp = false;
    Q_EMIT startUpFinished();
}

void RecordingLibrary::postRecoveryNotices(int moved, int restored)
{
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
