/*
 * Keeps one row per share and viewer, which both recordView and addWatchTime create or add to,
 * whichever comes first. Comments are separate rows of their own. From these tables, and from the
 * shares that name a share as the one they reply to, activity computes its sums at the time of the
 * call, so no stored total has to be kept in step.
 */
#include "server/store/ShareActivity.h"

#include <QSqlQuery>

namespace ombrix::server::store {

// The first view inserts views = 1; later ones add one in the database, so simultaneous views are
// not lost. first_viewed_at is set by the insert alone.
void ShareActivity::recordView(const QString &shareId, const QString &viewerId, qint64 now)
{
    m_link.run("count a view",
        QStringLiteral("INSERT INTO share_viewers (share_id, viewer_id, views, watch_seconds, first_viewed_at, "
                       "last_viewed_at) VALUES (?, ?, 1, 0, ?, ?) ON CONFLICT (share_id, viewer_id) DO UPDATE SET "
                       "views = share_viewers.views + 1, last_viewed_at = excluded.last_viewed_at"),
        { shareId, viewerId, QVariant::fromValue(now), QVariant::fromValue(now) });
}

// The seconds are an increment, not a running total: reports of 10 and then 5 leave 15. A later
// recordView for a row begun here raises its views from 0 to 1.
void ShareActivity::addWatchTime(const QString &shareId, const QString &viewerId, double seconds, qint64 now)
{
    m_link.run("count watch time",
        QStringLiteral("INSERT INTO share_viewers (share_id, viewer_id, views, watch_seconds, first_viewed_at, "
                       "last_viewed_at) VALUES (?, ?, 0, ?, ?, ?) ON CONFLICT (share_id, viewer_id) DO UPDATE SET "
                       "watch_seconds = share_viewers.watch_seconds + excluded.watch_seconds, "
                       "last_viewed_at = excluded.last_viewed_at"),
        { shareId, viewerId, seconds, QVariant::fromValue(now), QVariant::fromValue(now) });
}

void ShareActivity::addComment(const CommentRow &c)
{
    m_link.run("add a comment",
        QStringLiteral(
            "INSERT INTO share_comments (id, share_id, author_name, body, created_at) VALUES (?, ?, ?, ?, ?)"),
        { c.id, c.shareId, c.authorName, c.body, QVariant::fromValue(c.createdAt) });
}

// The id breaks ties between comments of the same millisecond, so the order is stable. When there
// are more than the limit, the newest are the ones left out.
std::vector<CommentRow> ShareActivity::comments(const QString &shareId, int limit)
{
    QSqlQuery q = m_link.run("list comments",
        QStringLiteral("SELECT id, share_id, author_name, body, created_at FROM share_comments WHERE share_id = ? "
                       "ORDER BY created_at, id LIMIT ?"),
        { shareId, limit });
    std::vector<CommentRow> rows;
    while (q.next())
        rows.push_back({ q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
            q.value(4).toLongLong() });
    return rows;
}

ShareActivityRow ShareActivity::activity(const QString &shareId)
{
    ShareActivityRow row;
    // Viewers who watched 30 and 45 seconds give a total of 75 and a maximum of 45. Without rows
    // SUM and MAX are NULL, hence the COALESCE; the last view time is left NULL so that
    // lastViewedAt stays unset. A viewer with watch time but no view still counts in
    // uniqueViewers.
    QSqlQuery views = m_link.run("sum a share's views",
        QStringLiteral("SELECT COALESCE(SUM(views), 0), COUNT(*), COALESCE(SUM(watch_seconds), 0), "
                       "COALESCE(MAX(watch_seconds), 0), MAX(last_viewed_at) FROM share_viewers WHERE share_id = ?"),
        { shareId });
    if (views.next()) {
        row.views = views.value(0).toLongLong();
        row.uniqueViewers = views.value(1).toLongLong();
        row.totalWatchSeconds = views.value(2).toDouble();
        row.maxWatchSeconds = views.value(3).toDouble();
        if (!views.value(4).isNull())
            row.lastViewedAt = views.value(4).toLongLong();
    }
    // Kept apart from the first query because joining these tables to the viewers would multiply
    // the rows and inflate the sums.
    QSqlQuery counts = m_link.run("count a share's comments and replies",
        QStringLiteral("SELECT (SELECT COUNT(*) FROM share_comments WHERE share_id = ?), "
                       "(SELECT COUNT(*) FROM shares WHERE reply_to_share_id = ?)"),
        { shareId, shareId });
    if (counts.next()) {
        row.comments = counts.value(0).toLongLong();
        row.replies = counts.value(1).toLongLong();
    }
    return row;
}

} // namespace ombrix::server::store
