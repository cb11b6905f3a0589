/*
 * Counts attempts per bucket with a single upsert, so the row itself holds the window's start and
 * its hits, and sweep later deletes the rows whose window is over.
 */
#include "server/store/RateLimits.h"

#include <QSqlQuery>

namespace ombrix::server::store {

RateCount RateLimits::hit(const QString &bucket, qint64 now, qint64 windowMs)
{
    const QVariant at = QVariant::fromValue(now);
    // A window that began at or before this time has ended. With windowMs = 60000 and a start of
    // 100000, a hit at 159999 still adds one, while a hit at 160000 gives stale = 100000 and
    // restarts at 1. Both CASE expressions must keep the same condition, or hits and start would
    // disagree.
    const QVariant stale = QVariant::fromValue(now - windowMs);
    // A window "ends" also when the clock went back past its start, so a counter never
    // stays stuck in a window that lies in the future.
    QSqlQuery query = m_link.run("count an attempt",
        QStringLiteral("INSERT INTO rate_limits (bucket, window_start, hits) VALUES (?, ?, 1)"
                       " ON CONFLICT (bucket) DO UPDATE SET"
                       " hits = CASE WHEN rate_limits.window_start <= ? OR rate_limits.window_start > ? THEN 1"
                       " ELSE rate_limits.hits + 1 END,"
                       " window_start = CASE WHEN rate_limits.window_start <= ? OR rate_limits.window_start > ?"
                       " THEN excluded.window_start ELSE rate_limits.window_start END"
                       " RETURNING hits, window_start"),
        { bucket, at, stale, at, stale, at });
    if (!query.next())
        throw StoreError(StoreErrorKind::Fault, QStringLiteral("could not count an attempt: no row came back"));
    return { query.value(0).toInt(), query.value(1).toLongLong() };
}

// Uses the same boundary as hit, so a row removed here would have restarted at its next attempt
// anyway.
int RateLimits::sweep(qint64 now, qint64 windowMs)
{
    return m_link
        .run("remove ended rate windows", QStringLiteral("DELETE FROM rate_limits WHERE window_start <= ?"),
            { QVariant::fromValue(now - windowMs) })
        .numRowsAffected();
}

} // namespace ombrix::server::store
