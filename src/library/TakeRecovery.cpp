#include "library/TakeRecovery.h"

#include <QDir>

#include <cmath>

namespace ombrix::library {

bool isUnplayableMovie(const std::optional<media::MediaInfo> &info)
{
    if (!info || !info->hasVideo)
        return true;
    const std::optional<double> &duration = info->durationSeconds;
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
        if (!isUnplayableMovie(movie.info) || isImportedSound(state, movie))
            continue;
        if (!movie.info)
            return QStringLiteral("%1 cannot be opened").arg(movie.fileName);
        if (!movie.info->hasVideo)
            return QStringLiteral("%1 has no video track").arg(movie.fileName);
        return QStringLiteral("%1 has no duration").arg(movie.fileName);
    }
    if (!state.movies.isEmpty() && !state.hasRecordFile)
        return QStringLiteral("no meta.json");
    return std::nullopt;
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
    if (shown == home || shown.startsWith(home + QLatin1Char('/')))
        shown = QLatin1Char('~') + shown.mid(home.size());
    return QStringLiteral("Ombrix was force-quit during capture. The partial files were moved to %1/.").arg(shown);
}

} // namespace ombrix::library
