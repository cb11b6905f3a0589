#include "server/store/EditDocuments.h"

#include <QSqlQuery>

namespace ombrix::server::store {

std::optional<VideoAccessRow> EditDocuments::access(const QString &videoId, const QString &userId, bool forUpdate)
{
    // SQLite's writes hold the database's lock from their start. PostgreSQL locks the
    // video's row first, in a statement of its own: the read after it then sees the
    // document as the writer before this one left it (a read that locks and joins at
    // once would join the document as it was before the wait).
    if (forUpdate && m_link.engine() == Engine::PostgreSQL)
        m_link.run(
            "lock a video for its edit", QStringLiteral("SELECT 1 FROM videos WHERE id = ? FOR UPDATE"), { videoId });
    QSqlQuery query = m_link.run("read a video's edit document",
        QStringLiteral("SELECT v.owner_id,"
                       " EXISTS (SELECT 1 FROM team_members m WHERE m.team_id = v.team_id AND m.user_id = ?),"
                       " d.video_id, d.params, d.set_fields, d.updated_at, d.updated_by"
                       " FROM videos v LEFT JOIN edit_documents d ON d.video_id = v.id WHERE v.id = ?"),
        { userId, videoId });
    if (!query.next())
        return std::nullopt;
    VideoAccessRow row;
    row.ownerId = query.value(0).toString();
    row.teamMember = query.value(1).toBool();
    if (!query.value(2).isNull()) {
        EditDocumentRow document;
        document.videoId = query.value(2).toString();
        document.params = query.value(3).toString();
        document.setFields = query.value(4).toString();
        document.updatedAt = query.value(5).toLongLong();
        if (!query.value(6).isNull())
            document.updatedBy = query.value(6).toString();
        row.document = std::move(document);
    }
    return row;
}

void EditDocuments::save(const EditDocumentRow &d)
{
    m_link.run("save an edit document",
        QStringLiteral("INSERT INTO edit_documents (video_id, params, set_fields, updated_at, updated_by)"
                       " VALUES (?, ?, ?, ?, ?) ON CONFLICT (video_id) DO UPDATE SET params = excluded.params,"
                       " set_fields = excluded.set_fields, updated_at = excluded.updated_at,"
                       " updated_by = excluded.updated_by"),
        { d.videoId, d.params, d.setFields, QVariant::fromValue(d.updatedAt), optionalValue(d.updatedBy) });
}

} // namespace ombrix::server::store
