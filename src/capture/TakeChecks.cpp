/*
 * Judges from file sizes whether a take's side tracks were kept and settles how long the take
 * lasted. Both saved checks go through trackFileSize, whose -1 for a missing path or a folder
 * falls below the threshold and so counts as not saved.
 */
#include "capture/TakeChecks.h"

#include <QFileInfo>

#include <cmath>

namespace ombrix::capture {

qint64 trackFileSize(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return -1;
    return info.size();
}

bool webcamTrackSaved(bool fileExists, const QString &path)
{
    if (!fileExists)
        return false;
    return trackFileSize(path) > kSavedTrackMinimumBytes;
}

bool micTrackSaved(bool hadMicrophone, const std::optional<QString> &path)
{
    if (!hadMicrophone || !path)
        return false;
    return trackFileSize(*path) > kSavedTrackMinimumBytes;
}

qint64 takeDurationMs(std::optional<double> fileSeconds, double elapsedSeconds)
{
    // 1.2345 s gives 1235 ms; NaN, infinity, zero and negative lengths fall through to the wall
    // clock.
    if (fileSeconds && std::isfinite(*fileSeconds) && *fileSeconds > 0)
        return std::llround(*fileSeconds * 1000.0);
    const double ms = elapsedSeconds * 1000.0;
    return std::isfinite(ms) && ms > 0 ? qint64(ms) : 0;
}

} // namespace ombrix::capture
