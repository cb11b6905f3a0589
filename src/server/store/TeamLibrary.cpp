/*
 * Reads one page of a team's shares in a single query, joining each share to its video and its
 * owner and adding up its viewers, comments and replies. The result is mapped to rows by column
 * position, so the order of the SELECT list and the indexes read below must change together.
 */
#include "server/store/TeamLibrary.h"

#include <QSqlQuery>

namespace ombrix::server::store {

// `limit` and `offset` are bound as given, so the caller keeps them in range. Pages are cut afresh
// on each call: with 20 to a page, a share added after the first page was read moves its last
// entry to the top of the second.
std::vector<LibraryEntryRow> TeamLibrary::page(const QString &teamId, qint64 limit, qint64 offset)
{
    // The counts are read per share of the page alone, each through its table's index.
    QSqlQuery query = m_link.run("read a page of a team's library",
        QStringLiteral(
            "SELECT s.id, s.token, s.permission, s.video_key, s.created_at, s.owner_id, u.email, v.id, v.title,"
            " v.duration_seconds,"
            " (SELECT COALESCE(SUM(w.views), 0) FROM share_viewers w WHERE w.share_id = s.id),"
            " (SELECT COUNT(*) FROM share_viewers w WHERE w.share_id = s.id),"
            " (SELECT COALESCE(SUM(w.watch_seconds), 0) FROM share_viewers w WHERE w.share_id = s.id),"
            " (SELECT COALESCE(MAX(w.watch_seconds), 0) FROM share_viewers w WHERE w.share_id = s.id),"
            " (SELECT MAX(w.last_viewed_at) FROM share_viewers w WHERE w.share_id = s.id),"
            " (SELECT COUNT(*) FROM share_comments c WHERE c.share_id = s.id),"
            " (SELECT COUNT(*) FROM shares r WHERE r.reply_to_share_id = s.id)"
            " FROM shares s JOIN videos v ON v.id = s.video_id JOIN users u ON u.id = s.owner_id"
            " WHERE s.team_id = ? ORDER BY s.created_at DESC, s.id LIMIT ? OFFSET ?"),
        { teamId, QVariant::fromValue(limit), QVariant::fromValue(offset) });
    std::vector<LibraryEntryRow> rows;
    while (query.next()) {
        // Two viewer rows with 3 views and 1 view, watched for 10 and 25.5 seconds, give views 4,
        // uniqueViewers 2, totalWatchSeconds 35.5 and maxWatchSeconds 25.5.
        LibraryEntryRow row;
        row.shareId = query.value(0).toString();
        row.shareToken = query.value(1).toString();
        row.permission = query.value(2).toString();
        row.videoKey = query.value(3).toString();
        row.sharedAt = query.value(4).toLongLong();
        row.ownerId = query.value(5).toString();
        row.ownerEmail = query.value(6).toString();
        row.videoId = query.value(7).toString();
        row.title = query.value(8).toString();
        row.durationSeconds = query.value(9).toDouble();
        row.views = query.value(10).toLongLong();
        row.uniqueViewers = query.value(11).toLongLong();
        row.totalWatchSeconds = query.value(12).toDouble();
        row.maxWatchSeconds = query.value(13).toDouble();
        // MAX over no viewer rows is NULL, and this column has no COALESCE, so a share nobody has
        // opened keeps an empty time rather than 0.
        if (!query.value(14).isNull())
            row.lastViewedAt = query.value(14).toLongLong();
        row.comments = query.value(15).toLongLong();
        row.replies = query.value(16).toLongLong();
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace ombrix::server::store
