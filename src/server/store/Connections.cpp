/*
 * Keeps linked accounts as SQL rows, one per user and provider. The statements go through
 * m_link.run(), which binds the values to the question marks in order and throws StoreError when
 * one cannot be prepared or executed. Scopes pass through scopesText() on the way in and
 * scopesOf() on the way out, while the sealed credentials are carried as they are.
 */
#include "server/store/Connections.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>

namespace ombrix::server::store {

namespace {

// The order matters: connectionOf() reads these by position and save() binds its values in the
// same order, so a new column has to be added in all three places, with one more question mark in
// the INSERT.
constexpr auto kConnectionColumns
    = "user_id, provider, provider_user_id, provider_username, scopes, credentials_sealed, created_at, updated_at";

// Scopes are kept as a JSON array of texts.
QString scopesText(const QStringList &scopes)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(scopes)).toJson(QJsonDocument::Compact));
}

QStringList scopesOf(const QString &text)
{
    QStringList scopes;
    // Text that is not a JSON array gives an empty list, and entries that are not strings are
    // skipped.
    for (const QJsonValue &scope : QJsonDocument::fromJson(text.toUtf8()).array())
        if (scope.isString())
            scopes.append(scope.toString());
    return scopes;
}

ConnectionRow connectionOf(const QSqlQuery &query)
{
    ConnectionRow row;
    row.userId = query.value(0).toString();
    row.provider = query.value(1).toString();
    row.providerUserId = optionalText(query.value(2));
    row.providerUsername = optionalText(query.value(3));
    row.scopes = scopesOf(query.value(4).toString());
    row.credentialsSealed = optionalText(query.value(5));
    row.createdAt = query.value(6).toLongLong();
    row.updatedAt = query.value(7).toLongLong();
    return row;
}

} // namespace

std::vector<ConnectionRow> Connections::of(const QString &userId)
{
    QSqlQuery query = m_link.run("list a user's connections",
        QStringLiteral("SELECT %1 FROM connections WHERE user_id = ? ORDER BY provider")
            .arg(QLatin1String(kConnectionColumns)),
        { userId });
    std::vector<ConnectionRow> rows;
    while (query.next())
        rows.push_back(connectionOf(query));
    return rows;
}

std::optional<ConnectionRow> Connections::find(const QString &userId, const QString &provider)
{
    QSqlQuery query = m_link.run("find a connection",
        QStringLiteral("SELECT %1 FROM connections WHERE user_id = ? AND provider = ?")
            .arg(QLatin1String(kConnectionColumns)),
        { userId, provider });
    if (!query.next())
        return std::nullopt;
    return connectionOf(query);
}

void Connections::save(const ConnectionRow &c)
{
    // A single statement, so two saves of the same pair cannot both find no row and then collide.
    // The update takes the fields it names from the new row, so a caller who wants to keep the
    // stored credentials must pass them again.
    m_link.run("save a connection",
        QStringLiteral("INSERT INTO connections (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
                       " ON CONFLICT (user_id, provider) DO UPDATE SET provider_user_id = excluded.provider_user_id,"
                       " provider_username = excluded.provider_username, scopes = excluded.scopes,"
                       " credentials_sealed = excluded.credentials_sealed, updated_at = excluded.updated_at")
            .arg(QLatin1String(kConnectionColumns)),
        { c.userId, c.provider, optionalValue(c.providerUserId), optionalValue(c.providerUsername),
            scopesText(c.scopes), optionalValue(c.credentialsSealed), QVariant::fromValue(c.createdAt),
            QVariant::fromValue(c.updatedAt) });
}

bool Connections::remove(const QString &userId, const QString &provider)
{
    QSqlQuery query = m_link.run("remove a connection",
        QStringLiteral("DELETE FROM connections WHERE user_id = ? AND provider = ?"), { userId, provider });
    // A count of -1, which Qt gives when it cannot tell, also reads as nothing removed.
    return query.numRowsAffected() > 0;
}

} // namespace ombrix::server::store
