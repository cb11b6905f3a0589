/*
 * Answers how long a media file lasts, looking in a locked map first and running the probe only on
 * a miss. The lock is released while the probe runs and taken again to store the result, so the
 * map has to be checked a second time before inserting.
 */
#include "model/ClipSourceDurationCache.h"

#include <QMutexLocker>

#include <cmath>

namespace ombrix::model {

ClipSourceDurationCache::ClipSourceDurationCache(SourceDurationProbe probe)
    : m_probe(std::move(probe))
{
}

ClipSourceDurationCache &ClipSourceDurationCache::shared()
{
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static ClipSourceDurationCache instance;
    return instance;
}

std::optional<double> ClipSourceDurationCache::duration(const QString &path)
{
    {
        // The inner block ends the lock before the probe runs, so a slow file does not hold up
        // lookups of others.
        const QMutexLocker locker(&m_mutex);
        const auto it = m_durations.constFind(path);
        if (it != m_durations.constEnd())
            return *it;
    }
    if (!m_probe)
        return std::nullopt;
    std::optional<double> seconds;
    try {
        seconds = m_probe(path);
    } catch (...) {
        // A probe that fails outright means the same as one that cannot tell.
        return std::nullopt;
    }
    // Failures leave no entry behind, which is what makes a later call probe again.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0)
        return std::nullopt;
    const QMutexLocker locker(&m_mutex);
    // Two threads may have measured the same file at once; the first stored value stays.
    const auto it = m_durations.constFind(path);
    if (it != m_durations.constEnd())
        return *it;
    m_durations.insert(path, *seconds);
    return *seconds;
}

std::optional<double> ClipSourceDurationCache::cachedDuration(const QString &path) const
{
    const QMutexLocker locker(&m_mutex);
    const auto it = m_durations.constFind(path);
    if (it == m_durations.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<double> ClipSourceDurationCache::duration(const QUrl &fileUrl)
{
    if (!fileUrl.isLocalFile())
        return std::nullopt;
    return duration(fileUrl.toLocalFile());
}

} // namespace ombrix::model
