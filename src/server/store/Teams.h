#pragma once

#include "server/store/Database.h"

#include <QString>

#include <optional>
#include <vector>

// Teams and their members. Every account has one personal team (its
// `personalOwnerId`), made with the account and removed with it.
namespace ombrix::server::store {

struct TeamRow {
    QString id;
    QString name;
    QString slug;
    std::optional<QString> personalOwnerId;
    qint64 createdAt = 0;
    bool operator==(const TeamRow &) const = default;
};

struct MemberRow {
    QString teamId;
    QString userId;
    QString role; // "owner", "admin" or "member"
    qint64 joinedAt = 0;
    QString email; // the member's address, read with the row
    std::optional<QString> personalTeamId; // the member's own personal team
    bool operator==(const MemberRow &) const = default;
};

// A team and the caller's membership of it.
struct MembershipRow {
    TeamRow team;
    QString role;
    qint64 joinedAt = 0;
};

bool isTeamRole(const QString &role);

class Teams : public Repository {
public:
    using Repository::Repository;

    // Throws StoreError Conflict when the slug is taken.
    void insert(const TeamRow &team);
    std::optional<TeamRow> byId(const QString &id);
    std::optional<TeamRow> bySlug(const QString &slug);
    bool slugTaken(const QString &slug);
    std::vector<TeamRow> all(); // personal teams last, each group by name

    // Adds or changes a membership. Throws StoreError Conflict for an unknown team or user.
    void setMember(const QString &teamId, const QString &userId, const QString &role, qint64 joinedAt);
    std::vector<MemberRow> members(const QString &teamId); // by joining time
    qint64 memberCount(const QString &teamId);
    // The user's role in the team; none when not a member.
    std::optional<QString> roleOf(const QString &teamId, const QString &userId);
    // The user's membership of the team, with the team; none when not a member.
    std::optional<MembershipRow> membership(const QString &teamId, const QString &userId);
    // The user's teams: the personal one first, then the others by name.
    std::vector<MembershipRow> teamsOf(const QString &userId);
};

} // namespace ombrix::server::store
