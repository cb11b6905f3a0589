/*
 * Keeps one row per object key for files written but perhaps not yet on the disk. A row starts
 * with `stored`, follows its file through `moved`, and goes with `removed` or `removedFolder`. A
 * flushing pass takes rows from `notDurable` and hands each back to `markDurable` once its file is
 * flushed.
 */
#include "server/store/StoredObjects.h"

#include <QSqlQuery>

namespace ombrix::server::store {

void StoredObjects::stored(const StoredObjectRow &row)
{
    // Clears any earlier row of the key, so that the insert starts afresh with durable 0, whatever
    // `row.durable` says.
    m_link.run(
        "forget a stored file's row", QStringLiteral("DELETE FROM stored_objects WHERE object_key = ?"), { row.key });
    m_link.run("note a stored file",
        QStringLiteral("INSERT INTO stored_objects (object_key, size, checksum, durable, stored_at) "
                       "VALUES (?, ?, ?, 0, ?)"),
        { row.key, QVariant::fromValue(row.size), row.checksum, QVariant::fromValue(row.storedAt) });
}

bool StoredObjects::moved(const QString &from, const QString &to)
{
    // The target's old row goes first, even when `from` turns out to have none, so that the
    // renamed row is the only one of its key.
    m_link.run("forget a stored file's row", QStringLiteral("DELETE FROM stored_objects WHERE object_key = ?"), { to });
    const QSqlQuery q = m_link.run("note a moved file",
        QStringLiteral("UPDATE stored_objects SET object_key = ?, durable = 0 WHERE object_key = ?"), { to, from });
    return q.numRowsAffected() > 0;
}

void StoredObjects::removed(const QString &key)
{
    m_link.run(
        "forget a stored file's row", QStringLiteral("DELETE FROM stored_objects WHERE object_key = ?"), { key });
}

void StoredObjects::removedFolder(const QString &prefix)
{
    // The slash ends the folder's name: "p/1" becomes "p/1/" (4 characters), which "p/12/a" does
    // not start with. Comparing with substr rather than LIKE takes "%" and "_" in a key literally.
    const QString folder = prefix + QLatin1Char('/');
    m_link.run("forget a folder's stored files",
        QStringLiteral("DELETE FROM stored_objects WHERE substr(object_key, 1, ?) = ?"),
        { QVariant::fromValue(qint64(folder.size())), folder });
}

std::vector<StoredObjectRow> StoredObjects::notDurable(int limit)
{
    // Reading changes nothing, so the same rows come back until they are marked or removed.
    QSqlQuery q = m_link.run("list stored files not flushed",
        QStringLiteral("SELECT object_key, size, checksum, stored_at FROM stored_objects WHERE durable = 0 "
                       "ORDER BY stored_at, object_key LIMIT ?"),
        { limit });
    std::vector<StoredObjectRow> rows;
    while (q.next())
        rows.push_back(
            { q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toString(), false, q.value(3).toLongLong() });
    return rows;
}

void StoredObjects::markDurable(const StoredObjectRow &row)
{
    // Size and checksum must still match: if the key was stored again during the flush, the new
    // row stays not durable.
    m_link.run("note a flushed file",
        QStringLiteral("UPDATE stored_objects SET durable = 1 WHERE object_key = ? AND checksum = ? AND size = ? "
                       "AND durable = 0"),
        { row.key, row.checksum, QVariant::fromValue(row.size) });
}

} // namespace ombrix::server::store
