/*
 * Keeps sessions in three tables: a family per sign-in, and the refresh and access tokens that
 * point to it. A refresh token is looked up with its family's state, then exchanged once through
 * markUsed, which records the child that replaced it. Revoking works on the family row, so the
 * access tokens under it stop being found without being touched themselves. Separately, a one-row
 * clock table keeps a high-water mark that only moves forward through advanceClockMark.
 */
#include "server/store/Sessions.h"

#include <QSqlQuery>

namespace ombrix::server::store {

// The family has to exist for its tokens to be of use: both token lookups join to it, so a token
// without a family row is not found.
void Sessions::insertFamily(const QString &id, const QString &userId, qint64 at)
{
    m_link.run("add a session family",
        QStringLiteral("INSERT INTO refresh_families (id, user_id, created_at) VALUES (?, ?, ?)"),
        { id, userId, QVariant::fromValue(at) });
}

void Sessions::insertRefreshToken(const QString &hash, const QString &familyId, qint64 at, qint64 expiresAt)
{
    m_link.run("add a refresh token",
        QStringLiteral(
            "INSERT INTO refresh_tokens (token_hash, family_id, created_at, expires_at) VALUES (?, ?, ?, ?)"),
        { hash, familyId, QVariant::fromValue(at), QVariant::fromValue(expiresAt) });
}

void Sessions::insertAccessToken(
    const QString &hash, const QString &familyId, const QString &userId, qint64 at, qint64 expiresAt)
{
    m_link.run("add an access token",
        QStringLiteral("INSERT INTO access_tokens (token_hash, family_id, user_id, created_at, expires_at)"
                       " VALUES (?, ?, ?, ?, ?)"),
        { hash, familyId, userId, QVariant::fromValue(at), QVariant::fromValue(expiresAt) });
}

// Returns the row even when the token is expired, used or in a revoked family. The caller can then
// tell these cases apart by expiresAt, usedAt and familyRevokedAt; an empty result means only that
// no such token is stored.
std::optional<RefreshTokenRow> Sessions::refreshToken(const QString &hash)
{
    QSqlQuery query = m_link.run("find a refresh token",
        QStringLiteral("SELECT r.token_hash, r.family_id, f.user_id, r.created_at, r.expires_at, r.used_at,"
                       " r.child_hash, r.child_sealed, f.revoked_at"
                       " FROM refresh_tokens r JOIN refresh_families f ON f.id = r.family_id WHERE r.token_hash = ?"),
        { hash });
    if (!query.next())
        return std::nullopt;
    RefreshTokenRow row;
    row.tokenHash = query.value(0).toString();
    row.familyId = query.value(1).toString();
    row.userId = query.value(2).toString();
    row.createdAt = query.value(3).toLongLong();
    row.expiresAt = query.value(4).toLongLong();
    if (!query.value(5).isNull())
        row.usedAt = query.value(5).toLongLong();
    if (!query.value(6).isNull())
        row.childHash = query.value(6).toString();
    if (!query.value(7).isNull())
        row.childSealed = query.value(7).toString();
    if (!query.value(8).isNull())
        row.familyRevokedAt = query.value(8).toLongLong();
    return row;
}

// The test for an unused token and the write are one UPDATE, so of two requests with the same
// token one changes a row and gets true. The other matches nothing, gets false and leaves the
// winner's child in place.
bool Sessions::markUsed(const QString &hash, qint64 at, const QString &childHash, const QString &childSealed)
{
    QSqlQuery query = m_link.run("mark a refresh token used",
        QStringLiteral("UPDATE refresh_tokens SET used_at = ?, child_hash = ?, child_sealed = ?"
                       " WHERE token_hash = ? AND used_at IS NULL"),
        { QVariant::fromValue(at), childHash, childSealed, hash });
    return query.numRowsAffected() == 1;
}

// Clears only the sealed value; used_at and child_hash stay, so the token still counts as used.
void Sessions::forgetSealedChild(const QString &hash)
{
    m_link.run("forget a sealed session",
        QStringLiteral("UPDATE refresh_tokens SET child_sealed = NULL WHERE token_hash = ?"), { hash });
}

// Expiry is exclusive: a token with expires_at = 5000 is found at now = 4999 but not at 5000. An
// unknown, an expired and a revoked token all give the same empty result.
std::optional<AccessTokenRow> Sessions::liveAccessToken(const QString &hash, qint64 now)
{
    QSqlQuery query = m_link.run("find an access token",
        QStringLiteral("SELECT a.token_hash, a.family_id, a.user_id, a.expires_at FROM access_tokens a"
                       " JOIN refresh_families f ON f.id = a.family_id"
                       " WHERE a.token_hash = ? AND a.expires_at > ? AND f.revoked_at IS NULL"),
        { hash, QVariant::fromValue(now) });
    if (!query.next())
        return std::nullopt;
    return AccessTokenRow { query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
        query.value(3).toLongLong() };
}

// A repeated call keeps the time and reason of the first revocation, because the update skips a
// family already revoked. The sealed children are cleared on each call regardless.
void Sessions::revokeFamily(const QString &familyId, qint64 at, const QString &reason)
{
    m_link.run("revoke a session family",
        QStringLiteral(
            "UPDATE refresh_families SET revoked_at = ?, revoked_reason = ? WHERE id = ? AND revoked_at IS NULL"),
        { QVariant::fromValue(at), reason, familyId });
    // Nothing of a revoked family is ever handed out again.
    m_link.run("forget a family's sealed sessions",
        QStringLiteral("UPDATE refresh_tokens SET child_sealed = NULL WHERE family_id = ?"), { familyId });
}

// The count covers deleted access tokens and families; clearing sealed children removes no row and
// is left out of it.
int Sessions::sweep(qint64 now, qint64 reuseWindowMs)
{
    int removed = 0;
    removed += m_link
                   .run("remove expired access tokens",
                       QStringLiteral("DELETE FROM access_tokens WHERE expires_at <= ?"), { QVariant::fromValue(now) })
                   .numRowsAffected();
    // With now = 100000 and a window of 30000, a token used at 69999 loses its sealed child and
    // one used at 70000 keeps it for now.
    m_link.run("forget sealed sessions past their window",
        QStringLiteral("UPDATE refresh_tokens SET child_sealed = NULL WHERE child_sealed IS NOT NULL AND used_at < ?"),
        { QVariant::fromValue(now - reuseWindowMs) });
    // One unexpired refresh token is enough to keep the whole family, used or revoked though it
    // may be. That way a late reuse of it can still be recognised. A family that has no refresh
    // token at all is deleted as well, so a new family needs its first token before a sweep can
    // see it.
    removed += m_link
                   .run("remove ended session families",
                       QStringLiteral("DELETE FROM refresh_families WHERE NOT EXISTS (SELECT 1 FROM refresh_tokens r"
                                      " WHERE r.family_id = refresh_families.id AND r.expires_at > ?)"),
                       { QVariant::fromValue(now) })
                   .numRowsAffected();
    return removed;
}

// MAX over no rows still yields one row, holding NULL, which toLongLong turns into 0. Sweeps
// delete tokens, so this covers only those still stored.
qint64 Sessions::latestIssue()
{
    QSqlQuery query = m_link.run("read the latest token issue",
        QStringLiteral("SELECT MAX(created_at) FROM (SELECT created_at FROM access_tokens UNION ALL "
                       "SELECT created_at FROM refresh_tokens) issued"));
    return query.next() ? query.value(0).toLongLong() : 0;
}

qint64 Sessions::clockMark()
{
    QSqlQuery query = m_link.run(
        "read the service's clock mark", QStringLiteral("SELECT high_water FROM service_clock WHERE id = 1"));
    return query.next() ? query.value(0).toLongLong() : 0;
}

// The condition on high_water makes this safe to repeat and to run in any order: with 500
// recorded, 400 changes nothing and 600 moves it on. It updates the row with id 1 and does not
// create it.
void Sessions::advanceClockMark(qint64 at)
{
    m_link.run("move the service's clock mark on",
        QStringLiteral("UPDATE service_clock SET high_water = ? WHERE id = 1 AND high_water < ?"),
        { QVariant::fromValue(at), QVariant::fromValue(at) });
}

} // namespace ombrix::server::store
