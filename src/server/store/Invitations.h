#pragma once

#include "server/store/Database.h"

#include <QString>

#include <optional>
#include <vector>

// Invitations to join a team. The token travels in the invitation link; the table keeps
// its SHA-256 to find it by and the token itself only sealed under the service's key
// (so that owners can copy the link again), never in the clear. An invitation is
// pending until it is accepted, revoked or past its expiry.
namespace ombrix::server::store {

struct InvitationRow {
    QString id;
    QString teamId;
    QString email; // as the inviter typed it
    QString role; // "owner", "admin" or "member"
    QString tokenHash; // lower-case hexadecimal SHA-256 of the token
    QString tokenSealed; // the token sealed under the service's key (base64)
    std::optional<QString> invitedBy;
    qint64 createdAt = 0;
    qint64 expiresAt = 0;
    std::optional<qint64> acceptedAt;
    std::optional<QString> acceptedBy;
    std::optional<qint64> revokedAt;
    bool operator==(const InvitationRow &) const = default;

    bool isPending(qint64 now) const { return !acceptedAt && !revokedAt && expiresAt > now; }
};

class Invitations : public Repository {
public:
    using Repository::Repository;

    // Throws StoreError Conflict for an unknown team or a token hash already used.
    void insert(const InvitationRow &invitation);
    std::optional<InvitationRow> byId(const QString &teamId, const QString &id);
    std::optional<InvitationRow> byTokenHash(const QString &tokenHash);
    // The team's pending invitations, oldest first.
    std::vector<InvitationRow> pending(const QString &teamId, qint64 now);
    qint64 pendingCount(const QString &teamId, qint64 now);
    // The pending invitation of the team for this address (any letter case).
    std::optional<InvitationRow> pendingFor(const QString &teamId, const QString &email, qint64 now);
    // Whether a pending invitation was revoked.
    bool revoke(const QString &id, qint64 at);
    // Marks a pending invitation accepted by `userId`; false when it was no longer pending.
    bool accept(const QString &id, const QString &userId, qint64 at);
};

} // namespace ombrix::server::store
