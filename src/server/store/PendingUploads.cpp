/*
 * Stores direct uploads as one parent row in pending_uploads plus one row per file in
 * pending_upload_files, tied together by the upload's id. An upload enters through insert, is read
 * back whole by byId and is stamped by markCompleted once a share exists for it. The ids from
 * expired are what a cleanup needs to find uploads past their time, and remove deletes a parent
 * row by id. Optional fields travel as SQL NULL in both directions, so an absent value stays
 * distinct from an empty text.
 */
#include "server/store/PendingUploads.h"

#include <QSqlQuery>

namespace ombrix::server::store {

void PendingUploads::insert(const PendingUploadRow &u)
{
    m_link.run("add a pending upload",
        QStringLiteral("INSERT INTO pending_uploads (id, owner_id, share_id, details, created_at, expires_at) "
                       "VALUES (?, ?, ?, ?, ?, ?)"),
        { u.id, optionalValue(u.ownerId), optionalValue(u.shareId), u.details, QVariant::fromValue(u.createdAt),
            QVariant::fromValue(u.expiresAt) });
    // The files go in after the parent row because each carries its id. The position is written as
    // given, not taken from the place in the vector, and byId sorts by it.
    for (const PendingFileRow &f : u.files)
        m_link.run("add a pending upload's file",
            QStringLiteral("INSERT INTO pending_upload_files (upload_id, position, role, file_name, object_key, "
                           "max_bytes, sha256, reuse_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            { u.id, f.position, f.role, f.fileName, f.objectKey, QVariant::fromValue(f.maxBytes),
                optionalValue(f.sha256), optionalValue(f.reuseKey) });
}

// Finds a row whether or not it has expired or been completed; the caller judges that from
// expiresAt and completedAt.
std::optional<PendingUploadRow> PendingUploads::byId(const QString &id)
{
    QSqlQuery q = m_link.run("find a pending upload",
        QStringLiteral("SELECT id, owner_id, share_id, details, created_at, expires_at, completed_share_id, "
                       "completed_at FROM pending_uploads WHERE id = ?"),
        { id });
    if (!q.next())
        return std::nullopt;
    PendingUploadRow row;
    row.id = q.value(0).toString();
    if (!q.value(1).isNull())
        row.ownerId = q.value(1).toString();
    if (!q.value(2).isNull())
        row.shareId = q.value(2).toString();
    row.details = q.value(3).toString();
    row.createdAt = q.value(4).toLongLong();
    row.expiresAt = q.value(5).toLongLong();
    if (!q.value(6).isNull())
        row.completedShareId = q.value(6).toString();
    if (!q.value(7).isNull())
        row.completedAt = q.value(7).toLongLong();
    QSqlQuery files = m_link.run("list a pending upload's files",
        QStringLiteral("SELECT position, role, file_name, object_key, max_bytes, sha256, reuse_key "
                       "FROM pending_upload_files WHERE upload_id = ? ORDER BY position"),
        { id });
    while (files.next()) {
        PendingFileRow f;
        f.position = files.value(0).toInt();
        f.role = files.value(1).toString();
        f.fileName = files.value(2).toString();
        f.objectKey = files.value(3).toString();
        f.maxBytes = files.value(4).toLongLong();
        if (!files.value(5).isNull())
            f.sha256 = files.value(5).toString();
        if (!files.value(6).isNull())
            f.reuseKey = files.value(6).toString();
        row.files.push_back(std::move(f));
    }
    return row;
}

void PendingUploads::markCompleted(const QString &id, const QString &shareId, qint64 at)
{
    m_link.run("complete a pending upload",
        QStringLiteral("UPDATE pending_uploads SET completed_share_id = ?, completed_at = ? WHERE id = ?"),
        { shareId, QVariant::fromValue(at), id });
}

// The comparison is strict: an upload expiring at 1000 is not listed at now = 1000 but is at 1001.
// Completed uploads are listed too, since completed_at is not looked at.
std::vector<QString> PendingUploads::expired(qint64 now, int limit)
{
    QSqlQuery q = m_link.run("list expired uploads",
        QStringLiteral("SELECT id FROM pending_uploads WHERE expires_at < ? ORDER BY expires_at LIMIT ?"),
        { QVariant::fromValue(now), limit });
    std::vector<QString> ids;
    while (q.next())
        ids.push_back(q.value(0).toString());
    return ids;
}

void PendingUploads::remove(const QString &id)
{
    m_link.run("remove a pending upload", QStringLiteral("DELETE FROM pending_uploads WHERE id = ?"), { id });
}

} // namespace ombrix::server::store
