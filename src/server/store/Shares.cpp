/*
 * Stores videos, the shares that publish them and the extra asset files of each share. Reads and
 * inserts go through shared column lists, which the two row readers decode by position. Several
 * shares may point to one video, and removeShare drops the video along with its last share. Stored
 * objects are known here only by their keys; referencing and isReferenced tell who still uses a
 * key, which a caller needs to know before deleting the object behind it.
 */
#include "server/store/Shares.h"

#include <QSqlQuery>

namespace ombrix::server::store {

namespace {

// The order is a contract between the SELECTs, the bound values in insertVideo and the indexes in
// videoOf. A new column needs a change in all of these, and one more placeholder in the INSERT.
constexpr auto kVideoColumns = "id, owner_id, team_id, title, duration_seconds, width, height, frame_rate, "
                               "source_kind, export_kind, created_at, updated_at";
// Bound in the same way to insertShare and shareOf: 13 columns, 13 placeholders, indexes 0 to 12.
constexpr auto kShareColumns = "id, token, video_id, owner_id, team_id, permission, reply_to_share_id, video_key, "
                               "poster_key, sidecar_key, revision, created_at, updated_at";

// Expects q to stand on a row already, so callers run next() first.
VideoRow videoOf(const QSqlQuery &q)
{
    VideoRow row;
    row.id = q.value(0).toString();
    row.ownerId = q.value(1).toString();
    row.teamId = optionalText(q.value(2));
    row.title = q.value(3).toString();
    row.durationSeconds = q.value(4).toDouble();
    row.width = q.value(5).toLongLong();
    row.height = q.value(6).toLongLong();
    if (!q.value(7).isNull())
        row.frameRate = q.value(7).toDouble();
    row.sourceKind = optionalText(q.value(8));
    row.exportKind = q.value(9).toString();
    row.createdAt = q.value(10).toLongLong();
    row.updatedAt = q.value(11).toLongLong();
    return row;
}

ShareRow shareOf(const QSqlQuery &q)
{
    ShareRow row;
    row.id = q.value(0).toString();
    row.token = q.value(1).toString();
    row.videoId = q.value(2).toString();
    row.ownerId = q.value(3).toString();
    row.teamId = optionalText(q.value(4));
    row.permission = q.value(5).toString();
    row.replyToShareId = optionalText(q.value(6));
    row.videoKey = q.value(7).toString();
    row.posterKey = optionalText(q.value(8));
    row.sidecarKey = optionalText(q.value(9));
    row.revision = q.value(10).toLongLong();
    row.createdAt = q.value(11).toLongLong();
    row.updatedAt = q.value(12).toLongLong();
    return row;
}

QVariant number(qint64 value)
{
    return QVariant::fromValue(value);
}

} // namespace

void Shares::insertVideo(const VideoRow &v)
{
    m_link.run("add a video",
        QStringLiteral("INSERT INTO videos (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(QLatin1String(kVideoColumns)),
        { v.id, v.ownerId, optionalValue(v.teamId), v.title, v.durationSeconds, number(v.width), number(v.height),
            optionalValue(v.frameRate), optionalValue(v.sourceKind), v.exportKind, number(v.createdAt),
            number(v.updatedAt) });
}

// Writes only what may change. The owner, team, source kind and creation time in v are ignored, so
// altering them in the row has no effect here. The caller supplies updatedAt.
void Shares::updateVideo(const VideoRow &v)
{
    m_link.run("change a video",
        QStringLiteral("UPDATE videos SET title = ?, duration_seconds = ?, width = ?, height = ?, frame_rate = ?, "
                       "export_kind = ?, updated_at = ? WHERE id = ?"),
        { v.title, v.durationSeconds, number(v.width), number(v.height), optionalValue(v.frameRate), v.exportKind,
            number(v.updatedAt), v.id });
}

std::optional<VideoRow> Shares::videoById(const QString &id)
{
    QSqlQuery q = m_link.run(
        "find a video", QStringLiteral("SELECT %1 FROM videos WHERE id = ?").arg(QLatin1String(kVideoColumns)), { id });
    if (!q.next())
        return std::nullopt;
    return videoOf(q);
}

void Shares::insertShare(const ShareRow &s)
{
    m_link.run("add a share",
        QStringLiteral("INSERT INTO shares (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(QLatin1String(kShareColumns)),
        { s.id, s.token, s.videoId, s.ownerId, optionalValue(s.teamId), s.permission, optionalValue(s.replyToShareId),
            s.videoKey, optionalValue(s.posterKey), optionalValue(s.sidecarKey), number(s.revision),
            number(s.createdAt), number(s.updatedAt) });
}

// The token, video, owner, team and reply link stay as they were inserted, so an existing link to
// the share keeps working. The revision is stored as given; nothing here raises it or compares it
// with the stored one.
void Shares::updateShare(const ShareRow &s)
{
    m_link.run("change a share",
        QStringLiteral("UPDATE shares SET permission = ?, video_key = ?, poster_key = ?, sidecar_key = ?, "
                       "revision = ?, updated_at = ? WHERE id = ?"),
        { s.permission, s.videoKey, optionalValue(s.posterKey), optionalValue(s.sidecarKey), number(s.revision),
            number(s.updatedAt), s.id });
}

std::optional<ShareRow> Shares::byToken(const QString &token)
{
    QSqlQuery q = m_link.run("find a share",
        QStringLiteral("SELECT %1 FROM shares WHERE token = ?").arg(QLatin1String(kShareColumns)), { token });
    if (!q.next())
        return std::nullopt;
    return shareOf(q);
}

std::optional<ShareRow> Shares::byId(const QString &id)
{
    QSqlQuery q = m_link.run(
        "find a share", QStringLiteral("SELECT %1 FROM shares WHERE id = ?").arg(QLatin1String(kShareColumns)), { id });
    if (!q.next())
        return std::nullopt;
    return shareOf(q);
}

// Assets are matched by a subquery, not a join, so a share that uses the key in several places
// still appears once. The rows come in no set order. Pending uploads are not searched, so an empty
// result does not mean the key is unused; isReferenced answers that.
std::vector<ShareRow> Shares::referencing(const QString &key)
{
    QSqlQuery q = m_link.run("find the shares of an object",
        QStringLiteral("SELECT %1 FROM shares WHERE video_key = ? OR poster_key = ? OR sidecar_key = ? OR id IN "
                       "(SELECT share_id FROM share_assets WHERE object_key = ?)")
            .arg(QLatin1String(kShareColumns)),
        { key, key, key, key });
    std::vector<ShareRow> rows;
    while (q.next())
        rows.push_back(shareOf(q));
    return rows;
}

// Needs both id and videoId from the row passed in.
void Shares::removeShare(const ShareRow &share)
{
    m_link.run("remove a share", QStringLiteral("DELETE FROM shares WHERE id = ?"), { share.id });
    // Has to follow the share's deletion, or the share being removed would itself count as a use
    // and the video would stay. With two shares of one video, the first removal keeps the video
    // and the second deletes it.
    m_link.run("remove an unshared video",
        QStringLiteral("DELETE FROM videos WHERE id = ? AND NOT EXISTS (SELECT 1 FROM shares WHERE video_id = ?)"),
        { share.videoId, share.videoId });
}

std::vector<ShareAssetRow> Shares::assets(const QString &shareId)
{
    QSqlQuery q = m_link.run("list a share's assets",
        QStringLiteral("SELECT share_id, file_name, object_key, size_bytes, sha256 FROM share_assets "
                       "WHERE share_id = ? ORDER BY file_name"),
        { shareId });
    std::vector<ShareAssetRow> rows;
    while (q.next())
        rows.push_back({ q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toLongLong(),
            q.value(4).toString() });
    return rows;
}

// A share holds one asset per file name after this: the old row is deleted first, and for a new
// name that DELETE matches nothing. Only the row is replaced. The object under the former key is
// not touched, and its key can no longer be read from this row afterwards.
void Shares::setAsset(const ShareAssetRow &a)
{
    m_link.run("replace a share's asset",
        QStringLiteral("DELETE FROM share_assets WHERE share_id = ? AND file_name = ?"), { a.shareId, a.fileName });
    m_link.run("add a share's asset",
        QStringLiteral(
            "INSERT INTO share_assets (share_id, file_name, object_key, size_bytes, sha256) VALUES (?, ?, ?, ?, ?)"),
        { a.shareId, a.fileName, a.objectKey, number(a.sizeBytes), a.sha256 });
}

// Looks for content by its hash among the assets of one owner's shares, so another owner's copy is
// not offered. If several shares hold it, the most recently updated one supplies the object key.
std::optional<ShareAssetRow> Shares::heldAsset(const QString &ownerId, const QString &sha256)
{
    QSqlQuery q = m_link.run("find a held asset",
        QStringLiteral("SELECT a.share_id, a.file_name, a.object_key, a.size_bytes, a.sha256 FROM share_assets a "
                       "JOIN shares s ON s.id = a.share_id WHERE a.sha256 = ? AND s.owner_id = ? "
                       "ORDER BY s.updated_at DESC LIMIT 1"),
        { sha256, ownerId });
    if (!q.next())
        return std::nullopt;
    return ShareAssetRow { q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toLongLong(),
        q.value(4).toString() };
}

// Also counts the reuse_key of pending uploads: such an upload relies on an object already held,
// which must outlast the share it came from. The object_key of a pending file does not count. The
// SELECT yields one row or none, so next() is the answer.
bool Shares::isReferenced(const QString &key)
{
    QSqlQuery q = m_link.run("look for an object's use",
        QStringLiteral("SELECT 1 WHERE EXISTS (SELECT 1 FROM shares WHERE video_key = ? OR poster_key = ? OR "
                       "sidecar_key = ?) OR EXISTS (SELECT 1 FROM share_assets WHERE object_key = ?) OR EXISTS "
                       "(SELECT 1 FROM pending_upload_files WHERE reuse_key = ?)"),
        { key, key, key, key, key });
    return q.next();
}

} // namespace ombrix::server::store
