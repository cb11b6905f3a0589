/*
 * Decides from already probed data what happens to a take folder whose capture was cut off, and
 * words the notices about it. interruptionReason() gives the cause for moving a folder aside;
 * isRestorableCapture() builds on it to pick the folders that come back instead, for which
 * restoredRecord() makes the record. No file is opened here: callers fill TakeFolderState and
 * CutOffSideTracks beforehand.
 */
#include "library/TakeRecovery.h"

#include <QDir>

#include <cmath>

namespace ombrix::library {

bool isUnplayableMovie(const std::optional<media::MediaInfo> &info)
{
    if (!info || !info->hasVideo)
        return true;
    const std::optional<double> &duration = info->durationSeconds;
    // Infinity and NaN fail the finite test, so a broken length counts the same as a missing one.
    return !duration || !std::isfinite(*duration) || *duration <= 0;
}

namespace {

bool isImportedSound(const TakeFolderState &state, const TakeFolderState::Movie &movie)
{
    if (!state.record || state.record->sourceKind != QStringLiteral("import"))
        return false;
    const std::optional<media::MediaInfo> &info = movie.info;
    return info && !info->hasVideo && info->hasAudio && info->durationSeconds && std::isfinite(*info->durationSeconds)
        && *info->durationSeconds > 0;
}

} // namespace

std::optional<QString> interruptionReason(const TakeFolderState &state)
{
    for (const TakeFolderState::Movie &movie : state.movies) {
        // The first movie that fails decides the reason. The tests below keep the order of
        // isUnplayableMovie(), so movie.info is not read before it is known to hold a value, and a
        // bad duration is what remains for the last return.
        if (!isUnplayableMovie(movie.info) || isImportedSound(state, movie))
            continue;
        if (!movie.info)
            return QStringLiteral("%1 cannot be opened").arg(movie.fileName);
        if (!movie.info->hasVideo)
            return QStringLiteral("%1 has no video track").arg(movie.fileName);
        return QStringLiteral("%1 has no duration").arg(movie.fileName);
    }
    // With a capture record the folder gets no reason here, which is what lets
    // isRestorableCapture() accept it.
    if (!state.movies.isEmpty() && !state.hasRecordFile && !state.captureRecord)
        return QStringLiteral("no meta.json");
    return std::nullopt;
}

bool isRestorableCapture(const TakeFolderState &state)
{
    return !state.movies.isEmpty() && !state.hasRecordFile && state.captureRecord && !interruptionReason(state);
}

namespace {

bool playsFor(const std::optional<media::MediaInfo> &info, bool video)
{
    if (!info || (video ? !info->hasVideo : !info->hasAudio))
        return false;
    const std::optional<double> &duration = info->durationSeconds;
    return duration && std::isfinite(*duration) && *duration > 0;
}

} // namespace

RecordingMeta restoredRecord(
    const RecordingMeta &captureRecord, const media::MediaInfo &movie, const CutOffSideTracks &sides)
{
    RecordingMeta meta = captureRecord;
    const double seconds = movie.durationSeconds.value_or(0);
    // Rounded to the nearest millisecond: 12.3456 s gives 12346. Without a usable length the
    // record says 0.
    meta.durationMs = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds * 1000) : 0;
    // From here on flags can be switched off but not on: a track needs both the capture record's
    // word and a sign that it survived.
    meta.hasSystemAudio = captureRecord.hasSystemAudio && movie.hasAudio;
    meta.hasWebcam = captureRecord.hasWebcam && playsFor(sides.webcam, true);
    meta.hasMicrophone = captureRecord.hasMicrophone && playsFor(sides.microphone, false);
    meta.hasCursor = captureRecord.hasCursor && sides.cursor;
    return meta;
}

QString restoredCapturesTitle(int count)
{
    return QStringLiteral("Restored %1 recording%2 cut off during capture").arg(count).arg(count == 1 ? "" : "s");
}

QString restoredCapturesDetail()
{
    return QStringLiteral("Ombrix quit while recording. The library keeps what reached the disk, up to a second or "
                          "two before it stopped.");
}

QString recoveredCapturesTitle(int count)
{
    return QStringLiteral("Recovered %1 unfinished recording%2").arg(count).arg(count == 1 ? "" : "s");
}

QString recoveredCapturesDetail(const QString &recoveredFolder)
{
    // Name the folder as the user finds it in a file manager: under the home folder as "~".
    QString shown = QDir::cleanPath(recoveredFolder);
    const QString home = QDir::cleanPath(QDir::homePath());
    // The added slash keeps "/home/user2" from matching the home folder "/home/user";
    // "/home/user/Videos" is shown as "~/Videos".
    if (shown == home || shown.startsWith(home + QLatin1Char('/')))
        shown = QLatin1Char('~') + shown.mid(home.size());
    return QStringLiteral("Ombrix was force-quit during capture. The partial files were moved to %1/.").arg(shown);
}

} // namespace ombrix::library
