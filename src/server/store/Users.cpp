/*
 * Stores accounts and finds them by id or by address. Addresses are compared through `emailKey`,
 * applied both when a row is written and when it is looked up, while the address itself is kept as
 * it was given. Reads share one column list and one row mapper.
 */
#include "server/store/Users.h"

#include <QSqlQuery>

namespace ombrix::server::store {

// Drops the white space at both ends and lowers the case, so " Bo " and "bo" give the same key.
// Stored keys were made by this rule: changing it would leave existing rows unfindable by
// `byEmail` until their keys are rewritten.
QString emailKey(const QString &email)
{
    return email.trimmed().toLower();
}

namespace {

// `rowOf` reads these by position, so the two change together.
constexpr auto kUserColumns = "id, email, password_hash, confirmed_at, created_at";

UserRow rowOf(const QSqlQuery &query)
{
    UserRow row;
    row.id = query.value(0).toString();
    row.email = query.value(1).toString();
    row.passwordHash = query.value(2).toString();
    // NULL means not confirmed yet, which a time of 0 could not be told from.
    if (!query.value(3).isNull())
        row.confirmedAt = query.value(3).toLongLong();
    row.createdAt = query.value(4).toLongLong();
    return row;
}

} // namespace

void Users::insert(const UserRow &user)
{
    m_link.run("add a user",
        QStringLiteral("INSERT INTO users (id, email, email_key, password_hash, confirmed_at, created_at)"
                       " VALUES (?, ?, ?, ?, ?, ?)"),
        { user.id, user.email, emailKey(user.email), user.passwordHash, optionalValue(user.confirmedAt),
            QVariant::fromValue(user.createdAt) });
}

std::optional<UserRow> Users::byEmail(const QString &email)
{
    QSqlQuery query = m_link.run("find a user by address",
        QStringLiteral("SELECT %1 FROM users WHERE email_key = ?").arg(QLatin1String(kUserColumns)),
        { emailKey(email) });
    if (!query.next())
        return std::nullopt;
    return rowOf(query);
}

std::optional<UserRow> Users::byId(const QString &id)
{
    QSqlQuery query = m_link.run(
        "find a user", QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(QLatin1String(kUserColumns)), { id });
    if (!query.next())
        return std::nullopt;
    return rowOf(query);
}

std::vector<UserRow> Users::all()
{
    QSqlQuery query = m_link.run("list the users",
        QStringLiteral("SELECT %1 FROM users ORDER BY created_at, email_key").arg(QLatin1String(kUserColumns)));
    std::vector<UserRow> rows;
    while (query.next())
        rows.push_back(rowOf(query));
    return rows;
}

bool Users::confirm(const QString &id, qint64 at)
{
    // Only an unconfirmed row matches, so a second call keeps the first time and returns false. An
    // unknown id returns false too.
    QSqlQuery query = m_link.run("confirm a user",
        QStringLiteral("UPDATE users SET confirmed_at = ? WHERE id = ? AND confirmed_at IS NULL"),
        { QVariant::fromValue(at), id });
    return query.numRowsAffected() > 0;
}

void Users::setPasswordHash(const QString &id, const QString &hash)
{
    // An unknown id changes no row, and the caller is not told.
    m_link.run(
        "renew a password hash", QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"), { hash, id });
}

bool Users::remove(const QString &id)
{
    // The personal team goes with its owner (its foreign key cascades), and with it
    // its members; sessions and memberships cascade from the user.
    QSqlQuery query = m_link.run("remove a user", QStringLiteral("DELETE FROM users WHERE id = ?"), { id });
    // Counts the rows deleted from users alone, so false means that there was no such user.
    return query.numRowsAffected() > 0;
}

} // namespace ombrix::server::store
