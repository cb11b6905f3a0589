#pragma once

#include "server/store/Database.h"

#include <QString>

#include <optional>

// Sign-in sessions: refresh-token families, their refresh tokens and the access tokens
// handed out with them. Tokens are stored only as their hashes. An access token is
// good while it has not expired and its family is not revoked.
namespace ombrix::server::store {

struct RefreshTokenRow {
    QString tokenHash;
    QString familyId;
    QString userId; // the family's
    qint64 createdAt = 0;
    qint64 expiresAt = 0;
    std::optional<qint64> usedAt;
    std::optional<QString> childHash;
    std::optional<QString> childSealed;
    std::optional<qint64> familyRevokedAt;
};

struct AccessTokenRow {
    QString tokenHash;
    QString familyId;
    QString userId;
    qint64 expiresAt = 0;
};

class Sessions : public Repository {
public:
    using Repository::Repository;

    void insertFamily(const QString &id, const QString &userId, qint64 at);
    void insertRefreshToken(const QString &hash, const QString &familyId, qint64 at, qint64 expiresAt);
    void insertAccessToken(
        const QString &hash, const QString &familyId, const QString &userId, qint64 at, qint64 expiresAt);

    std::optional<RefreshTokenRow> refreshToken(const QString &hash);
    // Marks a token exchanged for its child, only if nobody did so first: false when
    // another request (of any instance) won.
    bool markUsed(const QString &hash, qint64 at, const QString &childHash, const QString &childSealed);
    // Forgets a used token's sealed child (its reuse window is over).
    void forgetSealedChild(const QString &hash);

    // A good access token's row (not expired at `now`, family not revoked).
    std::optional<AccessTokenRow> liveAccessToken(const QString &hash, qint64 now);

    void revokeFamily(const QString &familyId, qint64 at, const QString &reason);
    // The latest time a token was issued at (0 when none was).
    qint64 latestIssue();
    // The latest time the service's clock was recorded at, by any instance (0 at first).
    qint64 clockMark();
    // Records `at` as that time when it is later than the one recorded.
    void advanceClockMark(qint64 at);
    // Deletes expired access tokens, sealed children past the window and families whose
    // every refresh token has expired; returns the rows removed.
    int sweep(qint64 now, qint64 reuseWindowMs);
};

} // namespace ombrix::server::store
