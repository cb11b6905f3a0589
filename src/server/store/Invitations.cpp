/*
 * Runs the SQL on the invitations table over the connection it was given. The reads that return
 * rows select one shared column list and decode it by position, and the pending test is one shared
 * SQL condition whose time comes from the caller. revoke() and accept() put their precondition
 * into the UPDATE itself and learn the outcome from the number of rows changed, so no separate
 * read can go stale in between.
 */
#include "server/store/Invitations.h"

#include "server/store/Users.h"

#include <QSqlQuery>

namespace ombrix::server::store {

namespace {

// invitationOf() reads these by index and insert() binds its values in this order, so a change
// here has to be made in all three places. email_key is left out because it is derived from the
// address and not read back.
constexpr auto kInvitationColumns
    = "id, team_id, email, role, token_hash, token_sealed, invited_by, created_at, expires_at,"
      " accepted_at, accepted_by, revoked_at";

// The rows of the invitations that are still open.
constexpr auto kPending = "accepted_at IS NULL AND revoked_at IS NULL AND expires_at > ?";

// toLongLong() turns a NULL into 0, which would look like a time that was set and make the row no
// longer pending; hence the NULL test first.
std::optional<qint64> optionalTime(const QSqlQuery &query, int column)
{
    return query.value(column).isNull() ? std::nullopt : std::optional(query.value(column).toLongLong());
}

// The query must already stand on a row, after a next() that returned true.
InvitationRow invitationOf(const QSqlQuery &query)
{
    InvitationRow row;
    row.id = query.value(0).toString();
    row.teamId = query.value(1).toString();
    row.email = query.value(2).toString();
    row.role = query.value(3).toString();
    row.tokenHash = query.value(4).toString();
    row.tokenSealed = query.value(5).toString();
    row.invitedBy = optionalText(query.value(6));
    row.createdAt = query.value(7).toLongLong();
    row.expiresAt = query.value(8).toLongLong();
    row.acceptedAt = optionalTime(query, 9);
    row.acceptedBy = optionalText(query.value(10));
    row.revokedAt = optionalTime(query, 11);
    return row;
}

std::vector<InvitationRow> rowsOf(QSqlQuery &query)
{
    std::vector<InvitationRow> rows;
    while (query.next())
        rows.push_back(invitationOf(query));
    return rows;
}

} // namespace

void Invitations::insert(const InvitationRow &i)
{
    // Thirteen placeholders: the twelve shared columns, then email_key, which pendingFor()
    // searches by while `email` keeps the spelling it was given.
    m_link.run("add an invitation",
        QStringLiteral("INSERT INTO invitations (%1, email_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(QLatin1String(kInvitationColumns)),
        { i.id, i.teamId, i.email, i.role, i.tokenHash, i.tokenSealed, optionalValue(i.invitedBy),
            QVariant::fromValue(i.createdAt), QVariant::fromValue(i.expiresAt), optionalValue(i.acceptedAt),
            optionalValue(i.acceptedBy), optionalValue(i.revokedAt), emailKey(i.email) });
}

// An id that belongs to another team is reported as not found. The state is not tested, so
// accepted, revoked and expired invitations are returned too.
std::optional<InvitationRow> Invitations::byId(const QString &teamId, const QString &id)
{
    QSqlQuery query = m_link.run("find an invitation",
        QStringLiteral("SELECT %1 FROM invitations WHERE team_id = ? AND id = ?")
            .arg(QLatin1String(kInvitationColumns)),
        { teamId, id });
    if (!query.next())
        return std::nullopt;
    return invitationOf(query);
}

// Returns the invitation in whatever state it is; a caller that needs an open one has to test
// isPending(). The column is UNIQUE, so at most one row matches.
std::optional<InvitationRow> Invitations::byTokenHash(const QString &tokenHash)
{
    QSqlQuery query = m_link.run("find an invitation by its token",
        QStringLiteral("SELECT %1 FROM invitations WHERE token_hash = ?").arg(QLatin1String(kInvitationColumns)),
        { tokenHash });
    if (!query.next())
        return std::nullopt;
    return invitationOf(query);
}

std::vector<InvitationRow> Invitations::pending(const QString &teamId, qint64 now)
{
    // The condition's own placeholder follows team_id, so `now` is bound last. Expiry is strict:
    // an invitation with expires_at 1000 is listed at 999 and gone at 1000. The id settles the
    // order of equal creation times.
    QSqlQuery query = m_link.run("list a team's invitations",
        QStringLiteral("SELECT %1 FROM invitations WHERE team_id = ? AND %2 ORDER BY created_at, id")
            .arg(QLatin1String(kInvitationColumns), QLatin1String(kPending)),
        { teamId, QVariant::fromValue(now) });
    return rowsOf(query);
}

qint64 Invitations::pendingCount(const QString &teamId, qint64 now)
{
    QSqlQuery query = m_link.run("count a team's invitations",
        QStringLiteral("SELECT COUNT(*) FROM invitations WHERE team_id = ? AND %1").arg(QLatin1String(kPending)),
        { teamId, QVariant::fromValue(now) });
    return query.next() ? query.value(0).toLongLong() : 0;
}

std::optional<InvitationRow> Invitations::pendingFor(const QString &teamId, const QString &email, qint64 now)
{
    // Nothing in the table keeps an address from having several pending invitations in one team;
    // the order makes the oldest the answer.
    QSqlQuery query = m_link.run("find an address's invitation",
        QStringLiteral("SELECT %1 FROM invitations WHERE team_id = ? AND email_key = ? AND %2 ORDER BY created_at, id")
            .arg(QLatin1String(kInvitationColumns), QLatin1String(kPending)),
        { teamId, emailKey(email), QVariant::fromValue(now) });
    if (!query.next())
        return std::nullopt;
    return invitationOf(query);
}

bool Invitations::revoke(const QString &id, qint64 at)
{
    // Expiry is not part of the condition, so an expired invitation can still be marked revoked. A
    // second call matches no row, returns false and leaves the first revocation time in place.
    QSqlQuery query = m_link.run("revoke an invitation",
        QStringLiteral(
            "UPDATE invitations SET revoked_at = ? WHERE id = ? AND accepted_at IS NULL AND revoked_at IS NULL"),
        { QVariant::fromValue(at), id });
    return query.numRowsAffected() > 0;
}

bool Invitations::accept(const QString &id, const QString &userId, qint64 at)
{
    // `at` is bound twice, first as the acceptance time and last as the time the expiry is
    // compared with. Once accepted, the row fails the condition, so a later call returns false and
    // cannot replace accepted_by.
    QSqlQuery query = m_link.run("accept an invitation",
        QStringLiteral("UPDATE invitations SET accepted_at = ?, accepted_by = ? WHERE id = ? AND %1")
            .arg(QLatin1String(kPending)),
        { QVariant::fromValue(at), userId, id, QVariant::fromValue(at) });
    // A driver that cannot tell the count reports -1, which reads as not accepted.
    return query.numRowsAffected() > 0;
}

} // namespace ombrix::server::store
